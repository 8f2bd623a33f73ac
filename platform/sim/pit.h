// The 8254 PIT's channel 0 as the BIOS programs it: mode 3 with the divisor
// 65536 on the 1,193,182 Hz input, one rising edge on IRQ 0 per period, about
// 18.2 a second.  It keeps the time of each period's end exactly, so the
// ticks do not drift however long the machine runs.
#ifndef PLATFORM_SIM_PIT_H
#define PLATFORM_SIM_PIT_H

#include <cstdint>

#include "platform/sim/machine.h"

namespace sim {

constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t PIT_DIVISOR = 65536;
// BIOS ticks in a day: the tick count goes back to 0 at midnight.
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

class Pit {
 public:
  // The virtual time at which period `tick` (1 the first) ends.
  static Nanos tick_time(uint64_t tick) { return Nanos((unsigned __int128)tick * PIT_DIVISOR * SECOND / PIT_HZ); }

  // When the next edge on IRQ 0 comes.
  Nanos next_tick() const { return next_; }
  // The period due at next_tick() is over.
  void tick() { next_ = Nanos(int64_t(tick_time(++ticks_ + 1)) + offset_); }
  // Lays the periods so that the last one ended `since_last` before `now`
  // (less than a period): where in a tick a program starts.
  void align(Nanos now, Nanos since_last)
  {
    offset_ = int64_t(now) - int64_t(since_last) - int64_t(tick_time(ticks_));
    next_ = Nanos(int64_t(tick_time(ticks_ + 1)) + offset_);
  }
  // Periods completed since the machine was switched on.
  uint64_t ticks() const { return ticks_; }

 private:
  uint64_t ticks_ = 0;
  int64_t offset_ = 0;  // added to every period's end, once aligned
  Nanos next_ = tick_time(1);
};

}  // namespace sim

#endif
