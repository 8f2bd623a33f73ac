#include "platform/sim/poll_detector.h"

#include <utility>

namespace sim {

namespace {
// Identical byte reads in a row, with nothing else changing, after which the
// program is taken to be polling and time moves on to the next event.
constexpr unsigned IDLE_READS = 16;
// Unchanged clock readings in a row after which the program is taken to be
// polling the clock.
constexpr unsigned IDLE_CLOCK_READS = 4;
constexpr uint32_t NO_READ = ~uint32_t(0);
}  // namespace

PollDetector::PollDetector(std::function<void()> skip_ahead)
    : skip_ahead_(std::move(skip_ahead)), last_read_(0x10000, NO_READ)
{
}

// A byte read that returns what the port gave last time, with nothing else
// changed since, is a poll.
void PollDetector::port_read(uint16_t port, uint16_t value)
{
  const bool same = last_read_[port] == value;
  last_read_[port] = value;
  read(same);
}

// The same for the program's looks at memory (the BIOS data area).
void PollDetector::memory_read(uint32_t address, uint8_t value)
{
  const bool same = address == last_peek_address_ && value == last_peek_value_;
  last_peek_address_ = address;
  last_peek_value_ = value;
  read(same);
}

void PollDetector::read(bool same)
{
  if (same && changes_ == changes_at_read_) {
    if (++idle_reads_ >= IDLE_READS) {
      idle_reads_ = 0;
      skip_ahead_();
    }
  } else {
    if (!same) ++changes_;
    idle_reads_ = 0;
  }
  changes_at_read_ = changes_;
}

// clock() read again and again with the same value and nothing changed in
// between: the program is polling it in a loop, so time moves on to the next
// event (at most a tick).  A second reading alone is not such a loop: one
// wait ending and the next starting read the clock twice with nothing in
// between, and a real PC starts that second wait at once, wherever the tick
// is; moving it to the next tick edge would give every wait a whole first
// tick.
uint32_t PollDetector::clock_read(const std::function<uint32_t()> &read)
{
  uint32_t t = read();
  if (t == last_clock_ && changes_ == changes_at_clock_) {
    if (++idle_clock_reads_ >= IDLE_CLOCK_READS) {
      idle_clock_reads_ = 0;
      skip_ahead_();
      t = read();
    }
  } else {
    idle_clock_reads_ = 0;
  }
  last_clock_ = t;
  changes_at_clock_ = changes_;
  return t;
}

}  // namespace sim
