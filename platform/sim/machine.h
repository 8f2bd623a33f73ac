// The simulated PC: the parts of an IBM PC/AT that the upgrade program talks
// to, behind the same platform interface as the real machine.
//
//   Board        what a device plugged into the PC sees of it: the I/O bus
//                to answer on, IRQ lines to drive, virtual time and events.
//   Machine      one simulated PC as tests and the machine report see it:
//                the port trace, the 8259 pair, the vector table, memory,
//                the screen and keyboard, the DOS files, the IDE channels.
//   PortDevice   anything that answers on the I/O bus.
//
// Only platform/sim code and tests include this header; the program's own
// code sees platform/platform.h alone.
#ifndef PLATFORM_SIM_MACHINE_H
#define PLATFORM_SIM_MACHINE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace sim {

// Virtual time in nanoseconds since the machine was switched on.
using Nanos = uint64_t;
constexpr Nanos MICRO = 1000;
constexpr Nanos MILLI = 1000 * MICRO;
constexpr Nanos SECOND = 1000 * MILLI;

// A device on the I/O bus.  Word accesses default to the floating bus.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t in16(uint16_t port)
  {
    (void)port;
    return 0xFFFF;
  }
  virtual void out16(uint16_t port, uint16_t value)
  {
    (void)port;
    (void)value;
  }
};

// A part of the machine that reports what it saw at exit (IDE channels).
class Component : public PortDevice {
 public:
  // Contributes to the machine report.
  virtual nlohmann::json report() const = 0;
  // Called once when the program exits; what went wrong with what the part
  // keeps beyond the run (a flash file that could not be written), or empty.
  virtual std::string at_exit() { return {}; }
};

// One port access, as the machine trace records it.
struct PortAccess {
  Nanos time;
  uint16_t port;
  uint16_t value;
  uint8_t width;  // 8 or 16
  bool write;
  bool bios = false;  // made by the BIOS's own interrupt handlers
};

// How the console shows the screen to the person running the program.
enum class ConsoleMode {
  TERMINAL,    // live, with ANSI escape codes and colours
  TRANSCRIPT,  // plain text: lines as they scroll off, the final screen at exit
  LINES,       // live plain text, row by row as the cursor leaves it: a terminal too small for the screen
  SILENT,      // not at all (tests read the screen through the Machine)
};

class Board;

// How an IDE channel answers for a position that holds no device.
struct IdeChannelRules {
  // An absent slave beside a present master.
  enum class AbsentSlave {
    ZERO,            // every register reads 0x00, the device register reads back (QEMU)
    MASTER_ANSWERS,  // the master answers for it, status and alternate status 0x00 (ATA-4 on)
  };
  // A command written to an absent master.
  enum class AbsentMasterAbort {
    NEVER,         // goes nowhere, no interrupt
    BESIDE_SLAVE,  // aborted with an interrupt when a slave is present (Bochs)
    ALWAYS,        // aborted with an interrupt, on a channel without devices too (QEMU)
  };
  AbsentSlave absent_slave = AbsentSlave::ZERO;
  AbsentMasterAbort absent_master_abort = AbsentMasterAbort::NEVER;
  // The channels whose device control register has nIEN set when the
  // program starts (a BIOS or driver that polls left it so): bit 0 the
  // primary, bit 1 the secondary.
  int nien_at_start = 0;
};

// Builds an IDE channel (0 primary at 0x1F0-0x1F7/0x3F6, 1 secondary at
// 0x170-0x177/0x376) with the devices the machine file describes for its two
// positions.  `master` and `slave` are the device tables of the machine file
// or null for an empty position; `base_dir` is the machine file's folder, for
// relative file names.  Implemented by the IDE model.
std::unique_ptr<Component> make_ide_channel(Board &board, int channel, const toml::table *master,
                                            const toml::table *slave, const std::string &base_dir,
                                            const IdeChannelRules &rules = {});

// What a device sees of the machine it is plugged into.
class Board {
 public:
  virtual ~Board() = default;

  // ---- bus -------------------------------------------------------------
  virtual void map_ports(uint16_t first, uint16_t last, PortDevice *device) = 0;

  // ---- interrupt lines ---------------------------------------------------
  // Sets the level of IRQ line 0-15; the 8259 latches a rising edge.
  virtual void set_irq_line(int irq, bool high) = 0;

  // ---- virtual time ------------------------------------------------------
  virtual Nanos now() const = 0;
  using EventId = uint64_t;
  // Runs `action` when virtual time reaches `at` (device context: it may
  // change registers and IRQ lines, never call the program).  Events at the
  // same time run in the order they were scheduled.  Every change of a
  // device's state that comes with time must be an event: while the program
  // only polls, time jumps straight to the next event.
  virtual EventId schedule(Nanos at, std::function<void()> action) = 0;
  virtual void cancel(EventId id) = 0;
};

// One simulated PC: a board with its devices, and what tests and the
// machine report read of it.
class Machine : public Board {
 public:
  // ---- for tests and the report -------------------------------------------
  // Every port access since the last clear_trace (the first 4 Mi of them).
  virtual const std::vector<PortAccess> &trace() const = 0;
  virtual void clear_trace() = 0;
  virtual uint64_t port_accesses() const = 0;
  virtual uint8_t pic_mask(int controller) const = 0;  // 0 master, 1 slave
  virtual uint8_t pic_irr(int controller) const = 0;
  virtual uint8_t pic_isr(int controller) const = 0;
  virtual plat::isr_t bios_vector(uint8_t vector) const = 0;  // as the BIOS left it
  virtual plat::isr_t vector(uint8_t vector) const = 0;
  virtual uint8_t memory(uint32_t physical) const = 0;
  virtual void set_memory(uint32_t physical, uint8_t value) = 0;
  // Screen cell (column 1-80, row 1-25): character and attribute.
  virtual uint8_t screen_char(int column, int row) const = 0;
  virtual uint8_t screen_attr(int column, int row) const = 0;
  virtual std::string screen_line(int row) const = 0;  // 80 characters, trailing blanks kept
  virtual int screen_written(int row) const = 0;       // cells of the row the program wrote, from the left
  virtual std::string screen_text() const = 0;         // 25 lines, trailing blanks trimmed
  // Keyboard input for scanf (replaces standard input).
  virtual void set_input(const std::string &text) = 0;
  virtual nlohmann::json report() const = 0;
  // The IDE channel components (0 primary, 1 secondary), for tests.
  virtual Component *ide_channel(int channel) = 0;

  // ---- more for tests ------------------------------------------------------
  // Recording of the trace (on by default; CDRWFLASH_TRACE=0 turns it off).
  virtual void set_trace_enabled(bool on) = 0;
  // Where the console shows the screen.  A booted machine is silent; the
  // program's own executable shows it on standard output.
  virtual void set_console_output(std::FILE *stream, ConsoleMode mode) = 0;
  // Cursor (1-based) and conio text attribute.
  virtual int cursor_column() const = 0;
  virtual int cursor_row() const = 0;
  virtual uint8_t text_attribute() const = 0;
  // True while an interrupt handler runs (interrupts disabled).
  virtual bool in_interrupt() const = 0;
  // BIOS ticks counted since the program started, as plat::clock() reads them.
  virtual uint32_t ticks() const = 0;
  // Number of DOS file handles open.
  virtual int open_files() const = 0;
};

// The machine the platform calls go to.  Created on first use from the
// machine file named by CDRWFLASH_MACHINE, or the built-in default machine.
Machine &machine();

// Replaces the current machine with one built from machine-file text (TOML).
// Throws std::runtime_error with a readable message on a bad file.
Machine &boot(const std::string &toml_text, const std::string &base_dir = ".");
Machine &boot_default();
// The built-in default machine's file text.
const std::string &default_machine_toml();

// Runs the program's entry point as the real executable would, and returns
// the exit status given to plat::exit instead of ending the process.  Uses
// the current machine (the default one when none was booted).
int run_main(int argc, char *argv[]);

// Runs the program like run_main with `args` (args[0] naming the program's
// own executable) and returns its exit status; `transcript` receives the
// plain-text transcript of what the console showed during the run.
int run_captured(std::vector<std::string> args, std::string &transcript);

// The built machine's start-up 8259 masks when its file gives none.
constexpr uint8_t DEFAULT_MASTER_MASK = 0xB8;  // IRQ 0, 1, 2 and 6 open
constexpr uint8_t DEFAULT_SLAVE_MASK = 0x9F;   // IRQ 13 and 14 open

}  // namespace sim

#endif
