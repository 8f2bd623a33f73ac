// Whole commands against the simulated CD-R/RW drive, as it runs the packet
// protocol, and against its misbehaviour knobs.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "ide/ide.h"
#include "ide/tests/fixture.h"
#include "platform/platform.h"

using namespace ide_test;

namespace {

const uint8_t TEST_UNIT_READY[12] = {0x00};
const uint8_t INQUIRY_38[12] = {0x12, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// MODE SENSE(10), capabilities page, allocation length 40,960.
const uint8_t MODE_SENSE_FULL[12] = {0x5A, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00};

// Boots a machine with one drive (the device table `drive`, TOML) at IDE
// position 1 or 2, makes it current and hooks its channel.
void boot_drive(int position, const std::string &drive)
{
  const char *table = position == 1 ? "ide.primary.slave" : "ide.secondary.master";
  sim::boot("[machine]\n[" + std::string(table) + "]\ntype = \"cdrw\"\n" + drive);
  make_current(position);
  trap_irq();
}

int run(const uint8_t packet[12], uint16_t io, uint32_t count)
{
  memcpy(com, packet, sizeof com);
  cur_io_type = io;
  byte_count_save = count;
  return send_atapi_cmd();
}

// Bank 0 of an image: a pattern in receive_mem and its page-write packet.
int page_write_bank0()
{
  uint16_t sum = 0;
  for (uint32_t i = 0; i < RECEIVE_MEM_SIZE; i++) {
    receive_mem[i] = (uint8_t)(i * 31 + (i >> 8));
    sum = (uint16_t)(sum + receive_mem[i]);
  }
  const uint8_t packet[12] = {0x55,         0x00, 0x2B, 'Q', 'E', 'V', 0x00, 0xA0, 0x00, (uint8_t)(sum >> 8),
                              (uint8_t)sum, 0x00};
  return run(packet, 2, 40960);
}

nlohmann::json drive_report(int position) { return sim::machine().ide_channel(position / 2)->report()["devices"][0]; }

// Each test leaves the interrupts as it found them, so that the next one
// in the same process hooks its own machine's vectors.
class RealDrive : public ::testing::Test {
 protected:
  void TearDown() override { restore_all_irq(); }
};

TEST_F(RealDrive, CommandsInEachDirection)
{
  for (int position : {1, 2}) {
    boot_drive(position, "");
    EXPECT_EQ(run(TEST_UNIT_READY, 0, 0), 1) << position;
    EXPECT_EQ(run(INQUIRY_38, 1, 38), 1) << position;
    EXPECT_EQ(byte_count_save, 36u);  // the drive has 36 bytes of INQUIRY data
    EXPECT_EQ(std::string((const char *)receive_mem + 8, 8), "ATAPI   ");
    EXPECT_EQ(page_write_bank0(), 1) << position;

    nlohmann::json r = drive_report(position);
    EXPECT_EQ(r["packets"].size(), 3u);
    EXPECT_EQ(r["bytes_to_host"], 36);
    EXPECT_EQ(r["bytes_from_host"], 40960);
    EXPECT_EQ(r["page_writes"][0]["result"], "accepted") << r["page_writes"].dump();
    restore_all_irq();
  }
}

// A 37-byte reply in blocks of 16, 16 and 5: the odd block's last byte is
// the drive's, and reading its final word lets the drive complete.
TEST_F(RealDrive, OddReplyInSmallBlocks)
{
  boot_drive(1, "inquiry_length = 37\ninquiry_tail = \"X\"\nmax_block = 16\n");
  receive_mem[37] = 0xEE;
  EXPECT_EQ(run(INQUIRY_38, 1, 38), 1);
  EXPECT_EQ(byte_count_save, 37u);
  EXPECT_EQ(receive_mem[36], 'X');
  EXPECT_EQ(receive_mem[37], 0xEE);
  EXPECT_EQ(drive_report(1)["bytes_to_host"], 37);
}

// A drive left busy or with DRQ set by one command keeps the next from being
// delivered; one that ignores PACKET lets the wait for it run out.
TEST_F(RealDrive, NextCommandMeetsAStuckDrive)
{
  struct Case {
    const char *what;
    const char *fault;
    float seconds;
    uint32_t ticks;
  };
  const Case cases[] = {
      {"BSY stuck", "kind = \"bsy_stuck\"\nphase = \"command\"\ncount = 1\n", 2.0f, 38},
      {"DRQ stuck", "kind = \"drq_stuck\"\nphase = \"completion\"\ncount = 1\n", 1.0f, 20},
  };
  for (const Case &c : cases) {
    boot_drive(1, std::string("[[ide.primary.slave.faults]]\n") + c.fault);
    run(TEST_UNIT_READY, 0, 0);
    size_t from = sim::machine().trace().size();
    EXPECT_EQ(run(TEST_UNIT_READY, 0, 0), 0) << c.what;
    EXPECT_EQ(last_wait_ticks(c.seconds), c.ticks) << c.what;
    Writes select_only = {W(0x1F6, 0xB0)};
    EXPECT_EQ(writes(from, 0x1F0, 0x1F7), select_only) << c.what;
    restore_all_irq();
  }
}

TEST_F(RealDrive, NoAnswerToPacket)
{
  boot_drive(1, "[[ide.primary.slave.faults]]\nkind = \"no_packet_answer\"\nphase = \"packet\"\n");
  EXPECT_EQ(run(TEST_UNIT_READY, 0, 0), 0);
  EXPECT_EQ(last_wait_ticks(2.0f), 38u);
  EXPECT_TRUE(drive_report(1)["packets"].empty());
}

TEST_F(RealDrive, CheckAtCompletionIsKeptInErrorcode)
{
  boot_drive(1, "[[ide.primary.slave.faults]]\nkind = \"check\"\nphase = \"completion\"\nvalue = 0x50\ncount = 1\n");
  EXPECT_EQ(run(TEST_UNIT_READY, 0, 0), 0);
  EXPECT_EQ(errorcode, 0x50);
  EXPECT_EQ(run(INQUIRY_38, 1, 38), 1);
  EXPECT_EQ(errorcode, 0x50);
}

// Drives that offer or ask for more than receive_mem holds, or than is left
// to send, end the command before the position leaves the buffer.
TEST_F(RealDrive, OverrunsEndTheCommand)
{
  struct Case {
    const char *what;
    const char *fault;
    int io;
    uint32_t to_host;
    uint32_t from_host;
  };
  const Case cases[] = {
      {"reply longer than the buffer", "kind = \"extra_data\"\nvalue = 0xA000\n", 1, 40960, 0},
      {"asks beyond the page", "kind = \"extra_data\"\nvalue = 2\nopcode = 0x55\n", 2, 0, 40960},
  };
  for (const Case &c : cases) {
    boot_drive(1, std::string("[[ide.primary.slave.faults]]\nphase = \"data\"\n") + c.fault);
    int result = c.io == 1 ? run(MODE_SENSE_FULL, 1, 40960) : page_write_bank0();
    EXPECT_EQ(result, 0) << c.what;
    nlohmann::json r = drive_report(1);
    EXPECT_LE(r["bytes_to_host"].get<uint32_t>(), c.to_host) << c.what;
    EXPECT_EQ(r["bytes_from_host"], c.from_host) << c.what;
    restore_all_irq();
  }
}

// A data-out phase whose block or completion interrupt never comes goes on
// at the next try of 0.1 s, which finds the drive past its busy phase.
TEST_F(RealDrive, DataOutWithoutInterrupts)
{
  struct Case {
    const char *what;
    const char *settings;
  };
  const Case cases[] = {
      {"second block",
       "max_block = 0x5000\n[[ide.primary.slave.faults]]\nkind = \"no_irq\"\nphase = \"data\"\nskip = 1\ncount = 1\n"},
      {"completion", "[[ide.primary.slave.faults]]\nkind = \"no_irq\"\nphase = \"completion\"\nopcode = 0x55\n"},
  };
  for (const Case &c : cases) {
    boot_drive(1, c.settings);
    ShowStatics(1);
    run_until_tick(3);
    EXPECT_EQ(page_write_bank0(), 1) << c.what;
    uint32_t ticks = last_wait_tick() - 3;
    EXPECT_GE(ticks, 3u) << c.what;
    EXPECT_LE(ticks, 7u) << c.what;
    EXPECT_EQ(drive_report(1)["bytes_from_host"], 40960) << c.what;
    restore_all_irq();
  }
}

}  // namespace
