// The spinner on the simulated PC's text screen.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"

namespace {

class Spinner : public ::testing::Test {
 protected:
  void SetUp() override { m = &sim::boot_default(); }
  // The two cells at column x of row y.
  std::string cells(int x, int y) const { return {(char)m->screen_char(x, y), (char)m->screen_char(x + 1, y)}; }
  sim::Machine *m = nullptr;
};

// An anchoring call and four turns draw the whole cycle and wrap, always in
// the two cells after the label, leaving the cursor behind them.
TEST_F(Spinner, TurnsInPlace)
{
  plat::gotoxy(1, 4);
  plat::printf("Check IDE #1");
  const int16_t calls[] = {1, 0, 0, 0, 0};
  const char *shown[] = {" \\", " |", " /", " -", " \\"};
  for (int i = 0; i < 5; i++) {
    ShowStatics(calls[i]);
    EXPECT_EQ(cells(13, 4), shown[i]) << i;
    EXPECT_EQ(plat::wherex(), 15);
    EXPECT_EQ(plat::wherey(), 4);
  }
  EXPECT_EQ(xpos, 13);
  EXPECT_EQ(ypos, 4);
  EXPECT_EQ(nextstep, 1);
  EXPECT_EQ(m->screen_line(4).substr(0, 14), "Check IDE #1 \\");
}

// A new anchor mid-cycle starts again at the backslash at the new place; the
// old cells keep what they last showed.
TEST_F(Spinner, ReanchorsMidCycle)
{
  plat::gotoxy(1, 2);
  plat::printf("first");
  ShowStatics(1);
  ShowStatics(0);
  ShowStatics(0);  // "/" shown, "-" next
  plat::gotoxy(10, 7);
  plat::printf("second");
  ShowStatics(1);
  EXPECT_EQ(cells(16, 7), " \\");
  EXPECT_EQ(cells(6, 2), " /");
  EXPECT_EQ(xpos, 16);
  EXPECT_EQ(ypos, 7);
  ShowStatics(0);
  EXPECT_EQ(cells(16, 7), " |");
}

// The caller's closing " ok." covers the spinner's two cells.
TEST_F(Spinner, OkOverwritesIt)
{
  plat::gotoxy(1, 1);
  plat::printf("downloading firmware");
  ShowStatics(1);
  ShowStatics(0);
  ShowStatics(0);
  plat::gotoxy(xpos, ypos);
  plat::printf(" ok.\n");
  EXPECT_EQ(m->screen_line(1).substr(0, 26), "downloading firmware ok.  ");
  EXPECT_EQ(plat::wherey(), 2);
}

}  // namespace
