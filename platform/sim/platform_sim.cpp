// The platform interface on the simulated PC: every call goes to the current
// machine, costs it a little virtual time and is a point where pending
// interrupts are taken.
#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/common/common.h"
#include "platform/platform.h"
#include "platform/sim/run_state.h"
#include "platform/sim/sim_machine.h"

namespace sim {
RunState g_run;
}  // namespace sim

namespace {

// The text of printf and cprintf, made by the formatter every backend
// shares.
std::string g_formatted;
void append_formatted(char c) { g_formatted += c; }

std::string format_text(const char *format, va_list args) {
  g_formatted.clear();
  common::vformat(append_formatted, format, args);
  return std::move(g_formatted);
}

}  // namespace

namespace plat {

uint8_t inportb(uint16_t port) { return sim::current().in8(port); }
uint16_t inport(uint16_t port) { return sim::current().in16(port); }
void outportb(uint16_t port, uint8_t value) { sim::current().out8(port, value); }
void outport(uint16_t port, uint16_t value) { sim::current().out16(port, value); }

isr_t getvect(uint8_t vector) { return sim::current().getvect(vector); }
void setvect(uint8_t vector, isr_t handler) { sim::current().setvect(vector, handler); }
void chain_interrupt(isr_t handler) { sim::current().chain(handler); }

uint8_t peekb(uint16_t segment, uint16_t offset) { return sim::current().peek(segment, offset); }
void pokeb(uint16_t segment, uint16_t offset, uint8_t value) { sim::current().poke(segment, offset, value); }

uint32_t clock() { return sim::current().clock(); }
void delay(unsigned milliseconds) { sim::current().delay(milliseconds); }

// With DOS's files on a disk, each call reads what it needs of it through
// the BIOS first: open its directory sector, read the sectors that hold the
// bytes it returns, lseek and filelength the FAT or directory sector they
// consult; a read that fails there fails the call.  close writes nothing
// for a file opened for reading.
int open(const char *path, int flags) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kFileCall);
  if (!m.dos_disk_read(1)) return -1;
  return m.files().open(path, flags);
}

int read(int handle, void *buffer, unsigned count) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kFileCall);
  const int32_t length = m.files().filelength(handle);
  const int32_t at = length < 0 ? -1 : m.files().lseek(handle, 0, 1);
  if (at >= 0 && at < length && count > 0) {
    const uint32_t last = uint32_t(at) + std::min<uint32_t>(count, uint32_t(length - at)) - 1;
    if (!m.dos_disk_read(last / 512 - uint32_t(at) / 512 + 1)) return -1;
  }
  return m.files().read(handle, buffer, count);
}

int32_t lseek(int handle, int32_t offset, int whence) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kFileCall);
  if (m.files().filelength(handle) >= 0 && !m.dos_disk_read(1)) return -1;
  return m.files().lseek(handle, offset, whence);
}

int32_t filelength(int handle) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kFileCall);
  if (m.files().filelength(handle) >= 0 && !m.dos_disk_read(1)) return -1;
  return m.files().filelength(handle);
}

int close(int handle) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kFileCall);
  return m.files().close(handle);
}

void exit(int status) {
  sim::SimMachine &m = sim::current();
  m.finish(status);
  if (sim::g_run.active) std::longjmp(sim::g_run.exit_point, 1);
  std::fflush(stdout);
  std::exit(*m.exit_status());
}

void clrscr() {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  m.keyboard().drop_type_ahead();
  m.console().clear();
}

void gotoxy(int column, int row) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  m.keyboard().drop_type_ahead();
  m.console().move_cursor(column, row);
}

int wherex() {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  return m.console().column();
}

int wherey() {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  return m.console().row();
}

void textcolor(int colour) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  m.console().set_text_color(colour);
}

int cprintf(const char *format, ...) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  m.keyboard().drop_type_ahead();
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  m.console().write_direct(text.data(), text.size());
  return int(text.size());
}

int printf(const char *format, ...) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  m.keyboard().drop_type_ahead();
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  m.console().write_tty(text.data(), text.size());
  return int(text.size());
}

int scanf(const char *format, ...) {
  sim::SimMachine &m = sim::current();
  m.touch(sim::kConsoleCall);
  va_list args;
  va_start(args, format);
  const int made = m.keyboard().scan(format, args);
  va_end(args);
  return made;
}

}  // namespace plat
