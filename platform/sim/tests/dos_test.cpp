// DOS file handles on host files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/tests/sim_fixture.h"

namespace {

using Files = simtest::BareMachine;

std::string temp_file(const std::string &name, const std::string &bytes)
{
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(Files, ReadOnlyBinaryOpenReadSeekLengthClose)
{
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

TEST_F(Files, WhatDosRefuses)
{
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

// ---- DOS's files on a disk, read through the BIOS's int 13h -----------------

plat::isr_t saved_disk_vector;
void chaining_handler() { plat::chain_interrupt(saved_disk_vector); }
void claiming_handler()
{  // takes every interrupt, as a program's wait does
  plat::outportb(0xA0, 0x20);
  plat::outportb(0x20, 0x20);
}

std::string disk_machine(int position, const char *bios, bool redirected = false)
{
  static const char *const names[] = {"primary.master", "primary.slave", "secondary.master", "secondary.slave"};
  std::string text = "[machine]\ndos_disk = " + std::to_string(position) + "\nbios_disk = \"" + bios + "\"\n";
  if (redirected) text += "input = \"file\"\n";
  if (position >= 2) text += "slave_mask = 0x1F\n";  // the BIOS that serves it leaves IRQ 15 open
  return text + "[ide." + names[position] + "]\ntype = \"disk\"\n";
}

// Every file call reads the disk through its channel; a BIOS that waits for
// the disk's interrupt gets it only through the vector and an open IRQ line.
TEST(DosDisk, FileCallsReadTheDiskAndNeedItsInterruptUnlessTheBiosPolls)
{
  enum Handler { BIOS, CHAINS, CLAIMS };
  struct Case {
    const char *what;
    int position;
    const char *bios;
    uint8_t slave_mask;
    Handler handler;
    bool works;
  } cases[] = {
      {"IRQ 14 open", 0, "irq", 0x9F, BIOS, true},
      {"IRQ 14 masked", 0, "irq", 0xDF, BIOS, false},
      {"IRQ 14 masked, polling BIOS", 0, "poll", 0xDF, BIOS, true},
      {"program's handler passes it on", 0, "irq", 0x9F, CHAINS, true},
      {"program's handler keeps it", 0, "irq", 0x9F, CLAIMS, false},
      {"disk as primary slave", 1, "irq", 0x9F, BIOS, true},
      {"secondary disk, IRQ 15 open", 2, "irq", 0x1F, BIOS, true},
      {"secondary disk, IRQ 15 masked", 2, "irq", 0x9F, BIOS, false},
  };
  const std::string bytes(1000, 'd');
  const std::string path = temp_file("dos_disk.bin", bytes);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine &m = sim::boot(disk_machine(c.position, c.bios));
    const int h = plat::open(path.c_str(), 0x8001);
    ASSERT_EQ(h, 5);
    const uint8_t vector = c.position < 2 ? 0x76 : 0x77;
    saved_disk_vector = plat::getvect(vector);
    if (c.handler != BIOS) plat::setvect(vector, c.handler == CHAINS ? &chaining_handler : &claiming_handler);
    plat::outportb(0xA1, c.slave_mask);
    m.clear_trace();
    const double before = m.report()["virtual_seconds"].get<double>();
    char buf[1000];
    const int got = plat::read(h, buf, sizeof buf);
    const double took = m.report()["virtual_seconds"].get<double>() - before;
    if (c.works) {
      EXPECT_EQ(got, 1000);
      EXPECT_EQ(std::string(buf, 1000), bytes);
      EXPECT_EQ(m.report()["dos_disk"]["int13_errors"], 0);
      EXPECT_LT(took, 0.1);
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(m.report()["dos_disk"]["failed_dos_calls"], 1);
      EXPECT_GE(took, 3 * 2.0);                          // three tries of the BIOS's time-out
      EXPECT_EQ(plat::lseek(h, 0, plat::SEEK_SET), -1);  // every call needs the disk
    }
    // The BIOS's own command: the control register, the device, READ SECTORS.
    const uint16_t base = c.position < 2 ? 0x1F0 : 0x170;
    std::vector<std::pair<uint16_t, uint16_t>> written;
    for (const sim::PortAccess &a : m.trace())
      if (a.write && a.bios && a.port != 0x20 && a.port != 0xA0 && written.size() < 3)
        written.push_back({a.port, a.value});
    const uint8_t control = std::string(c.bios) == "poll" ? 0x0A : 0x08;
    const uint8_t device = c.position & 1 ? 0xB0 : 0xA0;
    const std::vector<std::pair<uint16_t, uint16_t>> command = {
        {uint16_t(base + 0x206), control}, {uint16_t(base + 6), device}, {uint16_t(base + 2), 2}};
    EXPECT_EQ(written, command);
    EXPECT_EQ(m.pic_mask(1), c.slave_mask);
  }
  sim::boot_default();
}

// Standard input redirected from a file on the disk: read 128 bytes at a
// time without an echo; a read the disk does not answer ends the input.
TEST(DosDisk, RedirectedInputComesFromTheDiskOrEnds)
{
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "IRQ 14 masked" : "IRQ 14 open");
    sim::Machine &m = sim::boot(disk_machine(0, "irq", true));
    m.set_input(std::string(200, ' ') + "1 q\r\n");
    if (masked) plat::outportb(0xA1, 0xDF);
    char word[80] = "";
    const int made = plat::scanf(" %79s", word);
    if (masked) {
      EXPECT_EQ(made, plat::END_OF_INPUT);
    } else {
      EXPECT_EQ(made, 1);
      EXPECT_STREQ(word, "1");
      EXPECT_EQ(plat::scanf(" %79s", word), 1);
      EXPECT_STREQ(word, "q");
      EXPECT_EQ(plat::scanf(" %79s", word), plat::END_OF_INPUT);
    }
    EXPECT_EQ(m.screen_text().find_first_not_of(" \n"), std::string::npos);  // nothing echoed
  }
  sim::boot_default();
}

// Standard output redirected to a file on the disk: each line goes to the
// disk (its sectors, then the directory entry) with DOS's line ends and
// nothing on the screen; a write the disk does not answer loses its text.
TEST(DosDisk, RedirectedOutputGoesToTheDiskOrIsLost)
{
  for (const char *bios : {"irq", "poll"})
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(std::string(bios) + (masked ? ", IRQ 14 masked" : ", IRQ 14 open"));
      sim::Machine &out = sim::boot(std::string("[machine]\ndos_disk = 0\noutput = \"file\"\nbios_disk = \"") + bios +
                                    "\"\n[ide.primary.master]\ntype = \"disk\"\n");
      if (masked) plat::outportb(0xA1, 0xDF);
      plat::printf("one\n");
      plat::printf("%s\n", std::string(600, 'x').c_str());
      const bool works = !masked || std::string(bios) == "poll";
      const nlohmann::json r = out.report();
      EXPECT_EQ(r["standard_output"], works ? "one\r\n" + std::string(600, 'x') + "\r\n" : "");
      // The sectors of each line and the directory entry after it (a write
      // whose interrupt never came may still have reached the platter).
      if (works) {
        EXPECT_EQ(r["ide"][0]["devices"][0]["sectors_written"], 1 + 1 + 2 + 1);
      }
      EXPECT_EQ(r["dos_disk"]["failed_dos_calls"], works ? 0 : 2);
      EXPECT_EQ(out.screen_text().find_first_not_of(" \n"), std::string::npos);  // nothing on the screen
    }
  sim::boot_default();
}

}  // namespace
