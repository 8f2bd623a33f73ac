// The text screen: DOS standard output against conio's direct writes,
// wrapping, scrolling, colours, the cursor, the keyboard's echo, and what the
// person running the program sees (transcript or terminal).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/sim/tests/sim_fixture.h"

namespace {

using simtest::BareMachine;

std::string row_text(sim::Machine &m, int row)
{
  std::string l = m.screen_line(row);
  return l.erase(l.find_last_not_of(' ') + 1);
}

// Reads back what was written to a temporary stream.
std::string contents(std::FILE *f)
{
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

using Console = BareMachine;

TEST_F(Console, PrintfNewlineIsCrLfButCprintfNewlineIsABareLineFeed)
{
  plat::clrscr();
  plat::printf("ab\ncd");
  EXPECT_EQ(row_text(*m, 1), "ab");
  EXPECT_EQ(row_text(*m, 2), "cd");
  plat::gotoxy(1, 5);
  plat::cprintf("ab\ncd\r\nef\n\rgh");
  EXPECT_EQ(row_text(*m, 5), "ab");
  EXPECT_EQ(row_text(*m, 6), "  cd");
  EXPECT_EQ(row_text(*m, 7), "ef");
  EXPECT_EQ(row_text(*m, 8), "gh");
  EXPECT_EQ(plat::wherex(), 3);
  EXPECT_EQ(plat::wherey(), 8);
}

// What the report tells of each row: how far the program wrote it, printed
// blanks at the end included; a scroll carries it along, a clear resets it.
TEST_F(Console, EachRowKnowsHowFarTheProgramWroteIt)
{
  plat::clrscr();
  plat::printf("1.20 \n\nab");
  plat::gotoxy(10, 4);
  plat::cprintf(" ");
  EXPECT_EQ(m->screen_written(1), 5);
  EXPECT_EQ(m->screen_written(2), 0);
  EXPECT_EQ(m->screen_written(3), 2);
  EXPECT_EQ(m->screen_written(4), 10);
  plat::gotoxy(1, 25);
  plat::printf("\n");
  EXPECT_EQ(m->screen_written(3), 10);  // row 4 scrolled up
  EXPECT_EQ(m->screen_written(25), 0);
  plat::clrscr();
  EXPECT_EQ(m->screen_written(3), 0);
}

TEST_F(Console, WrapsAtColumn80AndScrollsAtRow25)
{
  plat::clrscr();
  plat::printf("%s", std::string(80, 'a').c_str());
  EXPECT_EQ(plat::wherex(), 1);  // the 80th character moved the cursor on
  EXPECT_EQ(plat::wherey(), 2);
  plat::printf("b");
  EXPECT_EQ(m->screen_char(1, 2), 'b');
  for (int i = 3; i <= 25; ++i) plat::printf("\nline %d", i);
  EXPECT_EQ(row_text(*m, 25), "line 25");
  EXPECT_EQ(row_text(*m, 1), std::string(80, 'a'));
  plat::cprintf("\nX");  // bare line feed at the bottom: scrolls, same column
  EXPECT_EQ(row_text(*m, 24), "line 25");
  EXPECT_EQ(row_text(*m, 25), "       X");
  EXPECT_EQ(row_text(*m, 1), "b");
  EXPECT_EQ(plat::wherey(), 25);
}

TEST_F(Console, ColoursOfCprintfAndTheDefaultOfPrintf)
{
  plat::clrscr();
  struct Case {
    int colour;
    uint8_t attribute;
  } cases[] = {{plat::RED, 0x04}, {plat::LIGHTGREEN, 0x0A}, {plat::BLINK + plat::LIGHTGREEN, 0x8A}, {0x7F, 0x0F}};
  int row = 1;
  for (const Case &c : cases) {
    plat::textcolor(c.colour);
    plat::gotoxy(1, row);
    plat::cprintf("Z");
    plat::printf("p");
    EXPECT_EQ(m->screen_attr(1, row), c.attribute) << c.colour;
    EXPECT_EQ(m->screen_attr(2, row), 0x07) << c.colour;
    EXPECT_EQ(m->text_attribute(), c.attribute);
    ++row;
  }
}

TEST_F(Console, CursorIsOneBasedAndGotoxyOffTheScreenIsIgnored)
{
  plat::clrscr();
  EXPECT_EQ(plat::wherex(), 1);
  EXPECT_EQ(plat::wherey(), 1);
  plat::gotoxy(80, 25);
  EXPECT_EQ(plat::wherex(), 80);
  EXPECT_EQ(plat::wherey(), 25);
  for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    plat::gotoxy(x, y);
    EXPECT_EQ(plat::wherex(), 80);
    EXPECT_EQ(plat::wherey(), 25);
  }
  EXPECT_EQ(m->memory(0x450), 79);  // the BIOS's copy of the cursor
  EXPECT_EQ(m->memory(0x451), 24);
  // The spinner's pattern: a label, the anchor right after it, overwrite.
  plat::gotoxy(1, 3);
  plat::printf("downloading firmware");
  const int x = plat::wherex(), y = plat::wherey();
  plat::printf(" %c", '\\');
  plat::gotoxy(x, y);
  plat::printf(" ok.");
  EXPECT_EQ(row_text(*m, 3), "downloading firmware ok.");
}

TEST_F(Console, BackspaceTabAndClrscr)
{
  plat::printf("abc\bX\tY");
  EXPECT_EQ(row_text(*m, 1), "abX     Y");
  plat::gotoxy(76, 1);
  plat::printf("\tZ");  // the last tab stop of a row ends at its edge
  EXPECT_EQ(m->screen_char(1, 2), 'Z');
  plat::gotoxy(1, 2);
  plat::printf("\b");  // at column 1: stays
  EXPECT_EQ(plat::wherex(), 1);
  plat::textcolor(plat::RED);
  plat::clrscr();
  EXPECT_EQ(m->screen_text(), std::string(25, '\n'));
  EXPECT_EQ(plat::wherex(), 1);
  EXPECT_EQ(plat::wherey(), 1);
}

TEST_F(Console, TranscriptHasScrolledLinesThenTheFinalScreenWithoutEscapes)
{
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  m->set_console_output(out, sim::ConsoleMode::TRANSCRIPT);
  simtest::program = [](int, char **) -> int {
    plat::clrscr();
    for (int i = 1; i <= 27; ++i) plat::printf("line %d  \n", i);
    plat::textcolor(plat::RED);
    plat::cprintf("red \xB3\r\n");
    plat::exit(0);
  };
  char a0[] = "prog";
  char *argv[] = {a0, nullptr};
  sim::run_main(1, argv);
  std::string expected;
  for (int i = 1; i <= 27; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "red \u2502\n";  // code page 437 shown as it looks
  EXPECT_EQ(contents(out), expected);
  std::fclose(out);
}

TEST_F(Console, TerminalShowsColoursAndBlinkWithAnsiCodes)
{
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  m->set_console_output(out, sim::ConsoleMode::TERMINAL);
  plat::clrscr();
  plat::textcolor(plat::BLINK + plat::LIGHTGREEN);
  plat::cprintf("WARN");
  plat::textcolor(plat::RED);
  plat::cprintf("F");
  plat::gotoxy(10, 3);
  const std::string shown = contents(out);
  EXPECT_NE(shown.find("\x1b[0;92;40;5mWARN"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[0;31;40mF"), std::string::npos);
  // The cursor follows at once, shown again after it was hidden for the update.
  EXPECT_EQ(shown.substr(shown.size() - 13), "\x1b[3;10H\x1b[?25h");
  m->set_console_output(nullptr, sim::ConsoleMode::SILENT);
  std::fclose(out);
}

// ---- keyboard ------------------------------------------------------------------

TEST_F(Console, ScanfReadsWordsFromBufferedLinesAndEchoesThem)
{
  plat::clrscr();
  plat::printf("Choice: ");
  m->set_input("  2 rest\nquit\n");
  char word[8];
  ASSERT_EQ(plat::scanf(" %7s", word), 1);
  EXPECT_STREQ(word, "2");
  EXPECT_EQ(row_text(*m, 1), "Choice:   2 rest");  // the whole line echoed
  EXPECT_EQ(plat::wherey(), 2);
  ASSERT_EQ(plat::scanf(" %7s", word), 1);
  EXPECT_STREQ(word, "rest");
  EXPECT_EQ(plat::wherey(), 2);  // from the buffer: nothing read or echoed
  ASSERT_EQ(plat::scanf(" %3s", word), 1);
  EXPECT_STREQ(word, "qui");  // the width holds
  ASSERT_EQ(plat::scanf("%c", word), 1);
  EXPECT_EQ(word[0], 't');
  EXPECT_EQ(row_text(*m, 2), "quit");
  EXPECT_EQ(plat::scanf(" %7s", word), plat::END_OF_INPUT);
  EXPECT_EQ(plat::scanf("%c", word), plat::END_OF_INPUT);
}

TEST_F(Console, OddInputCannotOverrunOrBreakTheScreen)
{
  plat::clrscr();
  std::string input = std::string(300, 'x') + "\n";
  input += std::string("\x01\xff\x00z\r\n", 6);
  input += "after\x1Anever\n";
  m->set_input(input);
  char word[200];
  ASSERT_EQ(plat::scanf(" %199s", word), 1);
  EXPECT_EQ(std::string(word), std::string(199, 'x'));  // the width holds
  ASSERT_EQ(plat::scanf(" %199s", word), 1);
  EXPECT_EQ(std::string(word), std::string(101, 'x'));  // a long line is taken whole
  ASSERT_EQ(plat::scanf(" %199s", word), 1);
  EXPECT_EQ(std::string(word, 4), std::string("\x01\xff\0z", 4));  // a NUL is a character
  EXPECT_EQ(row_text(*m, 5), std::string("^A\xff^@z", 6));         // control keys echo as ^X
  ASSERT_EQ(plat::scanf(" %199s", word), 1);
  EXPECT_STREQ(word, "after");  // Ctrl-Z ends the input
  EXPECT_EQ(plat::scanf(" %199s", word), plat::END_OF_INPUT);
}

}  // namespace
