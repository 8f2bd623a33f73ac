// Pacing (CDRWFLASH_PACE): the simulated PC's virtual time held to the wall
// clock times the pace, 1 real time, N times faster, so that a rehearsal
// looks and feels like the run on a real PC.  The machine's time stays its
// own; the pacer only holds the host back until the wall clock has caught up
// with it, and tells how far the wall clock has come while the machine stood
// still (a person typing at the keyboard).
#ifndef PLATFORM_SIM_PACER_H
#define PLATFORM_SIM_PACER_H

#include <chrono>
#include <functional>

#include "platform/sim/machine.h"

namespace sim {

class Pacer {
 public:
  // `pace` 0: the machine runs as fast as it can.
  explicit Pacer(double pace);

  bool paced() const { return pace_ > 0; }
  // The wall clock's now is virtual time `now` from here on.
  void start(Nanos now);
  // Waits until the wall clock has come to virtual time `now`, calling
  // `between` every 50 ms of the wait (a signal may ask the run to end).
  void keep_up(Nanos now, const std::function<void()> &between) const;
  // The virtual time the wall clock has come to.
  Nanos wall_time() const;

 private:
  double pace_;
  std::chrono::steady_clock::time_point wall_start_;
  Nanos start_ = 0;
};

}  // namespace sim

#endif
