/*
 * Sets up simulated machines for the IDE tests, moves their clock and reads back what happened. A
 * Rig boots an empty machine, builds a scripted drive on it and keeps the interrupt hooked until
 * it is destroyed. The port helpers filter the machine's trace from an index taken beforehand; the
 * tick helpers use the now_time and time_out left by the last wait.
 */
#include "ide/tests/fixture.h"

#include <cmath>

#include "ide/ide.h"
#include "platform/platform.h"

namespace ide_test {

namespace {

constexpr const char *EMPTY_MACHINE = R"(
[machine]
)";

}  // namespace

sim::Machine &boot_empty() { return sim::boot(EMPTY_MACHINE); }

void make_current(int position)
{
  drive_sel = (uint8_t)search_var[position].ms_port;
  set_all_port_value(search_var[position].ps_port);
}

void run_until_tick(uint32_t tick)
{
  // Reading the clock is what moves simulated time on, so the loop ends despite its empty body.
  while (plat::clock() < tick) {
  }
}

void run_for(sim::Nanos span)
{
  sim::Nanos end = sim::machine().now() + span;
  while (sim::machine().now() < end) plat::clock();
}

uint32_t last_wait_tick() { return (uint32_t)std::lround(now_time * 18.2); }

// A 5 s wait that first reads tick 3 counts from tick 4 and runs out at tick 95, which gives 95 -
// (4 - 1) = 92.
uint32_t last_wait_ticks(float seconds)
{
  // The deadline counts from the tick after the wait's first reading.
  return last_wait_tick() - ((uint32_t)std::lround((time_out - seconds) * 18.2) - 1);
}

void irq_edge_at(sim::Nanos at, int irq)
{
  sim::machine().schedule(at, [irq] {
    // Lowering the line first ensures a rising edge even if it was already high.
    sim::machine().set_irq_line(irq, false);
    sim::machine().set_irq_line(irq, true);
  });
}

std::vector<sim::PortAccess> accesses(size_t from, uint16_t first, uint16_t last, bool writes_only)
{
  std::vector<sim::PortAccess> out;
  const auto &trace = sim::machine().trace();
  for (size_t i = from; i < trace.size(); i++) {
    const sim::PortAccess &a = trace[i];
    if (a.port >= first && a.port <= last && (a.write || !writes_only)) out.push_back(a);
  }
  return out;
}

std::vector<std::pair<uint16_t, uint16_t>> writes(size_t from, uint16_t first, uint16_t last)
{
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const sim::PortAccess &a : accesses(from, first, last, true)) out.emplace_back(a.port, a.value);
  return out;
}

std::vector<std::pair<uint16_t, uint16_t>> writes_to(size_t from, std::initializer_list<uint16_t> ports)
{
  std::vector<std::pair<uint16_t, uint16_t>> out;
  const auto &trace = sim::machine().trace();
  for (size_t i = from; i < trace.size(); i++) {
    const sim::PortAccess &a = trace[i];
    if (!a.write) continue;
    for (uint16_t p : ports)
      if (a.port == p) out.emplace_back(a.port, a.value);
  }
  return out;
}

// The comma operator boots the machine before the drive is built on it.
Rig::Rig(int position)
    : owned_((boot_empty(), std::make_unique<ScriptedDrive>(search_var[position].ps_port,
                                                            search_var[position].ps_port == PRIMARY ? 14 : 15))),
      m(sim::machine()),
      drive(*owned_),
      port(search_var[position].ps_port)
{
  make_current(position);
  trap_irq();
}

Rig::~Rig() { restore_all_irq(); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> v(n);
  // The sum wraps modulo 256: seed 0xFE gives 0xFE, 0x05, 0x0C.
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed + i * 7);
  return v;
}

}  // namespace ide_test
