// The platform interface on the simulated PC: every call goes to the current
// machine, costs it a little virtual time and is a point where pending
// interrupts are taken.  While a recording is made (CDRWFLASH_RECORD), each
// call of the program's is recorded once it is done; the BIOS's own
// handlers use these calls too and are left out.
#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/common/common.h"
#include "platform/platform.h"
#include "platform/record/record.h"
#include "platform/sim/replay.h"
#include "platform/sim/run_state.h"
#include "platform/sim/sim_machine.h"

namespace sim {
// Shared with exit() below, which reads `active` and `exit_point` here to choose between jumping
// back and ending the process.
RunState g_run;
}  // namespace sim

namespace {

// The text of printf and cprintf, made by the formatter every backend
// shares.
std::string g_formatted;
// The formatter hands over one character at a time through a plain function that carries no
// context, so the text has to gather in a global.
void append_formatted(char c) { g_formatted += c; }

std::string format_text(const char *format, va_list args)
{
  // The move at the end leaves the global string in a valid but unspecified state, so it must be
  // emptied before each use.
  g_formatted.clear();
  common::vformat(append_formatted, format, args);
  return std::move(g_formatted);
}

// Whether this call is the program's and a recording is being made.
bool recording(const sim::SimMachine &m) { return rec::active && !m.in_bios(); }

uint8_t handler_kind(plat::isr_t handler)
{
  // Told apart by the handler's name, not its address: only the name "program" gives
  // HANDLER_PROGRAM, and every other name counts as HANDLER_OTHER.
  return std::strcmp(sim::bios_handler_name(handler), "program") == 0 ? rec::HANDLER_PROGRAM : rec::HANDLER_OTHER;
}

}  // namespace

namespace plat {

uint8_t inportb(uint16_t port)
{
  // A replay answers the call by itself, so this test stands before sim::current() and neither the
  // machine nor the recorder is reached. The calls below follow the same pattern.
  if (sim::replay::on) return sim::replay::in8(port);
  sim::SimMachine &m = sim::current();
  const uint8_t value = m.in8(port);
  // Recorded after the access, because the value read is part of the entry.
  if (recording(m)) rec::in8(port, value);
  return value;
}

uint16_t inport(uint16_t port)
{
  if (sim::replay::on) return sim::replay::in16(port);
  sim::SimMachine &m = sim::current();
  const uint16_t value = m.in16(port);
  if (recording(m)) rec::in16(port, value);
  return value;
}

void outportb(uint16_t port, uint8_t value)
{
  // Returning a void call is legal C++ and leaves the function here, so the access is not also
  // made on the machine.
  if (sim::replay::on) return sim::replay::out8(port, value);
  sim::SimMachine &m = sim::current();
  m.out8(port, value);
  if (recording(m)) rec::out8(port, value);
}

void outport(uint16_t port, uint16_t value)
{
  if (sim::replay::on) return sim::replay::out16(port, value);
  sim::SimMachine &m = sim::current();
  m.out16(port, value);
  if (recording(m)) rec::out16(port, value);
}

isr_t getvect(uint8_t vector)
{
  if (sim::replay::on) return sim::replay::getvect(vector);
  sim::SimMachine &m = sim::current();
  const isr_t handler = m.getvect(vector);
  // The recorder gets only the vector; the handler's address goes to the caller alone.
  if (recording(m)) rec::getvect(vector);
  return handler;
}

void setvect(uint8_t vector, isr_t handler)
{
  if (sim::replay::on) return sim::replay::setvect(vector, handler);
  sim::SimMachine &m = sim::current();
  m.setvect(vector, handler);
  // What is kept of the handler is its kind, not its pointer.
  if (recording(m)) rec::setvect(vector, handler_kind(handler));
}

void chain_interrupt(isr_t handler)
{
  if (sim::replay::on) return sim::replay::chain(handler);
  sim::SimMachine &m = sim::current();
  // Recorded before the chain is made, unlike the port and memory calls, so that anything recorded
  // while the chained handler runs comes after this entry.
  if (recording(m)) rec::chain(handler_kind(handler));
  m.chain(handler);
}

uint8_t peekb(uint16_t segment, uint16_t offset)
{
  if (sim::replay::on) return sim::replay::peek(segment, offset);
  sim::SimMachine &m = sim::current();
  const uint8_t value = m.peek(segment, offset);
  if (recording(m)) rec::peek(segment, offset, value);
  return value;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value)
{
  if (sim::replay::on) return sim::replay::poke(segment, offset, value);
  sim::SimMachine &m = sim::current();
  m.poke(segment, offset, value);
  if (recording(m)) rec::poke(segment, offset, value);
}

uint32_t clock()
{
  if (sim::replay::on) return sim::replay::clock();
  sim::SimMachine &m = sim::current();
  const uint32_t ticks = m.clock();
  if (recording(m)) rec::clock(ticks);
  return ticks;
}

void delay(unsigned milliseconds)
{
  if (sim::replay::on) return sim::replay::delay(milliseconds);
  sim::SimMachine &m = sim::current();
  m.delay(milliseconds);
  if (recording(m)) rec::delay(milliseconds);
}

// With DOS's files on a disk, each call reads what it needs of it through
// the BIOS first: open its directory sector, read the sectors that hold the
// bytes it returns, lseek and filelength the FAT or directory sector they
// consult; a read that fails there fails the call.  close writes nothing
// for a file opened for reading.
int open(const char *path, int flags)
{
  if (sim::replay::on) return sim::replay::open(path, flags);
  sim::SimMachine &m = sim::current();
  // File calls charge FILE_CALL and screen calls CONSOLE_CALL through touch() before doing their
  // work; the port, vector, memory and time calls go straight to the machine's own methods.
  m.touch(sim::FILE_CALL);
  // If the sector read fails, files().open is not reached and the handle is -1. That failure is
  // recorded like any other result.
  const int handle = m.dos_disk().read(1) ? m.files().open(path, flags) : -1;
  if (recording(m)) rec::open(path, flags, handle);
  return handle;
}

namespace {

// Reads from the disk as many sectors as the transfer spans, then lets files() deliver the bytes
// and move the position.
int read_file(sim::SimMachine &m, int handle, void *buffer, unsigned count)
{
  const int32_t length = m.files().filelength(handle);
  // Seeking by 0 from the current position (whence 1) only asks where the file stands. A handle
  // without a length gives -1, which skips the disk and leaves the result to files().read.
  const int32_t at = length < 0 ? -1 : m.files().lseek(handle, 0, 1);
  if (at >= 0 && at < length && count > 0) {
    // The last byte wanted, cut to the end of the file. The test above keeps length - at and count
    // above 0, so neither subtraction wraps.
    const uint32_t last = uint32_t(at) + std::min<uint32_t>(count, uint32_t(length - at)) - 1;
    // Counts both end sectors. From 500, 100 bytes of a 1000-byte file end at byte 599: 599 / 512
    // - 500 / 512 + 1 = 2 sectors. In a 510-byte file they end at 509, which makes 1. A failed
    // read returns before files().read.
    if (!m.dos_disk().read(last / 512 - uint32_t(at) / 512 + 1)) return -1;
  }
  return m.files().read(handle, buffer, count);
}

}  // namespace

int read(int handle, void *buffer, unsigned count)
{
  if (sim::replay::on) return sim::replay::read(handle, buffer, count);
  sim::SimMachine &m = sim::current();
  m.touch(sim::FILE_CALL);
  const int n = read_file(m, handle, buffer, count);
  // Both the count asked for and the result n are passed, as n can be smaller at the end of the
  // file or -1 on failure.
  if (recording(m)) rec::read(handle, count, n, buffer);
  return n;
}

int32_t lseek(int handle, int32_t offset, int whence)
{
  if (sim::replay::on) return sim::replay::lseek(handle, offset, whence);
  sim::SimMachine &m = sim::current();
  m.touch(sim::FILE_CALL);
  // The length serves as a test of the handle: when it is negative no sector is read and
  // files().lseek gives the result. When the sector read fails, the seek is not made.
  const int32_t at =
      m.files().filelength(handle) >= 0 && !m.dos_disk().read(1) ? -1 : m.files().lseek(handle, offset, whence);
  if (recording(m)) rec::lseek(handle, offset, whence, at);
  return at;
}

int32_t filelength(int handle)
{
  if (sim::replay::on) return sim::replay::filelength(handle);
  sim::SimMachine &m = sim::current();
  m.touch(sim::FILE_CALL);
  // The first filelength() decides whether a sector must be read, the second supplies the result;
  // a failed read turns it into -1.
  const int32_t length = m.files().filelength(handle) >= 0 && !m.dos_disk().read(1) ? -1 : m.files().filelength(handle);
  if (recording(m)) rec::filelength(handle, length);
  return length;
}

int close(int handle)
{
  if (sim::replay::on) return sim::replay::close(handle);
  sim::SimMachine &m = sim::current();
  m.touch(sim::FILE_CALL);
  const int result = m.files().close(handle);
  if (recording(m)) rec::close(handle, result);
  return result;
}

void exit(int status)
{
  if (sim::replay::on) sim::replay::exit(status);
  sim::SimMachine &m = sim::current();
  // Must come before both ways out: the jump does not return here, and process_status() is asked
  // only afterwards.
  m.finish(status);
  // The function that called setjmp must still be running, and the frames jumped over must hold no
  // objects whose destructors need to run, since longjmp does not unwind them.
  if (sim::g_run.active) std::longjmp(sim::g_run.exit_point, 1);
  std::fflush(stdout);
  // The exit code is the machine's process_status(), not `status` itself.
  std::exit(m.process_status());
}

void clrscr()
{
  if (sim::replay::on) return sim::replay::clrscr();
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  // Calls that clear, print or move the cursor drop the type-ahead first; wherex, wherey and
  // textcolor leave it alone.
  m.keyboard().drop_type_ahead();
  m.console().clear();
  if (recording(m)) rec::clrscr();
}

void gotoxy(int column, int row)
{
  if (sim::replay::on) return sim::replay::gotoxy(column, row);
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  m.keyboard().drop_type_ahead();
  m.console().move_cursor(column, row);
  if (recording(m)) rec::gotoxy(column, row);
}

int wherex()
{
  if (sim::replay::on) return sim::replay::wherex();
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  const int column = m.console().column();
  if (recording(m)) rec::wherex(column);
  return column;
}

int wherey()
{
  if (sim::replay::on) return sim::replay::wherey();
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  const int row = m.console().row();
  if (recording(m)) rec::wherey(row);
  return row;
}

void textcolor(int colour)
{
  if (sim::replay::on) return sim::replay::textcolor(colour);
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  m.console().set_text_color(colour);
  if (recording(m)) rec::textcolor(colour);
}

int cprintf(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  // Formatted before the replay test, because both paths need the finished text and return its
  // length.
  const std::string text = format_text(format, args);
  va_end(args);
  if (sim::replay::on) {
    sim::replay::text(rec::CPRINTF, text);
    return int(text.size());
  }
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  m.keyboard().drop_type_ahead();
  m.console().write_direct(text.data(), text.size());
  if (recording(m)) rec::text(rec::CPRINTF, text.data(), unsigned(text.size()));
  return int(text.size());
}

int printf(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  if (sim::replay::on) {
    sim::replay::text(rec::PRINTF, text);
    return int(text.size());
  }
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  m.keyboard().drop_type_ahead();
  if (m.output_to_file()) {
    // Redirected to a file, with DOS's line ends: nothing on the screen.
    std::string dos_text;
    for (char c : text) {
      // Only this copy gets the extra byte: "ok\n" goes to the file as 4 bytes, while the
      // recording and the return value keep the program's own 3.
      if (c == '\n') dos_text += '\r';
      dos_text += c;
    }
    m.dos_disk().write_standard_output(dos_text);
  } else {
    m.console().write_tty(text.data(), text.size());
  }
  if (recording(m)) rec::text(rec::PRINTF, text.data(), unsigned(text.size()));
  return int(text.size());
}

int scanf(const char *format, ...)
{
  if (sim::replay::on) {
    va_list args;
    va_start(args, format);
    const int made = sim::replay::scan(format, args);
    va_end(args);
    return made;
  }
  sim::SimMachine &m = sim::current();
  m.touch(sim::CONSOLE_CALL);
  va_list args, kept;
  va_start(args, format);
  // The scan uses up `args`, so a copy is taken beforehand to let the recorder go through the same
  // arguments again once the input has been stored.
  va_copy(kept, args);
  const int made = m.keyboard().scan(format, args);
  m.keep_pace_after_key_wait();
  if (recording(m)) rec::scan(format, made, kept);
  va_end(kept);
  va_end(args);
  return made;
}

}  // namespace plat
