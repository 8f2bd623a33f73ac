// Test fixture for the IDE access layer: a machine with empty IDE channels,
// a scripted drive that answers on one channel's task-file ports exactly as
// a test tells it to, and helpers over the port trace and the tick clock.
#ifndef IDE_TESTS_FIXTURE_H
#define IDE_TESTS_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/machine.h"
#include "tests/kit/scripted_drive.h"

namespace ide_test {

constexpr uint16_t PRIMARY = 0x1F0;
constexpr uint16_t SECONDARY = 0x170;
constexpr uint16_t SLAVE_MASK = 0xA1;
constexpr uint16_t MASTER_MASK = 0x21;
constexpr uint32_t BIOS_DISK_FLAG = 0x48E;  // 0040:008E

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
std::vector<sim::PortAccess> accesses(size_t from, uint16_t first, uint16_t last, bool writes_only = false);
// The same as (port, value) pairs, for readable comparisons.
Writes writes(size_t from, uint16_t first, uint16_t last);
// Writes from index `from` on to any of the listed ports.
Writes writes_to(size_t from, std::initializer_list<uint16_t> ports);

// The scripted drive and its steps (tests/kit/scripted_drive.h), on the
// booted machine.
using kit::completion;
using kit::data_in_block;
using kit::data_out_block;
using kit::packet_request;
using kit::Step;

class ScriptedDrive : public kit::ScriptedDrive {
 public:
  // Maps itself over base..base+7 of the booted machine.
  ScriptedDrive(uint16_t base, int irq) : kit::ScriptedDrive(sim::machine(), base, irq) {}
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
  uint16_t port;  // the channel's data port
};

// A (port, value) pair of the trace.
inline std::pair<uint16_t, uint16_t> W(unsigned port, unsigned value) { return {(uint16_t)port, (uint16_t)value}; }

// Bytes 0, 1, 2, ... n-1 offset by `seed`, the data a drive sends.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0x30);

}  // namespace ide_test

#endif
