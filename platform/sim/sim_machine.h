// The simulated PC itself: the Machine behind the platform calls.  It is the
// CPU's side of the PC (interrupt delivery, the vector table, memory, the
// program's services, the program's start and end) and holds the parts: the
// I/O bus, the 8259 pair, the PIT, the event queue, the port trace, the poll
// detector, the pacer, the console and keyboard, the DOS files and disk, the
// IDE channels.  Internal to platform/sim; devices and tests use machine.h.
#ifndef PLATFORM_SIM_SIM_MACHINE_H
#define PLATFORM_SIM_SIM_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/console.h"
#include "platform/sim/dos_disk.h"
#include "platform/sim/dos_files.h"
#include "platform/sim/events.h"
#include "platform/sim/io_bus.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"
#include "platform/sim/pacer.h"
#include "platform/sim/pic.h"
#include "platform/sim/pit.h"
#include "platform/sim/poll_detector.h"
#include "platform/sim/port_trace.h"

namespace sim {

// What a machine file's [machine] section sets.
struct MachineSettings {
  uint8_t master_mask = DEFAULT_MASTER_MASK;
  uint8_t slave_mask = DEFAULT_SLAVE_MASK;
  double pace = 0;  // 0 as fast as possible, 1 real time, N times faster
  IdeChannelRules ide;
  // DOS's files on the ATA disk at this IDE position (C:), read through the
  // BIOS's int 13h; -1: the files cost no disk I/O.
  int dos_disk = -1;
  bool bios_disk_polls = false;    // int 13h polls the disk instead of waiting for IRQ 14/15
  double bios_disk_timeout = 2.0;  // seconds an IRQ-waiting int 13h waits for a sector
  bool input_from_file = false;    // standard input redirected from a file (on the DOS disk)
  // Where in a tick period the program starts: the fraction of the period
  // already gone since the last tick (0 to below 1); negative: wherever the
  // machine's time has come to.
  double tick_phase = -1;
  bool output_to_file = false;  // standard output redirected to a file (on the DOS disk)
};

// Virtual-time costs of what the program does.
constexpr Nanos PORT_CYCLE = 1 * MICRO;       // one ISA I/O cycle
constexpr Nanos CLOCK_CALL = 1 * MICRO;       // clock(): a look at the tick count
constexpr Nanos MEMORY_ACCESS = 100;          // peekb/pokeb
constexpr Nanos INTERRUPT_ENTRY = 1 * MICRO;  // acknowledge, push flags, far call
constexpr Nanos VECTOR_CALL = 2 * MICRO;      // getvect/setvect through DOS
constexpr Nanos CONSOLE_CALL = 10 * MICRO;    // a console or keyboard call
constexpr Nanos FILE_CALL = 50 * MICRO;       // a DOS file call

// BIOS data area (segment 0x0040) offsets the simulated BIOS keeps.
constexpr uint32_t BDA = 0x400;
constexpr uint16_t BDA_TICK_COUNT = 0x6C;      // dword, ticks since midnight
constexpr uint16_t BDA_MIDNIGHT = 0x70;        // byte, set when the count passes midnight
constexpr uint16_t BDA_DISK_INTERRUPT = 0x8E;  // byte, 0xFF after a hard-disk interrupt
constexpr uint32_t VIDEO_MEMORY = 0xB8000;
constexpr uint32_t MEMORY_SIZE = 0x100000;

class SimMachine final : public Machine {
 public:
  SimMachine(const MachineSettings &settings);
  ~SimMachine() override;

  // Builds the IDE channels from the machine file's device tables.
  void attach_ide(const toml::table *devices[2][2], const std::string &base_dir);

  // ---- Machine ---------------------------------------------------------------
  void map_ports(uint16_t first, uint16_t last, PortDevice *device) override { bus_.map(first, last, device); }
  void set_irq_line(int irq, bool high) override;
  Nanos now() const override { return now_; }
  EventId schedule(Nanos at, std::function<void()> action) override { return events_.schedule(at, std::move(action)); }
  void cancel(EventId id) override { events_.cancel(id); }
  const std::vector<PortAccess> &trace() const override { return trace_.accesses(); }
  void clear_trace() override { trace_.clear(); }
  uint64_t port_accesses() const override { return trace_.count(); }
  uint8_t pic_mask(int controller) const override;
  uint8_t pic_irr(int controller) const override;
  uint8_t pic_isr(int controller) const override;
  plat::isr_t bios_vector(uint8_t vector) const override { return bios_vectors_[vector]; }
  plat::isr_t vector(uint8_t vector) const override { return vectors_[vector]; }
  uint8_t memory(uint32_t physical) const override;
  void set_memory(uint32_t physical, uint8_t value) override;
  uint8_t screen_char(int column, int row) const override;
  uint8_t screen_attr(int column, int row) const override;
  std::string screen_line(int row) const override;
  int screen_written(int row) const override { return row >= 1 && row <= 25 ? console_.written(row) : 0; }
  std::string screen_text() const override { return console_.text(); }
  void set_input(const std::string &text) override { keyboard_.set_input(text); }
  nlohmann::json report() const override;
  Component *ide_channel(int channel) override;
  const Component *ide_channel(int channel) const;
  void set_trace_enabled(bool on) override { trace_.set_keeping(on); }
  void set_console_output(std::FILE *stream, ConsoleMode mode) override { console_.set_output(stream, mode); }
  int cursor_column() const override { return console_.column(); }
  int cursor_row() const override { return console_.row(); }
  uint8_t text_attribute() const override { return console_.attribute(); }
  bool in_interrupt() const override { return in_handler_; }
  // True while one of the BIOS's own handlers runs.
  bool in_bios() const { return bios_depth_ > 0; }
  uint32_t ticks() const override;
  int open_files() const override { return files_.open_count(); }

  // ---- the machine's parts, for the report --------------------------------
  const MachineSettings &settings() const { return settings_; }
  const PortTrace &port_trace() const { return trace_; }

  // ---- the program's services (platform calls) ----------------------------
  uint8_t in8(uint16_t port);
  uint16_t in16(uint16_t port);
  void out8(uint16_t port, uint8_t value);
  void out16(uint16_t port, uint16_t value);
  plat::isr_t getvect(uint8_t vector);
  void setvect(uint8_t vector, plat::isr_t handler);
  void chain(plat::isr_t handler);
  uint8_t peek(uint16_t segment, uint16_t offset);
  void poke(uint16_t segment, uint16_t offset, uint8_t value);
  uint32_t clock();
  void delay(unsigned milliseconds);
  TextConsole &console() { return console_; }
  Keyboard &keyboard() { return keyboard_; }
  DosFiles &files() { return files_; }
  // The DOS disk DOS's file calls go through (costing nothing without one).
  DosDisk &dos_disk() { return dos_disk_; }
  const DosDisk &dos_disk() const { return dos_disk_; }
  // Standard output redirected to a file (on the DOS disk); standard input.
  bool output_to_file() const { return settings_.output_to_file; }
  bool input_from_file() const { return settings_.input_from_file; }
  // The channel of the DOS disk (0 primary, 1 secondary), or -1.
  int dos_disk_channel() const { return settings_.dos_disk < 0 ? -1 : settings_.dos_disk / 2; }
  // A console, keyboard or file call: time passes and interrupts are taken.
  void touch(Nanos cost);
  // Lets virtual time pass up to `at`, taking interrupts as they come.
  void run_to(Nanos at);
  // When the next device event or timer tick comes.
  Nanos next_event_time() const;
  // After the keyboard has waited for someone: a paced machine's clock has
  // run on meanwhile, as a PC's does while a person types, so the time the
  // wait took on the wall clock passes on the machine now and the run keeps
  // the wall clock's time from start to end.  Unpaced, nothing changes.
  void keep_pace_after_key_wait();

  // ---- BIOS ----------------------------------------------------------------
  uint8_t *ram() { return ram_.data(); }
  // The BIOS's REP INSW / REP OUTSW: `count` words on one port, an I/O
  // cycle each, interrupts taken after the block.
  void string_in16(uint16_t port, unsigned count);
  void string_out16(uint16_t port, uint16_t value, unsigned count);
  // Marks port accesses made by the BIOS's own handlers in the trace.
  struct BiosScope {
    explicit BiosScope(SimMachine &m) : m_(m) { ++m_.bios_depth_; }
    ~BiosScope() { --m_.bios_depth_; }
    SimMachine &m_;
  };

  // ---- program life ---------------------------------------------------------
  // The program starts: its clock() counts from here.
  void start_program();
  // The program ends with `status`: the console's transcript, the machine
  // report (CDRWFLASH_REPORT), the components' exit work.  Once per run.
  void finish(int status);
  bool finished() const { return exit_status_.has_value(); }
  std::optional<int> exit_status() const { return exit_status_; }
  // "exit", or the name of the signal that ended the run; empty while it runs.
  const std::string &ended_by() const { return ended_by_; }
  // The host's UTC time when the run started.
  const std::string &started() const { return started_; }
  // The status the process ends with: the program's, or HOST_FAILURE_STATUS
  // when the report or a flash file could not be written at exit.
  int process_status() const;
  static constexpr int HOST_FAILURE_STATUS = 3;
  // A signal asked the run to end (signals.h): the report is written with
  // the machine's state now, and the process dies of the signal.
  void end_if_signalled();

 private:
  void run_until(Nanos until);
  bool run_next_event(Nanos until);
  void deliver_interrupts();
  void enter_handler(plat::isr_t handler);
  void idle_until_next_event();
  void record(uint16_t port, uint16_t value, uint8_t width, bool write)
  {
    trace_.record(PortAccess{now_, port, value, width, write, bios_depth_ > 0});
  }
  MachineSettings settings_;
  std::vector<uint8_t> ram_;
  IoBus bus_;
  InterruptControllers pics_;
  plat::isr_t vectors_[256] = {};
  plat::isr_t bios_vectors_[256] = {};
  TextConsole console_;
  Keyboard keyboard_;
  DosFiles files_;
  std::unique_ptr<Component> ide_[2];

  // Virtual time, the PIT and the devices' events; seeing that the program
  // only polls, and pacing against the wall clock.
  Nanos now_ = 0;
  Pit pit_;
  EventQueue events_;
  PollDetector polls_;
  Pacer pacer_;

  // The CPU.
  bool in_handler_ = false;
  int bios_depth_ = 0;

  PortTrace trace_;
  DosDisk dos_disk_;

  // Program life.
  uint32_t clock_base_ = 0;
  Nanos program_start_ = 0;
  std::optional<int> exit_status_;
  std::string ended_by_;      // "exit", or the name of the signal that ended the run
  std::string started_;       // the host's UTC time when the run started
  bool host_failed_ = false;  // the report or a flash file could not be written
  bool ending_ = false;       // a signal's ending is under way
};

// What is wrong with the CDRWFLASH_ variables the machine reads (PACE, TRACE,
// RECORD, REPORT), as a message; empty when nothing is.
std::string environment_fault();
// What is wrong with CDRWFLASH_REPORT on this machine: the report may not be
// a drive's flash file.  Empty when nothing is.
std::string report_fault(const SimMachine &machine);

// The machine the platform calls go to (created on first use).
SimMachine &current();

// The BIOS's own interrupt handlers and their names for the report.
void install_bios_vectors(plat::isr_t (&vectors)[256]);
const char *bios_handler_name(plat::isr_t handler);

}  // namespace sim

#endif
