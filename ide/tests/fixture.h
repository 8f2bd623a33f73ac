// Test fixture for the IDE access layer: a machine with empty IDE channels,
// a scripted drive that answers on one channel's task-file ports exactly as
// a test tells it to, and helpers over the port trace and the tick clock.
#ifndef IDE_TESTS_FIXTURE_H
#define IDE_TESTS_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace ide_test {

constexpr uint16_t PRIMARY = 0x1F0;
constexpr uint16_t SECONDARY = 0x170;
constexpr uint16_t SLAVE_MASK = 0xA1;
constexpr uint16_t MASTER_MASK = 0x21;
constexpr uint32_t BIOS_DISK_FLAG = 0x48E;   // 0040:008E

// Boots a machine with nothing at the four IDE positions.
sim::Machine &boot_empty();

// Makes IDE position 0-3 current as discovery does.
void make_current(int position);

// Polls the tick clock until it reads `tick` (at least the present tick).
void run_until_tick(uint32_t tick);
// Polls until virtual time has advanced by `span`.
void run_for(sim::Nanos span);

// The tick at which the last timed wait read the clock: where it gave up.
uint32_t last_wait_tick();
// How many ticks the last timed wait, of `seconds`, lasted: from its first
// clock reading (recovered from its deadline) to its last.
uint32_t last_wait_ticks(float seconds);

// Raises a rising edge on `irq` at virtual time `at`.
void irq_edge_at(sim::Nanos at, int irq);

using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

// The accesses recorded in the trace from index `from` on, to ports
// first..last, optionally only writes.
std::vector<sim::PortAccess> accesses(size_t from, uint16_t first, uint16_t last,
                                      bool writes_only = false);
// The same as (port, value) pairs, for readable comparisons.
Writes writes(size_t from, uint16_t first, uint16_t last);
// Writes from index `from` on to any of the listed ports.
Writes writes_to(size_t from, std::initializer_list<uint16_t> ports);

// One phase of a scripted packet command: what the registers show while it
// lasts, whether it opens with an interrupt, and how many data-register
// accesses end it.  The PACKET command starts the first step; each step
// that ends starts the next after its delay, with BSY shown in between.
struct Step {
  uint8_t status = 0x58;                 // DRDY, DSC, DRQ
  uint8_t reason = 0x01;
  uint16_t count = 0;                    // byte count registers
  bool irq = true;
  sim::Nanos delay = 200 * sim::kMicro;  // from the end of the previous step
  uint32_t words = 0;                    // data accesses that end it (0: it lasts)
  std::vector<uint16_t> data;            // words for data reads, in order
};

// Steps for common phases.  The packet request comes without an interrupt
// unless asked, as on most drives: one that interrupts and shows DRQ leaves
// its claimed interrupt recorded for the next wait.
Step packet_request(bool irq = false);
Step data_in_block(const std::vector<uint8_t> &bytes);      // reason 2, (n+1)/2 words
Step data_out_block(uint16_t size);                         // reason 0, (size+1)/2 words
Step completion(uint8_t status = 0x50, uint8_t reason = 0x03);

// A drive that answers on one channel's eight task-file ports and its
// alternate status port.
class ScriptedDrive : public sim::PortDevice {
 public:
  // Maps itself over base..base+7 of the booted machine.
  ScriptedDrive(uint16_t base, int irq);

  uint8_t idle_status = 0x50;    // before the PACKET command: DRDY, DSC
  uint8_t error = 0x00;          // the error register
  std::vector<Step> steps;
  std::vector<uint16_t> written;  // words written to the data register
  uint32_t data_reads = 0;        // words read from the data register
  int step = -1;                  // step in progress; -1 before, steps.size() between steps
  size_t entered = 0;             // steps entered so far

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint16_t in16(uint16_t port) override;
  void out16(uint16_t port, uint16_t value) override;

 private:
  void enter(size_t index);
  void data_access();

  uint16_t base_;
  int irq_;
  uint8_t status_;
  uint8_t reason_ = 0;
  uint16_t count_ = 0;
  uint32_t accesses_in_step_ = 0;
  size_t next_word_ = 0;
};

// A fresh machine with a scripted drive on the channel of IDE position
// 0-3, that position made current and its channel hooked, as discovery
// leaves it.  Putting the rig away restores the interrupts, so the next rig
// starts from a clean program state.
class Rig {
  std::unique_ptr<ScriptedDrive> owned_;

 public:
  explicit Rig(int position = 0);
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  sim::Machine &m;
  ScriptedDrive &drive;
  uint16_t port;   // the channel's data port
};

// A (port, value) pair of the trace.
inline std::pair<uint16_t, uint16_t> W(unsigned port, unsigned value)
{
  return {(uint16_t)port, (uint16_t)value};
}

// Bytes 0, 1, 2, ... n-1 offset by `seed`, the data a drive sends.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0x30);

}  // namespace ide_test

#endif
