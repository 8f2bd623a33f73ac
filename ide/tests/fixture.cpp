#include "ide/tests/fixture.h"

#include <cmath>

#include "ide/ide.h"
#include "platform/platform.h"

namespace ide_test {

namespace {

constexpr uint8_t STATUS_BUSY = 0x80;
constexpr uint8_t CMD_PACKET = 0xA0;
constexpr uint16_t ALT_STATUS = 0x206;

constexpr const char *EMPTY_MACHINE = R"(
[machine]
)";

}  // namespace

sim::Machine &boot_empty()
{
  return sim::boot(EMPTY_MACHINE);
}

void make_current(int position)
{
  drive_sel = (uint8_t)search_var[position].ms_port;
  set_all_port_value(search_var[position].ps_port);
}

void run_until_tick(uint32_t tick)
{
  while (plat::clock() < tick) {
  }
}

void run_for(sim::Nanos span)
{
  sim::Nanos end = sim::machine().now() + span;
  while (sim::machine().now() < end)
    plat::clock();
}

uint32_t last_wait_tick()
{
  return (uint32_t)std::lround(now_time * 18.2);
}

uint32_t last_wait_ticks(float seconds)
{
  // The deadline counts from the tick after the wait's first reading.
  return last_wait_tick() - ((uint32_t)std::lround((time_out - seconds) * 18.2) - 1);
}

void irq_edge_at(sim::Nanos at, int irq)
{
  sim::machine().schedule(at, [irq] {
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
    if (a.port >= first && a.port <= last && (a.write || !writes_only))
      out.push_back(a);
  }
  return out;
}

std::vector<std::pair<uint16_t, uint16_t>> writes(size_t from, uint16_t first, uint16_t last)
{
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const sim::PortAccess &a : accesses(from, first, last, true))
    out.emplace_back(a.port, a.value);
  return out;
}

std::vector<std::pair<uint16_t, uint16_t>> writes_to(size_t from, std::initializer_list<uint16_t> ports)
{
  std::vector<std::pair<uint16_t, uint16_t>> out;
  const auto &trace = sim::machine().trace();
  for (size_t i = from; i < trace.size(); i++) {
    const sim::PortAccess &a = trace[i];
    if (!a.write)
      continue;
    for (uint16_t p : ports)
      if (a.port == p)
        out.emplace_back(a.port, a.value);
  }
  return out;
}

Step packet_request(bool irq)
{
  Step s;
  s.status = 0x58;
  s.reason = 0x01;
  s.irq = irq;
  s.words = 6;
  return s;
}

Step data_in_block(const std::vector<uint8_t> &bytes)
{
  Step s;
  s.status = 0x58;
  s.reason = 0x02;
  s.count = (uint16_t)bytes.size();
  s.words = (uint32_t)((bytes.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint16_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    s.data.push_back((uint16_t)(bytes[i] | hi << 8));
  }
  return s;
}

Step data_out_block(uint16_t size)
{
  Step s;
  s.status = 0x58;
  s.reason = 0x00;
  s.count = size;
  s.words = (size + 1u) / 2u;
  return s;
}

Step completion(uint8_t status, uint8_t reason)
{
  Step s;
  s.status = status;
  s.reason = reason;
  s.words = 0;
  return s;
}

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

Rig::~Rig()
{
  restore_all_irq();
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = (uint8_t)(seed + i * 7);
  return v;
}

ScriptedDrive::ScriptedDrive(uint16_t base, int irq) : base_(base), irq_(irq), status_(0)
{
  sim::machine().map_ports(base, (uint16_t)(base + 7), this);
  sim::machine().map_ports((uint16_t)(base + ALT_STATUS), (uint16_t)(base + ALT_STATUS), this);
  sim::machine().set_irq_line(irq_, false);
}

uint8_t ScriptedDrive::in8(uint16_t port)
{
  uint8_t status = step < 0 ? idle_status : status_;
  // The alternate status leaves the interrupt pending.
  if (port == base_ + ALT_STATUS)
    return status;
  int reg = port - base_;
  // While busy every task-file register reads as the status.
  if ((status & STATUS_BUSY) && reg != 0)
    reg = 7;
  switch (reg) {
    case 1: return error;
    case 2: return reason_;
    case 4: return (uint8_t)count_;
    case 5: return (uint8_t)(count_ >> 8);
    case 7:
      // Reading the status acknowledges the device's interrupt.
      sim::machine().set_irq_line(irq_, false);
      return status;
    default: return 0x00;
  }
}

void ScriptedDrive::out8(uint16_t port, uint8_t value)
{
  if (port == base_ + ALT_STATUS)
    return;   // device control
  if (port - base_ == 7 && value == CMD_PACKET && !steps.empty()) {
    step = (int)steps.size();   // busy until the first step
    status_ = STATUS_BUSY;
    Step first = steps[0];
    sim::machine().schedule(sim::machine().now() + first.delay, [this] { enter(0); });
  }
}

uint16_t ScriptedDrive::in16(uint16_t port)
{
  if (port != base_)
    return 0xFFFF;
  uint16_t word = 0xFFFF;
  if (step >= 0 && (size_t)step < steps.size() && next_word_ < steps[step].data.size())
    word = steps[step].data[next_word_++];
  data_reads++;
  data_access();
  return word;
}

void ScriptedDrive::out16(uint16_t port, uint16_t value)
{
  if (port != base_)
    return;
  written.push_back(value);
  data_access();
}

void ScriptedDrive::enter(size_t index)
{
  step = (int)index;
  entered++;
  const Step &s = steps[index];
  status_ = s.status;
  reason_ = s.reason;
  count_ = s.count;
  accesses_in_step_ = 0;
  next_word_ = 0;
  if (s.irq) {
    sim::machine().set_irq_line(irq_, false);
    sim::machine().set_irq_line(irq_, true);
  }
}

void ScriptedDrive::data_access()
{
  if (step < 0 || (size_t)step >= steps.size())
    return;
  const Step &s = steps[step];
  if (s.words == 0 || ++accesses_in_step_ < s.words)
    return;
  // The step is done: busy until the next one.
  size_t next = (size_t)step + 1;
  status_ = STATUS_BUSY;
  step = (int)steps.size();
  if (next < steps.size())
    sim::machine().schedule(sim::machine().now() + steps[next].delay, [this, next] { enter(next); });
}

}  // namespace ide_test
