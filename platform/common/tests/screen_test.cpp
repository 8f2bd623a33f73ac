// The text screen's rules: where each character lands, wrapping, scrolling
// and the blank rows a scroll brings in.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/common.h"
#include "platform/common/tests/cases.h"

namespace {

uint16_t cells[common::ROWS][common::COLUMNS];
int scrolls;
int last_feed_row;

uint16_t get(int x, int y) { return cells[y][x]; }
void set(int x, int y, uint16_t cell) { cells[y][x] = cell; }
void on_scroll() { ++scrolls; }
void on_feed(int y) { last_feed_row = y; }

// The shared cases' adaptor over the screen functions themselves; the blank
// rows a scroll brings in get FILL, whatever the writing's attribute.
struct Screen : testing::Test {
  static constexpr uint8_t FILL = 0x0C;
  common::TextScreen s = {get, set, on_scroll, on_feed, 0, 0};
  void SetUp() override
  {
    scrolls = 0;
    last_feed_row = -1;
    common::screen_clear(s, common::DEFAULT_ATTR);
  }
  void write(const std::string &text, uint8_t attr)
  {
    for (char c : text) common::screen_putc(s, c, attr, FILL);
  }
  void set_cursor(int x, int y)
  {
    s.x = x;
    s.y = y;
  }
  int x() const { return s.x; }
  int y() const { return s.y; }
  char ch(int x, int y) const { return static_cast<char>(cells[y][x] & 0xFF); }
  int attr(int x, int y) const { return cells[y][x] >> 8; }
  int scroll_fill(uint8_t) const { return FILL; }
};

TEST_F(Screen, CarriageReturnLineFeedBackspaceBellAndTab)
{
  common_cases::screen_control_characters(*this);
  EXPECT_EQ(1, last_feed_row);
  EXPECT_EQ(0, scrolls);
}

TEST_F(Screen, WrapsAtColumn80AndScrollsAtRow25WithTheFillAttribute)
{
  common_cases::screen_wrap_and_scroll(*this);
  EXPECT_EQ(1, scrolls);
  EXPECT_EQ(common::ROWS - 1, last_feed_row);
}

}  // namespace
