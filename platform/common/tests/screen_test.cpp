// The text screen's rules: where each character lands, wrapping, scrolling
// and the blank rows a scroll brings in.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/common.h"

namespace {

uint16_t cells[common::ROWS][common::COLUMNS];
int scrolls;
int last_feed_row;

uint16_t get(int x, int y) { return cells[y][x]; }
void set(int x, int y, uint16_t cell) { cells[y][x] = cell; }
void on_scroll() { ++scrolls; }
void on_feed(int y) { last_feed_row = y; }

struct Screen : testing::Test {
  common::TextScreen s = {get, set, on_scroll, on_feed, 0, 0};
  void SetUp() override
  {
    scrolls = 0;
    last_feed_row = -1;
    common::screen_clear(s, common::DEFAULT_ATTR);
  }
  void write(const std::string &text, uint8_t attr = 0x0C, uint8_t fill = 0x07)
  {
    for (char c : text) common::screen_putc(s, c, attr, fill);
  }
  char ch(int x, int y) const { return static_cast<char>(cells[y][x] & 0xFF); }
  int attr(int x, int y) const { return cells[y][x] >> 8; }
};

TEST_F(Screen, CarriageReturnLineFeedBackspaceBellAndTab)
{
  write("ab\ncd");  // a bare line feed keeps the column
  EXPECT_EQ('a', ch(0, 0));
  EXPECT_EQ('c', ch(2, 1));
  EXPECT_EQ(0x0C, attr(2, 1));
  EXPECT_EQ(1, last_feed_row);
  write("\rX\b\bY\a\tZ");  // backspace stops at column 1; a bell takes no cell
  EXPECT_EQ('Y', ch(0, 1));
  EXPECT_EQ('Z', ch(8, 1));
  EXPECT_EQ(' ', ch(1, 1));
  EXPECT_EQ(9, s.x);
}

TEST_F(Screen, WrapsAtColumn80AndScrollsAtRow25WithTheFillAttribute)
{
  s.y = 1;
  write(std::string(80, 'w'));
  EXPECT_EQ(0, s.x);
  EXPECT_EQ(2, s.y);
  s.y = common::ROWS - 1;
  write("top", 0x8A, 0x0C);
  write("\n", 0x8A, 0x0C);
  EXPECT_EQ(1, scrolls);
  EXPECT_EQ(common::ROWS - 1, s.y);
  EXPECT_EQ(3, s.x);
  EXPECT_EQ('t', ch(0, common::ROWS - 2));
  EXPECT_EQ(0x8A, attr(0, common::ROWS - 2));
  EXPECT_EQ(' ', ch(0, common::ROWS - 1));
  EXPECT_EQ(0x0C, attr(79, common::ROWS - 1));
  EXPECT_EQ('w', ch(0, 0));  // row 2 moved up to row 1
}

}  // namespace
