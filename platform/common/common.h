// What the backends share.  All three (the simulated PC, the bare PC and
// DOS) write and read their consoles with the printf-style formatter, the
// rules of the 80x25 text screen and the interpreter of the scanf
// conversions the program uses.  The two hardware backends also share the
// delay timed on the PIT and the C library functions of libc.cpp; each
// compiles these sources with its own flags (platform/common/sources.cmake).
#ifndef PLATFORM_COMMON_COMMON_H
#define PLATFORM_COMMON_COMMON_H

#include <cstdarg>
#include <cstdint>

namespace common {

// ---- formatting ---------------------------------------------------------------
// Flags - 0 + blank, width and precision (numbers or *), the length modifiers
// h, hh, l, ll, and the conversions d i u x X o c s p f %.
using sink_t = void (*)(char c);
int vformat(sink_t sink, const char *format, va_list args);
// Formats into a fixed buffer; always terminated.
int format_to(char *buffer, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// ---- the text screen ------------------------------------------------------------
constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr uint8_t DEFAULT_ATTR = 0x07;  // light grey on black

// A screen of (character, attribute) cells, the character in the low byte,
// reached through the backend's two functions, and its cursor (0-based).
struct TextScreen {
  uint16_t (*cell)(int x, int y);
  void (*set_cell)(int x, int y, uint16_t cell);
  void (*before_scroll)();         // may be null
  void (*after_line_feed)(int y);  // the cursor's new row; may be null
  int x;
  int y;
};

// Writes one character at the cursor: '\n' a bare line feed (same column),
// '\r' back to column 1, backspace one column left, tab blanks up to the
// next multiple of eight, a bell nothing, everything else a cell in `attr`,
// wrapping at column 80.  A line feed on row 25 scrolls the screen up one row and blanks
// the new bottom row in `fill`.
void screen_putc(TextScreen &screen, char c, uint8_t attr, uint8_t fill);
// Every cell blank in `attr`, the cursor at the top left.
void screen_clear(TextScreen &screen, uint8_t attr);
// textcolor(): the attribute with its foreground and blink bit from
// `colour`, the background kept.
inline uint8_t text_colour(uint8_t attr, int colour) { return static_cast<uint8_t>((attr & 0x70) | (colour & 0x8F)); }

// ---- keyboard input -----------------------------------------------------------
// The conversions of the C library's scanf the program uses, over a source of
// characters: blanks in the format skip blanks in the input, "%Ns"/"%s" read
// one word of at most N characters, "%c" one character; other characters must
// match.  `next` gives the next character or -1 at the end of the input;
// `unread` gives the last one back.  The number of conversions made, or -1
// when the input ended before the first one.
int vscan(int (*next)(), void (*unread)(), const char *format, va_list args);

// ---- timing -------------------------------------------------------------------
constexpr uint64_t PIT_HZ = 1193182;  // the PIT's input clock

// Busy-waits `milliseconds` on the PIT's channel 0 without an interrupt:
// its count, read through `read_count`, goes down by `step` each input clock
// (1 in the rate-generator modes, 2 in the square-wave mode the BIOS sets)
// and wraps at 0; read at least once per wrap, the 16-bit differences add
// up exactly.
void pit_delay(unsigned milliseconds, uint32_t step, uint16_t (*read_count)());

}  // namespace common

#endif
