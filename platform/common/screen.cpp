// The rules of the 80x25 text screen, as a PC's conio writes it.
#include "platform/common/common.h"

namespace {

// Turns characters into cell writes through the function pointers of a TextScreen, which also
// holds the cursor. Printed characters and tabs advance the column, and a full row wraps into a
// line feed, which scrolls once the cursor is on the last row. The two notification pointers may
// be null.
constexpr int TAB_STOP = 8;

uint16_t blank(uint8_t attr) { return static_cast<uint16_t>(' ' | attr << 8); }

void scroll(common::TextScreen &s, uint8_t fill)
{
  if (s.before_scroll != nullptr) s.before_scroll();
  // Top row first, so each row is copied up before the next pass overwrites it.
  for (int y = 1; y < common::ROWS; ++y)
    for (int x = 0; x < common::COLUMNS; ++x) s.set_cell(x, y - 1, s.cell(x, y));
  for (int x = 0; x < common::COLUMNS; ++x) s.set_cell(x, common::ROWS - 1, blank(fill));
}

void line_feed(common::TextScreen &s, uint8_t fill)
{
  if (s.y == common::ROWS - 1) {
    scroll(s, fill);
  } else {
    ++s.y;
  }
  if (s.after_line_feed != nullptr) s.after_line_feed(s.y);
}

}  // namespace

namespace common {

void screen_putc(TextScreen &s, char c, uint8_t attr, uint8_t fill)
{
  switch (c) {
    case '\n': line_feed(s, fill); break;
    case '\r': s.x = 0; break;
    case '\b':
      if (s.x > 0) --s.x;
      break;
    case '\a':  // a beep on a PC's speaker, nothing on the screen
      break;
    case '\t':
      // Writes at least one space: column 8 goes on to 16, and from column 79 the wrap to 0 ends
      // the loop.
      do screen_putc(s, ' ', attr, fill);
      while (s.x % TAB_STOP != 0);
      break;
    default:
      s.set_cell(s.x, s.y, static_cast<uint16_t>(static_cast<uint8_t>(c) | attr << 8));
      if (++s.x == COLUMNS) {
        s.x = 0;
        line_feed(s, fill);
      }
  }
}

void screen_clear(TextScreen &s, uint8_t attr)
{
  for (int y = 0; y < ROWS; ++y)
    for (int x = 0; x < COLUMNS; ++x) s.set_cell(x, y, blank(attr));
  s.x = 0;
  s.y = 0;
}

}  // namespace common
