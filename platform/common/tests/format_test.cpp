// The hardware backends' printf-style formatter against the C library's, for the
// conversions the program and the platform print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/common/common.h"
#include "platform/common/tests/cases.h"

namespace {

// Formats the same arguments with format_to and the C library's snprintf, then compares both text
// and count. The shared cases reach it through like_libc, so they carry no expected strings.
// Truncation is tested separately against fixed values.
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

// A function template can't be passed as an argument by itself; this object can, and takes any
// argument list.
const auto like_libc = [](const char *format, auto... args) { expect_like_libc(format, args...); };

TEST(CommonFormat, IntegersWithWidthFlagsAndLengths) { common_cases::format_integers(like_libc); }

TEST(CommonFormat, CharactersStringsAndPercent) { common_cases::format_text(like_libc); }

TEST(CommonFormat, FloatsAsTheElapsedTimeShowsThem) { common_cases::format_floats(like_libc); }

TEST(CommonFormat, TruncatesToTheBufferButCountsEverything)
{
  // Room for five characters and the terminator.
  char small[6];
  EXPECT_EQ(11, common::format_to(small, sizeof small, "%s", "hello world"));
  EXPECT_STREQ("hello", small);
}

}  // namespace
