// The hardware backends' printf-style formatter against the C library's, for the
// conversions the program and the platform print.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/common/common.h"

namespace {

template <typename... Args>
void expect_like_libc(const char *format, Args... args)
{
  char ours[256];
  char libc[256];
  int n = common::format_to(ours, sizeof ours, format, args...);
  int m = std::snprintf(libc, sizeof libc, format, args...);
  EXPECT_EQ(std::string(libc), std::string(ours)) << "format \"" << format << "\"";
  EXPECT_EQ(m, n) << "format \"" << format << "\"";
}

TEST(CommonFormat, IntegersWithWidthFlagsAndLengths)
{
  expect_like_libc("%d|%d|%d|%d", 0, -1, INT_MAX, INT_MIN);
  expect_like_libc("%u|%u", 0u, 4000000000u);
  expect_like_libc("%ld|%lu|%ld", 123456789L, 4000000000UL, -5L);
  expect_like_libc("%X|%x|%04X|%02X|%04X", 0xBEEFu, 0xbeefu, 0x2Au, 0x5u, 0x12345u);
  expect_like_libc("[%5d][%-5d][%05d][%+d][% d][%-+6d]", 42, 42, -42, 42, 42, 7);
  expect_like_libc("[%.3d][%8.3d][%.0d][%08.3d]", 5, -5, 0, 9);
  expect_like_libc("[%*d][%-*d]", 6, 1, 6, 2);
  expect_like_libc("%hd|%hu|%hhu", 70000, 70000u, 300u);
}

TEST(CommonFormat, CharactersStringsAndPercent)
{
  expect_like_libc("Drive %d : %s, firmware version:%s", 2, "ATAPI   CD-R/RW 52X24   ", "1.20");
  expect_like_libc("[%c][%3c][%-3c]", 'Q', 'a', 'b');
  expect_like_libc("[%8s][%-8s][%.2s][%5.1s]", "abc", "abc", "abcdef", "xyz");
  expect_like_libc("100%% done, %s", "");
}

TEST(CommonFormat, FloatsAsTheElapsedTimeShowsThem)
{
  expect_like_libc("Elapsed time spent:%f sec", 26.868132);
  expect_like_libc("%f|%f|%f|%f", 0.0, -3.5, 1e9 + 0.25, 0.0000004);
  expect_like_libc("%f|%f", 0.9999995, 2.0000005);  // rounding carries into the integer part
  expect_like_libc("[%.2f][%10.3f][%-10.1f][%010.2f][%.0f]", 3.14159, 2.5, -1.25, -7.125, 2.4);
  float seconds = static_cast<float>(490) / 18.2f;  // the program's own float seconds
  expect_like_libc("%f", seconds);
}

TEST(CommonFormat, TruncatesToTheBufferButCountsEverything)
{
  char small[6];
  EXPECT_EQ(11, common::format_to(small, sizeof small, "%s", "hello world"));
  EXPECT_STREQ("hello", small);
}

}  // namespace
