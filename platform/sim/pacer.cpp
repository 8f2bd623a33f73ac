/*
 * Maps virtual time to wall time and back from one shared pair of anchors, wall_start_ and start_,
 * which start() sets together.
 */
#include "platform/sim/pacer.h"

#include <algorithm>
#include <thread>

namespace sim {

Pacer::Pacer(double pace) : pace_(pace), wall_start_(std::chrono::steady_clock::now()) {}

void Pacer::start(Nanos now)
{
  wall_start_ = std::chrono::steady_clock::now();
  start_ = now;
}

void Pacer::keep_up(Nanos now, const std::function<void()> &between) const
{
  // The division needs a pace above 0. At pace 2, 100 ms of virtual time since start_ become 50 ms
  // of wall time.
  const double wall_ns = double(now - start_) / pace_;
  const auto target = wall_start_ + std::chrono::nanoseconds(int64_t(wall_ns));
  // In steps, so that a signal that asks the run to end is seen soon.
  while (std::chrono::steady_clock::now() + std::chrono::milliseconds(1) < target) {
    std::this_thread::sleep_until(std::min(target, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    between();
  }
}

Nanos Pacer::wall_time() const
{
  const auto wall = std::chrono::steady_clock::now() - wall_start_;
  return start_ + Nanos(double(std::chrono::nanoseconds(wall).count()) * pace_);
}

}  // namespace sim
