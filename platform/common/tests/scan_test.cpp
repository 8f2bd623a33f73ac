// The scanf conversions over a source of typed characters.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "platform/common/common.h"
#include "platform/common/tests/cases.h"

namespace {

// Feeds vscan from a string, with pos as the read position that next advances and unread steps
// back. A test sets both before scanning, and pos afterwards shows how much was used.
std::string input;
size_t pos;

// Without the cast, a byte above 0x7F could come out negative and pass for the end.
int next() { return pos < input.size() ? static_cast<unsigned char>(input[pos++]) : -1; }
void unread() { --pos; }

int scan(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  int n = common::vscan(next, unread, format, args);
  va_end(args);
  return n;
}

TEST(CommonScan, WordsCharactersAndTheEndOfInput)
{
  for (const common_cases::ScanCase &c : common_cases::SCAN_CASES) {
    input = c.typed;
    pos = 0;
    char word[16] = "";
    EXPECT_EQ(c.made, scan(c.format, word)) << c.typed;
    EXPECT_STREQ(c.word, word) << c.typed;
    EXPECT_EQ(c.left, pos) << c.typed;
  }
  // Unlike %s, %c skips no blanks.
  input = " x";
  pos = 0;
  char ch = 0;
  EXPECT_EQ(1, scan("%c", &ch));
  EXPECT_EQ(' ', ch);
}

}  // namespace
