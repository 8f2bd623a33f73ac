// The console as a DOS conio library on a colour text screen: cprintf,
// clrscr and the cursor write the video memory at B800:0000 at the BIOS's
// cursor; printf goes to DOS standard output (handle 1, so redirection
// works) with '\n' written as CR LF; scanf reads DOS standard input (handle
// 0), which DOS echoes as the user types when it is the keyboard.
//
// Standard output redirected to a file goes to the disk at once (the disks
// flushed after each printf), so that no write of it is left for DOS or a
// disk cache to make later, while the program drives the IDE channels.
// Keys typed on the keyboard while the program was busy are dropped when
// it next reads the keyboard after showing something, so type-ahead never
// answers a question it did not see (the drive prompt after detection).
//
// While a recording is made each call is recorded once it is done, the
// text as the program formatted it.
#include <cstdarg>
#include <cstdint>

#include "platform/common/common.h"
#include "platform/common/recorded.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t VIDEO = 0xB800;
constexpr uint16_t BDA = 0x0040;
constexpr uint16_t BDA_CURSOR_COLUMN = 0x0050;  // cursor of display page 0
constexpr uint16_t BDA_CURSOR_ROW = 0x0051;
constexpr uint16_t STDIN = 0;
constexpr uint16_t STDOUT = 1;
constexpr char CTRL_Z = 0x1A;  // the end of a text file or of typed input

uint8_t text_attr = common::DEFAULT_ATTR;

// What a handle is, from DOS's device information (IOCTL 4400h).
constexpr uint32_t IS_DEVICE = 0x80;
constexpr uint32_t IS_CONSOLE_INPUT = 0x01;
uint32_t device_info(uint16_t handle)
{
  dos::Regs r = dos::regs(0x4400);
  r.ebx = handle;
  dos::dos_int21(&r);
  return r.flags & dos::CARRY ? IS_DEVICE : r.edx & 0xFFFF;
}

// -1 not asked yet, then 0 or 1.
int stdin_console = -1;
int stdout_file = -1;
bool shown;  // the program showed something since it last read the keyboard

uint16_t get_cell(int x, int y) { return dos::far_peekw(VIDEO, static_cast<uint16_t>((y * common::COLUMNS + x) * 2)); }
void put_cell(int x, int y, uint16_t cell)
{
  dos::far_pokew(VIDEO, static_cast<uint16_t>((y * common::COLUMNS + x) * 2), cell);
}

common::TextScreen screen = {get_cell, put_cell, nullptr, nullptr, 0, 0};

// The screen's cursor is the BIOS's: read before writing, set after.
void load_cursor()
{
  screen.x = dos::far_peekb(BDA, BDA_CURSOR_COLUMN);
  screen.y = dos::far_peekb(BDA, BDA_CURSOR_ROW);
  if (screen.x >= common::COLUMNS) screen.x = common::COLUMNS - 1;
  if (screen.y >= common::ROWS) screen.y = common::ROWS - 1;
}

void store_cursor()
{
  dos::Regs r = dos::regs(0x0200);
  r.ebx = 0;  // display page 0
  r.edx = static_cast<uint32_t>(screen.y << 8 | screen.x);
  dos::dos_int10(&r);
}

// ---- recording ------------------------------------------------------------------
// The text of the cprintf or printf call under way.
common::KeptText kept;

// conio: the blank rows a scroll brings in take the current attribute.
void conio_putc(char c)
{
  common::keep_text(kept, c);
  common::screen_putc(screen, c, text_attr, text_attr);
}

// ---- standard output ---------------------------------------------------------
constexpr int OUT_SIZE = 128;
char out_buffer[OUT_SIZE];
int out_len;

void flush_out()
{
  if (out_len == 0) return;
  dos::Regs r = dos::regs(0x4000);
  r.ebx = STDOUT;
  r.ecx = static_cast<uint32_t>(out_len);
  r.edx = reinterpret_cast<uint32_t>(out_buffer);
  dos::dos_int21(&r);
  out_len = 0;
  if (stdout_file < 0) stdout_file = !(device_info(STDOUT) & IS_DEVICE);
  if (stdout_file) dos::flush_disks();
}

void stdout_putc(char c)
{
  common::keep_text(kept, c);
  if (out_len + 2 > OUT_SIZE) flush_out();
  if (c == '\n') out_buffer[out_len++] = '\r';
  out_buffer[out_len++] = c;
}

// ---- standard input -----------------------------------------------------------
// Read as a DOS C runtime's stdio does: a buffer at a time (from the
// keyboard DOS hands over one edited line), CR LF as a line end, Ctrl-Z or
// a read of nothing as the end of the input.
constexpr int IN_SIZE = 128;
char in_buffer[IN_SIZE];
int in_len;
int in_pos;
bool in_ended;

bool fill_in()
{
  if (in_ended) return false;
  dos::Regs r = dos::regs(0x3F00);
  r.ebx = STDIN;
  r.ecx = IN_SIZE;
  r.edx = reinterpret_cast<uint32_t>(in_buffer);
  dos::dos_int21(&r);
  int n = r.flags & dos::CARRY ? 0 : static_cast<int>(r.eax & 0xFFFF);
  for (int i = 0; i < n; ++i) {
    if (in_buffer[i] == CTRL_Z) {
      n = i;
      in_ended = true;
    }
  }
  if (n == 0) in_ended = true;
  in_len = n;
  in_pos = 0;
  return n > 0;
}

int next_char()
{
  if (in_pos == in_len && !fill_in()) return -1;
  return static_cast<uint8_t>(in_buffer[in_pos++]);
}

void unread_char() { --in_pos; }

}  // namespace

namespace plat {

void clrscr()
{
  common::call_begins();
  shown = true;
  common::screen_clear(screen, text_attr);
  store_cursor();
  common::call_ends([] { rec::clrscr(); });
}

void gotoxy(int column, int row)
{
  common::call_begins();
  if (column >= 1 && column <= common::COLUMNS && row >= 1 && row <= common::ROWS) {
    shown = true;
    screen.x = column - 1;
    screen.y = row - 1;
    store_cursor();
  }
  common::call_ends([&] { rec::gotoxy(column, row); });
}

int wherex()
{
  common::call_begins();
  int x = dos::far_peekb(BDA, BDA_CURSOR_COLUMN) + 1;
  common::call_ends([&] { rec::wherex(x); });
  return x;
}

int wherey()
{
  common::call_begins();
  int y = dos::far_peekb(BDA, BDA_CURSOR_ROW) + 1;
  common::call_ends([&] { rec::wherey(y); });
  return y;
}

void textcolor(int colour)
{
  common::call_begins();
  text_attr = common::text_colour(text_attr, colour);
  common::call_ends([&] { rec::textcolor(colour); });
}

int cprintf(const char *format, ...)
{
  common::call_begins();
  kept.kind = rec::CPRINTF;
  shown = true;
  load_cursor();
  va_list args;
  va_start(args, format);
  int n = common::vformat(conio_putc, format, args);
  va_end(args);
  store_cursor();
  common::record_text(kept);
  return n;
}

int printf(const char *format, ...)
{
  common::call_begins();
  kept.kind = rec::PRINTF;
  shown = true;
  va_list args;
  va_start(args, format);
  int n = common::vformat(stdout_putc, format, args);
  va_end(args);
  flush_out();
  common::record_text(kept);
  return n;
}

int scanf(const char *format, ...)
{
  common::call_begins();
  if (shown) {
    shown = false;
    if (stdin_console < 0) {
      const uint32_t info = device_info(STDIN);
      stdin_console = (info & IS_DEVICE) && (info & IS_CONSOLE_INPUT);
    }
    if (stdin_console) {
      // The rest of a line typed before and the keys waiting in the
      // keyboard buffer (int 21h 0Ch with no read after it).
      in_pos = in_len;
      dos::Regs r = dos::regs(0x0C00);
      dos::dos_int21(&r);
    }
  }
  va_list args, kept_args;
  va_start(args, format);
  va_copy(kept_args, args);
  int made = common::vscan(next_char, unread_char, format, args);
  common::call_ends([&] { rec::scan(format, made, kept_args); });
  va_end(kept_args);
  va_end(args);
  return made;
}

}  // namespace plat
