// DOS file handles on host files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/sim/tests/sim_fixture.h"

namespace {

using Files = simtest::BareMachine;

std::string temp_file(const std::string &name, const std::string &bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(Files, ReadOnlyBinaryOpenReadSeekLengthClose) {
  const std::string bytes = std::string("\x00\x01\xFF\x1A\r\n", 6) + std::string(994, 'q');
  const std::string path = temp_file("dos_file.bin", bytes);
  const int h = plat::open(path.c_str(), plat::O_RDONLY | plat::O_BINARY);
  ASSERT_EQ(h, 5);  // the first handle after the five standard ones
  const int h2 = plat::open(path.c_str(), 0x8001);
  EXPECT_EQ(h2, 6);
  EXPECT_EQ(plat::filelength(h), 1000);

  char buf[600];
  ASSERT_EQ(plat::read(h, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), bytes.substr(0, 6));  // no text-mode translation
  EXPECT_EQ(plat::read(h, buf, 600), 600);
  EXPECT_EQ(plat::read(h, buf, 600), 394);  // what is left
  EXPECT_EQ(plat::read(h, buf, 600), 0);    // at the end
  EXPECT_EQ(plat::lseek(h, 2, plat::SEEK_SET), 2);
  ASSERT_EQ(plat::read(h, buf, 1), 1);
  EXPECT_EQ(uint8_t(buf[0]), 0xFF);
  EXPECT_EQ(plat::lseek(h, 5000, plat::SEEK_SET), 5000);  // beyond the end, as DOS allows
  EXPECT_EQ(plat::read(h, buf, 10), 0);
  EXPECT_EQ(plat::filelength(h), 1000);
  EXPECT_EQ(plat::lseek(h, -1, plat::SEEK_SET), -1);

  EXPECT_EQ(m->open_files(), 2);
  EXPECT_EQ(plat::close(h), 0);
  EXPECT_EQ(plat::close(h), -1);
  EXPECT_EQ(plat::read(h, buf, 1), -1);
  EXPECT_EQ(plat::open(path.c_str(), 0x8001), 5);  // the freed handle again
}

TEST_F(Files, WhatDosRefuses) {
  const std::string path = temp_file("dos_refused.bin", "abc");
  char buf[4];
  struct Case {
    const char *what;
    std::string path;
    int flags;
  } cases[] = {
      {"missing", ::testing::TempDir() + "no-such-file.bin", 0x8001},
      {"directory", ::testing::TempDir(), 0x8001},
      {"empty name", "", 0x8001},
      {"write access", path, 0x8002},
      {"read/write access", path, 0x8004},
  };
  for (const Case &c : cases) EXPECT_EQ(plat::open(c.path.c_str(), c.flags), -1) << c.what;
  for (int bad : {-1, 0, 1, 4, 5, 19, 20, 1000}) {
    EXPECT_EQ(plat::read(bad, buf, 1), -1) << bad;
    EXPECT_EQ(plat::filelength(bad), -1) << bad;
    EXPECT_EQ(plat::lseek(bad, 0, plat::SEEK_SET), -1) << bad;
    EXPECT_EQ(plat::close(bad), -1) << bad;
  }
  // The handle table fills up like DOS's twenty.
  int opened = 0;
  while (plat::open(path.c_str(), 0x8001) != -1) ++opened;
  EXPECT_EQ(opened, 15);
}

}  // namespace
