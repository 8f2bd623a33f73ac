// The cases the shared console code is held to, written once and run two
// ways: on the shared functions themselves (common_backend_test), and
// through the simulated PC's printf, cprintf and scanf (sim_core_test),
// whose console is built on them.  Each runner supplies the way in.
#ifndef PLATFORM_COMMON_TESTS_CASES_H
#define PLATFORM_COMMON_TESTS_CASES_H

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>

#include "platform/common/common.h"

namespace common_cases {

// ---- formatting: check(format, args...) must print what the C library's
// snprintf prints, and count the same.

template <typename Check>
void format_integers(Check &&check)
{
  check("%d|%d|%d|%d", 0, -1, INT_MAX, INT_MIN);
  check("%u|%u", 0u, 4000000000u);
  check("%ld|%lu|%ld", 123456789L, 4000000000UL, -5L);
  check("%X|%x|%04X|%02X|%04X", 0xBEEFu, 0xbeefu, 0x2Au, 0x5u, 0x12345u);
  check("[%5d][%-5d][%05d][%+d][% d][%-+6d]", 42, 42, -42, 42, 42, 7);
  check("[%.3d][%8.3d][%.0d][%08.3d]", 5, -5, 0, 9);
  check("[%*d][%-*d]", 6, 1, 6, 2);
  check("%hd|%hu|%hhu", 70000, 70000u, 300u);
}

template <typename Check>
void format_text(Check &&check)
{
  check("Drive %d : %s, firmware version:%s", 2, "ATAPI   CD-R/RW 52X24   ", "1.20");
  check("[%c][%3c][%-3c]", 'Q', 'a', 'b');
  check("[%8s][%-8s][%.2s][%5.1s]", "abc", "abc", "abcdef", "xyz");
  check("100%% done, %s", "");
}

template <typename Check>
void format_floats(Check &&check)
{
  check("Elapsed time spent:%f sec", 26.868132);
  check("%f|%f|%f|%f", 0.0, -3.5, 1e9 + 0.25, 0.0000004);
  check("%f|%f", 0.9999995, 2.0000005);  // rounding carries into the integer part
  check("[%.2f][%10.3f][%-10.1f][%010.2f][%.0f]", 3.14159, 2.5, -1.25, -7.125, 2.4);
  float seconds = static_cast<float>(490) / 18.2f;  // the program's own float seconds
  check("%f", static_cast<double>(seconds));
}

// ---- scanf: what one call makes of typed text, and where the next read
// starts (`left` characters into `typed`).
struct ScanCase {
  const char *typed, *format;
  int made;
  const char *word;
  size_t left;
};
inline const ScanCase SCAN_CASES[] = {
    {"  \n 1\n", " %s", 1, "1", 5}, {"q uit", " %s", 1, "q", 1}, {"abcdef", " %3s", 1, "abc", 3},
    {" \n\t ", " %s", -1, "", 4},   {"", "%s", -1, "", 0},
};

// ---- the text screen, written in conio's way (the current attribute)
// through an adaptor: write(text, attr), set_cursor(x, y), x(), y(),
// ch(x, y), attr(x, y), all 0-based, and scroll_fill(attr), the attribute
// of the blank row a scroll brings in while writing in `attr`.

template <typename Screen>
void screen_control_characters(Screen &s)
{
  s.write("ab\ncd", 0x0C);  // a bare line feed keeps the column
  EXPECT_EQ('a', s.ch(0, 0));
  EXPECT_EQ('c', s.ch(2, 1));
  EXPECT_EQ(0x0C, s.attr(2, 1));
  s.write("\rX\b\bY\a\tZ", 0x0C);  // backspace stops at column 1; a bell takes no cell
  EXPECT_EQ('Y', s.ch(0, 1));
  EXPECT_EQ('Z', s.ch(8, 1));
  EXPECT_EQ(' ', s.ch(1, 1));
  EXPECT_EQ(9, s.x());
}

template <typename Screen>
void screen_wrap_and_scroll(Screen &s)
{
  s.set_cursor(0, 1);
  s.write(std::string(80, 'w'), 0x0C);
  EXPECT_EQ(0, s.x());
  EXPECT_EQ(2, s.y());
  s.set_cursor(0, common::ROWS - 1);
  s.write("top", 0x8A);
  s.write("\n", 0x8A);
  EXPECT_EQ(common::ROWS - 1, s.y());
  EXPECT_EQ(3, s.x());
  EXPECT_EQ('t', s.ch(0, common::ROWS - 2));
  EXPECT_EQ(0x8A, s.attr(0, common::ROWS - 2));
  EXPECT_EQ(' ', s.ch(0, common::ROWS - 1));
  EXPECT_EQ(s.scroll_fill(0x8A), s.attr(79, common::ROWS - 1));
  EXPECT_EQ('w', s.ch(0, 0));  // row 2 moved up to row 1
}

}  // namespace common_cases

#endif
