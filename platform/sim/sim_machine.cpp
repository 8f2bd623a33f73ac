#include "platform/sim/sim_machine.h"

#include "platform/record/record.h"
#include "platform/sim/recording.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/sim/report.h"
#include "platform/sim/signals.h"

namespace sim {

namespace {
// CDRWFLASH_TRACE=0 keeps the port accesses from being traced.
bool trace_kept()
{
  const char *trace = std::getenv("CDRWFLASH_TRACE");
  return !(trace && std::string(trace) == "0");
}
}  // namespace

SimMachine::SimMachine(const MachineSettings &settings)
    : settings_(settings),
      ram_(MEMORY_SIZE, 0),
      console_(ram_.data() + VIDEO_MEMORY, ram_.data() + BDA),
      keyboard_(console_),
      polls_([this] { idle_until_next_event(); }),
      pacer_(settings.pace),
      trace_(trace_kept()),
      dos_disk_(*this, settings_)
{
  // POST: the data area as a BIOS leaves it for a colour text screen.
  uint8_t *bda = ram_.data() + BDA;
  bda[0x10] = 0x21;  // equipment: 80x25 colour, one diskette
  bda[0x13] = 0x80;  // 640 KB of conventional memory
  bda[0x14] = 0x02;
  bda[0x49] = 0x03;  // video mode 3
  bda[0x4A] = TextConsole::COLUMNS;
  bda[0x63] = 0xD4;  // CRT controller at 0x3D4
  bda[0x64] = 0x03;
  bda[0x84] = TextConsole::ROWS - 1;

  install_bios_vectors(vectors_);
  for (int v = 0; v < 256; ++v) bios_vectors_[v] = vectors_[v];
  pics_.bios_init(settings_.master_mask, settings_.slave_mask);
  map_ports(InterruptControllers::MASTER_COMMAND, InterruptControllers::MASTER_DATA, &pics_);
  map_ports(InterruptControllers::SLAVE_COMMAND, InterruptControllers::SLAVE_DATA, &pics_);
  if (settings_.input_from_file) keyboard_.redirect([this](uint32_t sectors) { return dos_disk_.read(sectors); });
}

SimMachine::~SimMachine()
{
  // The channels unmap nothing; they go before the bus they sit on.
  ide_[0].reset();
  ide_[1].reset();
}

void SimMachine::attach_ide(const toml::table *devices[2][2], const std::string &base_dir)
{
  for (int channel = 0; channel < 2; ++channel)
    ide_[channel] = make_ide_channel(*this, channel, devices[channel][0], devices[channel][1], base_dir, settings_.ide);
}

Component *SimMachine::ide_channel(int channel) { return channel == 0 || channel == 1 ? ide_[channel].get() : nullptr; }

const Component *SimMachine::ide_channel(int channel) const
{
  return channel == 0 || channel == 1 ? ide_[channel].get() : nullptr;
}

// ---- bus ------------------------------------------------------------------

uint8_t SimMachine::in8(uint16_t port)
{
  touch(PORT_CYCLE);
  const uint8_t value = bus_.in8(port);
  record(port, value, 8, false);
  polls_.port_read(port, value);
  deliver_interrupts();
  return value;
}

uint16_t SimMachine::in16(uint16_t port)
{
  touch(PORT_CYCLE);
  const uint16_t value = bus_.in16(port);
  record(port, value, 16, false);
  polls_.changed();  // a data-port word moves the device's data along
  deliver_interrupts();
  return value;
}

void SimMachine::string_in16(uint16_t port, unsigned count)
{
  for (unsigned i = 0; i < count; ++i) record(port, bus_.in16(port), 16, false);
  polls_.changed(count);
  touch(Nanos(count) * PORT_CYCLE);
}

void SimMachine::string_out16(uint16_t port, uint16_t value, unsigned count)
{
  for (unsigned i = 0; i < count; ++i) {
    bus_.out16(port, value);
    record(port, value, 16, true);
  }
  polls_.changed(count);
  touch(Nanos(count) * PORT_CYCLE);
}

void SimMachine::out8(uint16_t port, uint8_t value)
{
  touch(PORT_CYCLE);
  bus_.out8(port, value);
  record(port, value, 8, true);
  polls_.changed();
  deliver_interrupts();  // taken right after the OUT, e.g. on unmasking
}

void SimMachine::out16(uint16_t port, uint16_t value)
{
  touch(PORT_CYCLE);
  bus_.out16(port, value);
  record(port, value, 16, true);
  polls_.changed();
  deliver_interrupts();
}

// ---- interrupts -------------------------------------------------------------

void SimMachine::set_irq_line(int irq, bool high)
{
  pics_.set_irq_line(irq, high);
  polls_.changed();
}

uint8_t SimMachine::pic_mask(int controller) const { return controller ? pics_.slave().imr : pics_.master().imr; }
uint8_t SimMachine::pic_irr(int controller) const { return controller ? pics_.slave().irr : pics_.master().irr; }
uint8_t SimMachine::pic_isr(int controller) const { return controller ? pics_.slave().isr : pics_.master().isr; }

// The CPU takes each request the 8259 pair raises, one at a time: handlers
// run with interrupts disabled, so a request that comes up meanwhile waits
// until the handler has returned.
void SimMachine::deliver_interrupts()
{
  if (in_handler_) return;
  while (pics_.interrupt_requested()) {
    const uint8_t vector = pics_.acknowledge();
    polls_.changed();
    // A recording keeps the interrupts that reach the program's handlers.
    const plat::isr_t handler = vectors_[vector];
    const bool recorded = rec::active && std::strcmp(bios_handler_name(handler), "program") == 0;
    if (recorded) rec::interrupt(uint8_t(vector >= 0x70 ? vector - 0x70 + 8 : vector - 0x08), rec::DURING_CALL);
    enter_handler(handler);
    if (recorded) rec::interrupt_end();
  }
}

void SimMachine::enter_handler(plat::isr_t handler)
{
  in_handler_ = true;
  run_until(now_ + INTERRUPT_ENTRY);
  if (handler) handler();
  in_handler_ = false;
}

void SimMachine::chain(plat::isr_t handler)
{
  if (in_handler_) {
    if (handler) handler();
    return;
  }
  enter_handler(handler);
  deliver_interrupts();
}

plat::isr_t SimMachine::getvect(uint8_t vector)
{
  touch(VECTOR_CALL);
  return vectors_[vector];
}

void SimMachine::setvect(uint8_t vector, plat::isr_t handler)
{
  touch(VECTOR_CALL);
  vectors_[vector] = handler;
  polls_.changed();
}

// ---- memory -----------------------------------------------------------------

uint8_t SimMachine::memory(uint32_t physical) const { return physical < MEMORY_SIZE ? ram_[physical] : 0xFF; }

void SimMachine::set_memory(uint32_t physical, uint8_t value)
{
  if (physical >= MEMORY_SIZE) return;
  ram_[physical] = value;
  polls_.changed();
}

// Real-mode addressing with the A20 gate closed: the address wraps at 1 MB.
uint8_t SimMachine::peek(uint16_t segment, uint16_t offset)
{
  touch(MEMORY_ACCESS);
  const uint32_t at = (uint32_t(segment) * 16 + offset) & (MEMORY_SIZE - 1);
  const uint8_t value = ram_[at];
  polls_.memory_read(at, value);
  return value;
}

void SimMachine::poke(uint16_t segment, uint16_t offset, uint8_t value)
{
  touch(MEMORY_ACCESS);
  const uint32_t at = (uint32_t(segment) * 16 + offset) & (MEMORY_SIZE - 1);
  if (ram_[at] == value) return;
  ram_[at] = value;
  polls_.changed();
  if (at >= VIDEO_MEMORY && at < VIDEO_MEMORY + 2 * TextConsole::COLUMNS * TextConsole::ROWS) console_.show();
}

uint8_t SimMachine::screen_char(int column, int row) const
{
  if (column < 1 || column > TextConsole::COLUMNS || row < 1 || row > TextConsole::ROWS) return 0;
  return console_.char_at(column, row);
}

uint8_t SimMachine::screen_attr(int column, int row) const
{
  if (column < 1 || column > TextConsole::COLUMNS || row < 1 || row > TextConsole::ROWS) return 0;
  return console_.attr_at(column, row);
}

std::string SimMachine::screen_line(int row) const
{
  if (row < 1 || row > TextConsole::ROWS) return std::string();
  return console_.line(row);
}

// ---- time -------------------------------------------------------------------

Nanos SimMachine::next_event_time() const
{
  const std::optional<Nanos> device = events_.next_time();
  return device && *device < pit_.next_tick() ? *device : pit_.next_tick();
}

// Fires the earliest event due by `until` (the PIT's tick first when both
// fall together).  False when none is due.
bool SimMachine::run_next_event(Nanos until)
{
  const std::optional<Nanos> device = events_.next_time();
  const bool device_event = device && *device < pit_.next_tick();
  const Nanos at = device_event ? *device : pit_.next_tick();
  if (at > until) return false;
  if (at > now_) now_ = at;
  if (device_event) {
    events_.take_next()();
  } else {
    // Channel 0 in mode 3: one rising edge on IRQ 0 per period.
    pit_.tick();
    pics_.set_irq_line(0, true);
    pics_.set_irq_line(0, false);
  }
  polls_.changed();
  return true;
}

void SimMachine::run_until(Nanos until)
{
  end_if_signalled();
  while (run_next_event(until)) deliver_interrupts();
  if (until > now_) now_ = until;
  if (pacer_.paced()) pacer_.keep_up(now_, [this] { end_if_signalled(); });
}

void SimMachine::run_to(Nanos at)
{
  run_until(at);
  deliver_interrupts();
}

void SimMachine::touch(Nanos cost) { run_to(now_ + cost); }

// Nothing the program looks at can change before the next event: go there.
void SimMachine::idle_until_next_event() { run_to(next_event_time()); }

void SimMachine::keep_pace_after_key_wait()
{
  if (!pacer_.paced()) return;
  const Nanos due = pacer_.wall_time();
  if (due > now_) run_to(due);
}

uint32_t SimMachine::ticks() const
{
  const uint8_t *p = ram_.data() + BDA + BDA_TICK_COUNT;
  const uint32_t count = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  // Past midnight the count restarts; the C library adds a day.
  return count >= clock_base_ ? count - clock_base_ : count + TICKS_PER_DAY - clock_base_;
}

uint32_t SimMachine::clock()
{
  touch(CLOCK_CALL);
  return polls_.clock_read([this] { return ticks(); });
}

void SimMachine::delay(unsigned milliseconds)
{
  run_to(now_ + Nanos(milliseconds) * MILLI);
  polls_.changed();
}

// ---- program life -------------------------------------------------------------

void SimMachine::start_program()
{
  exit_status_.reset();
  ended_by_.clear();
  host_failed_ = false;
  // When the run started, by the host's clock: what tells this run's report
  // from an earlier one's.
  const std::time_t wall = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&wall));
  started_ = when;
  in_handler_ = false;
  clock_base_ = 0;
  const uint8_t *p = ram_.data() + BDA + BDA_TICK_COUNT;
  clock_base_ = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  program_start_ = now_;
  if (settings_.tick_phase >= 0) {
    // The PIT's periods are laid so that the last tick came the given
    // fraction of a period before the program's start: the program meets
    // the tick where a real PC's program would, not on its edge.
    pit_.align(now_, Nanos(settings_.tick_phase * double(Pit::tick_time(1))));
  }
  polls_.program_started();
  pacer_.start(now_);
}

void SimMachine::finish(int status)
{
  if (exit_status_) return;
  exit_status_ = status & 0xFF;  // DOS keeps the low byte
  ended_by_ = "exit";
  in_handler_ = false;
  console_.finish();
  record_finish(status);
  for (auto &channel : ide_) {
    if (!channel) continue;
    if (const std::string problems = channel->at_exit(); !problems.empty()) {
      std::fprintf(stderr, "cdrwflash: %s\n", problems.c_str());
      host_failed_ = true;
    }
  }
  if (!write_machine_report(*this)) host_failed_ = true;
  files_.close_all();
}

int SimMachine::process_status() const
{
  if (host_failed_) return HOST_FAILURE_STATUS;
  return exit_status_ ? *exit_status_ : 0;
}

void SimMachine::end_if_signalled()
{
  const int signal_number = signals::pending();
  if (signal_number == 0 || ending_) return;
  // The run stops here: the report shows the machine as the signal found
  // it (a flash file was written when its flash was programmed).
  ending_ = true;
  ended_by_ = signals::name(signal_number);
  in_handler_ = false;
  console_.finish();
  if (!write_machine_report(*this)) host_failed_ = true;
  std::fflush(stdout);
  signals::die_of(signal_number);
}

nlohmann::json SimMachine::report() const { return machine_report(*this); }

}  // namespace sim
