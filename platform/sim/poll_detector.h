// How the simulated PC sees that the program only polls: it reads the same
// byte from a port or from memory (a status register, the BIOS data area),
// or the same tick count, again and again while nothing it could see
// changes.  A real CPU spins in such a loop until the next device event or
// timer tick; the machine skips the spin and moves virtual time on to that
// event, so a wait of seconds costs a few reads instead of millions.
#ifndef PLATFORM_SIM_POLL_DETECTOR_H
#define PLATFORM_SIM_POLL_DETECTOR_H

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class PollDetector {
 public:
  // `skip_ahead` moves virtual time on to the next event.
  explicit PollDetector(std::function<void()> skip_ahead);

  // Something the program could see has changed (a write, a data word
  // moved, an interrupt line, an event, memory, a vector): `count` of them.
  void changed(uint64_t count = 1) { changes_ += count; }

  // The program read the byte `value` from `port`, or from memory at
  // `address`; enough identical reads in a row, with nothing changed in
  // between, and time skips ahead.
  void port_read(uint16_t port, uint16_t value);
  void memory_read(uint32_t address, uint8_t value);

  // The program reads the tick count, `read` giving it; what it reads is
  // returned, after a skip when it has been reading the same count in a loop.
  uint32_t clock_read(const std::function<uint32_t()> &read);

  // The program starts: its first clock reading continues no loop.
  void program_started() { changes_at_clock_ = ~uint64_t(0); }

 private:
  void read(bool same);

  std::function<void()> skip_ahead_;
  // Counts everything that could alter what the program sees; while it
  // stands still, the program is only polling.
  uint64_t changes_ = 0;

  unsigned idle_reads_ = 0;
  uint64_t changes_at_read_ = ~uint64_t(0);
  std::vector<uint32_t> last_read_;  // per port: the last byte read, or ~0
  uint32_t last_peek_address_ = ~uint32_t(0);
  uint8_t last_peek_value_ = 0;

  unsigned idle_clock_reads_ = 0;
  uint64_t changes_at_clock_ = ~uint64_t(0);
  uint32_t last_clock_ = 0;
};

}  // namespace sim

#endif
