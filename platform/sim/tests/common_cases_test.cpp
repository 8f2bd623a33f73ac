// The shared console code's cases (platform/common/tests/cases.h) through the
// simulated PC's own printf, cprintf and scanf: its screen and keyboard are
// the code the bare PC and DOS run, so the same cases give the same results.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/common/tests/cases.h"
#include "platform/sim/tests/sim_fixture.h"

namespace {

using SimCommon = simtest::BareMachine;

// What printf put on a clear screen, cell after cell from the top left.
std::string printed(sim::Machine &m, int count)
{
  std::string text;
  for (int i = 0; i < count; ++i) text += char(m.screen_char(i % 80 + 1, i / 80 + 1));
  return text;
}

TEST_F(SimCommon, PrintfFormatsAsTheCLibraryDoes)
{
  auto like_libc = [this](const char *format, auto... args) {
    char libc[256];
    const int expected = std::snprintf(libc, sizeof libc, format, args...);
    plat::clrscr();
    const int n = plat::printf(format, args...);
    EXPECT_EQ(expected, n) << "format \"" << format << "\"";
    EXPECT_EQ(std::string(libc), printed(*m, n)) << "format \"" << format << "\"";
  };
  common_cases::format_integers(like_libc);
  common_cases::format_text(like_libc);
  common_cases::format_floats(like_libc);
}

TEST_F(SimCommon, ScanfMakesWhatTheSharedConversionsMake)
{
  for (const common_cases::ScanCase &c : common_cases::SCAN_CASES) {
    m->set_input(c.typed);
    char word[16] = "";
    EXPECT_EQ(c.made, plat::scanf(c.format, word)) << c.typed;
    EXPECT_STREQ(c.word, word) << c.typed;
    // The next read starts where the shared code's would.
    char next = 0;
    const std::string typed = c.typed;
    if (c.left < typed.size()) {
      EXPECT_EQ(1, plat::scanf("%c", &next)) << c.typed;
      EXPECT_EQ(typed[c.left], next) << c.typed;
    } else {
      EXPECT_EQ(plat::END_OF_INPUT, plat::scanf("%c", &next)) << c.typed;
    }
  }
  m->set_input(" x");
  char ch = 0;
  EXPECT_EQ(1, plat::scanf("%c", &ch));
  EXPECT_EQ(' ', ch);
}

// The cases' adaptor over conio: textcolor, cprintf, gotoxy and the screen's
// cells; a scroll's new row takes conio's current attribute.
struct ConioScreen {
  sim::Machine &m;
  void write(const std::string &text, uint8_t attr)
  {
    plat::textcolor(attr);
    for (char c : text) plat::cprintf("%c", c);
  }
  void set_cursor(int x, int y) { plat::gotoxy(x + 1, y + 1); }
  int x() const { return plat::wherex() - 1; }
  int y() const { return plat::wherey() - 1; }
  char ch(int x, int y) const { return char(m.screen_char(x + 1, y + 1)); }
  int attr(int x, int y) const { return m.screen_attr(x + 1, y + 1); }
  int scroll_fill(uint8_t attr) const { return attr; }
};

TEST_F(SimCommon, ConioFollowsTheSharedScreenRules)
{
  ConioScreen screen{*m};
  plat::clrscr();
  common_cases::screen_control_characters(screen);
  plat::clrscr();
  common_cases::screen_wrap_and_scroll(screen);
}

}  // namespace
