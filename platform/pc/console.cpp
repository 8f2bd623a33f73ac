// The text console of the bare PC: the 80x25 VGA text screen at 0xB8000 with
// its hardware cursor, mirrored to COM1 as a plain-text transcript, and the
// keyboard from COM1 input and the PS/2 keyboard.
//
// The transcript sends each screen row once the cursor has left it for a
// later row (and at exit the rows still on the screen), trailing blanks
// trimmed, each line ending in CR LF; blank rows at the very end are left
// out.  While the program waits for typed input the row holding the prompt
// is sent as far as it goes, so a user on the serial line sees it.
//
// While a recording is made each call is recorded once it is done, the text
// as the program formatted it; the platform's own messages and the echo of
// typed keys are left out.
#include <cstdarg>
#include <cstdint>

#include "platform/common/common.h"
#include "platform/common/recorded.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

using common::COLUMNS;
using common::DEFAULT_ATTR;
using common::ROWS;

constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t UART_DATA = COM1 + 0;
constexpr uint16_t UART_IER = COM1 + 1;
constexpr uint16_t UART_FCR = COM1 + 2;
constexpr uint16_t UART_LCR = COM1 + 3;
constexpr uint16_t UART_MCR = COM1 + 4;
constexpr uint16_t UART_LSR = COM1 + 5;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t END_ATTR = 0x0F;  // the words after the program: white on black
constexpr uint8_t LSR_THR_EMPTY = 0x20;

// Keys that end the input, as Ctrl-Z does on DOS.
constexpr char CTRL_D = 0x04;
constexpr char CTRL_Z = 0x1A;

volatile uint16_t *const vga = reinterpret_cast<volatile uint16_t *>(0xB8000);

// The screen as the program wrote it; the VGA memory is a copy, so that
// nothing depends on a display adapter being there.
uint16_t cells[ROWS][COLUMNS];
uint8_t text_attr = DEFAULT_ATTR;

int serial_row;         // the first row COM1 has not had in full
int serial_sent;        // characters of serial_row already sent
int blank_rows;         // blank rows passed, sent before the next row with text
bool transcript_ended;  // after the program: the screen's rows are no longer sent

void put_cell(int x, int y, uint16_t cell)
{
  cells[y][x] = cell;
  vga[y * COLUMNS + x] = cell;
}

uint16_t get_cell(int x, int y) { return cells[y][x]; }

void serial_catch_up(int row);
void before_scroll();

common::TextScreen screen = {get_cell, put_cell, before_scroll, serial_catch_up, 0, 0};
int &cur_x = screen.x;  // 0-based
int &cur_y = screen.y;

void move_hw_cursor()
{
  uint16_t pos = static_cast<uint16_t>(cur_y * COLUMNS + cur_x);
  pc::outb(CRTC_INDEX, CRTC_CURSOR_HIGH);
  pc::outb(CRTC_DATA, pos >> 8);
  pc::outb(CRTC_INDEX, CRTC_CURSOR_LOW);
  pc::outb(CRTC_DATA, pos & 0xFF);
}

int row_length(int y)
{
  int n = COLUMNS;
  while (n > 0 && (cells[y][n - 1] & 0xFF) == ' ') --n;
  return n;
}

void send_row_part(int y, int from, int to)
{
  for (int x = from; x < to; ++x) {
    char c = static_cast<char>(cells[y][x] & 0xFF);
    pc::serial_putc(c == 0 ? ' ' : c);
  }
}

// Sends the rows above `row` that COM1 has not had.
void serial_catch_up(int row)
{
  if (transcript_ended) return;
  while (serial_row < row) {
    int n = row_length(serial_row);
    if (n == 0 && serial_sent == 0) {
      ++blank_rows;
    } else {
      for (; blank_rows > 0; --blank_rows) pc::serial_puts("\r\n");
      if (n > serial_sent) send_row_part(serial_row, serial_sent, n);
      pc::serial_puts("\r\n");
    }
    ++serial_row;
    serial_sent = 0;
  }
}

// The screen moves up one row: the top row goes to COM1 first.
void before_scroll()
{
  if (transcript_ended) return;
  serial_catch_up(1);
  --serial_row;
}

// The blank row a scroll brings in has the attribute of the text that
// scrolled: the default one for standard output, the current text
// attribute for cprintf, as on DOS.
void screen_putc(char c, uint8_t attr) { common::screen_putc(screen, c, attr, attr); }

// Standard output: '\n' starts a new line (CR LF).
void stdout_putc(char c)
{
  if (c == '\n') screen_putc('\r', DEFAULT_ATTR);
  screen_putc(c, DEFAULT_ATTR);
}

// ---- recording ------------------------------------------------------------------
// The text of the cprintf or printf call under way.
common::KeptText kept;

void conio_putc(char c)
{
  common::keep_text(kept, c);
  screen_putc(c, text_attr);
}

void program_stdout_putc(char c)
{
  common::keep_text(kept, c);
  stdout_putc(c);
}

// ---- keyboard ---------------------------------------------------------------
constexpr int KEY_BUFFER = 64;
volatile char keys[KEY_BUFFER];
volatile uint8_t key_head;
volatile uint8_t key_tail;

// One keystroke from COM1 or the PS/2 keyboard; waits for it.
char read_key()
{
  for (;;) {
    int c = pc::serial_getc();
    if (c >= 0) return static_cast<char>(c);
    if (key_head != key_tail) {
      char k = keys[key_tail];
      key_tail = static_cast<uint8_t>((key_tail + 1) % KEY_BUFFER);
      return k;
    }
    asm volatile("pause");
  }
}

// DOS buffered console input: one line at a time, echoed as it is typed and
// ended by CR LF on the screen.
constexpr int LINE_SIZE = 127;  // characters a line holds, as in DOS's line editor
char line[LINE_SIZE + 2];
int line_len;
int line_pos;
bool input_ended;
bool after_cr;  // a terminal's Enter is CR LF: the LF belongs to the same line end

// Refills the line buffer; false once the input has ended.
bool read_line()
{
  if (input_ended) return false;
  // Let a user on the serial line see the prompt.
  int n = row_length(cur_y);
  if (cur_y == serial_row && n > serial_sent) {
    for (; blank_rows > 0; --blank_rows) pc::serial_puts("\r\n");
    send_row_part(cur_y, serial_sent, n);
    serial_sent = n;
  }
  line_len = 0;
  line_pos = 0;
  for (;;) {
    char c = read_key();
    bool lf_of_enter = after_cr && c == '\n';
    after_cr = c == '\r';
    if (lf_of_enter) continue;
    if (c == CTRL_Z || c == CTRL_D) {
      input_ended = true;
      if (line_len == 0) return false;
      break;
    }
    if (c == '\r' || c == '\n') break;
    if (c == '\b' || c == 0x7F) {
      if (line_len > 0) {
        --line_len;
        stdout_putc('\b');
        stdout_putc(' ');
        stdout_putc('\b');
      }
      continue;
    }
    if (static_cast<uint8_t>(c) < ' ' || line_len == LINE_SIZE) continue;
    line[line_len++] = c;
    stdout_putc(c);
    move_hw_cursor();
  }
  stdout_putc('\n');
  line[line_len++] = '\n';
  return true;
}

// The next character of the input, or -1 when it has ended.
int next_char()
{
  if (line_pos == line_len && !read_line()) return -1;
  return static_cast<uint8_t>(line[line_pos++]);
}

void unread_char() { --line_pos; }

}  // namespace

namespace pc {

void serial_putc(char c)
{
  for (int tries = 0; tries < 100000 && !(inb(UART_LSR) & LSR_THR_EMPTY); ++tries) {
  }
  outb(UART_DATA, static_cast<uint8_t>(c));
}

void serial_puts(const char *s)
{
  while (*s != 0) serial_putc(*s++);
}

int serial_getc()
{
  uint8_t lsr = inb(UART_LSR);
  if (lsr == 0xFF || !(lsr & LSR_DATA_READY)) return -1;  // no UART, or nothing received
  return inb(UART_DATA);
}

void console_init()
{
  // COM1: 115200 baud, 8 data bits, no parity, one stop bit, no
  // interrupts (input is polled).
  outb(UART_IER, 0x00);
  outb(UART_LCR, 0x80);
  outb(UART_DATA, 0x01);
  outb(UART_IER, 0x00);
  outb(UART_LCR, 0x03);
  outb(UART_FCR, 0x00);  // no FIFO: the emulator holds input back until a byte is read
  outb(UART_MCR, 0x03);
  common::screen_clear(screen, DEFAULT_ATTR);
  move_hw_cursor();
}

void console_flush_transcript()
{
  int last = ROWS;
  while (last > serial_row && row_length(last - 1) == 0) --last;
  if (last > serial_row) serial_catch_up(last);
}

void console_show_end(const char *const *lines, int count)
{
  console_flush_transcript();
  transcript_ended = true;
  if (cur_x > 0) stdout_putc('\n');
  stdout_putc('\n');
  for (int i = 0; i < count; ++i) {
    for (const char *c = lines[i]; *c != 0; ++c) screen_putc(*c, END_ATTR);
    stdout_putc('\n');
  }
  move_hw_cursor();
}

void platform_printf(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vformat(stdout_putc, format, args);
  va_end(args);
  move_hw_cursor();
}

void keyboard_put(char c)
{
  uint8_t next = static_cast<uint8_t>((key_head + 1) % KEY_BUFFER);
  if (next == key_tail) return;  // full: the key is lost, as with a BIOS buffer
  keys[key_head] = c;
  key_head = next;
}

}  // namespace pc

namespace plat {

void clrscr()
{
  common::call_begins();
  pc::console_flush_transcript();
  common::screen_clear(screen, DEFAULT_ATTR);
  serial_row = serial_sent = blank_rows = 0;
  move_hw_cursor();
  common::call_ends([] { rec::clrscr(); });
}

void gotoxy(int column, int row)
{
  common::call_begins();
  if (column >= 1 && column <= COLUMNS && row >= 1 && row <= ROWS) {
    cur_x = column - 1;
    cur_y = row - 1;
    serial_catch_up(cur_y);
    move_hw_cursor();
  }
  common::call_ends([&] { rec::gotoxy(column, row); });
}

int wherex()
{
  common::call_begins();
  int x = cur_x + 1;
  common::call_ends([&] { rec::wherex(x); });
  return x;
}

int wherey()
{
  common::call_begins();
  int y = cur_y + 1;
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
  va_list args;
  va_start(args, format);
  int n = pc::vformat(conio_putc, format, args);
  va_end(args);
  move_hw_cursor();
  common::record_text(kept);
  return n;
}

int printf(const char *format, ...)
{
  common::call_begins();
  kept.kind = rec::PRINTF;
  va_list args;
  va_start(args, format);
  int n = pc::vformat(program_stdout_putc, format, args);
  va_end(args);
  move_hw_cursor();
  common::record_text(kept);
  return n;
}

int scanf(const char *format, ...)
{
  common::call_begins();
  va_list args, kept_args;
  va_start(args, format);
  va_copy(kept_args, args);
  move_hw_cursor();
  int made = common::vscan(next_char, unread_char, format, args);
  common::call_ends([&] { rec::scan(format, made, kept_args); });
  va_end(kept_args);
  va_end(args);
  return made;
}

}  // namespace plat
