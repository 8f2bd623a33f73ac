// The register map and packet delivery, walked port by port against a
// scripted drive.
#include <gtest/gtest.h>

#include "ide/ide.h"
#include "ide/tests/fixture.h"
#include "platform/platform.h"

using namespace ide_test;

namespace {

const uint8_t INQUIRY_PACKET[12] = {0x12, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    boot_empty();
    memcpy(com, INQUIRY_PACKET, sizeof com);
    byte_count_save = 0x26;
  }
  sim::Machine &m() { return sim::machine(); }
};

TEST_F(PacketTest, RegisterSetOfEachChannel)
{
  struct Case {
    unsigned port;
    uint16_t regs[8];
  };
  const Case cases[] = {
      {0x1F0, {0x1F0, 0x1F1, 0x1F2, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F7}},
      {0x170, {0x170, 0x171, 0x172, 0x174, 0x175, 0x176, 0x177, 0x377}},
  };
  for (const Case &c : cases) {
    drive_sel = 0x5A;
    size_t before = m().trace().size();
    set_all_port_value(c.port);
    const uint16_t got[8] = {ide_data_reg,    ide_error,   int_reason_reg, ide_byte_cnt,
                             ide_byte_cnt_hi, ide_drv_sel, ide_status,     ide_alt_7};
    for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], c.regs[i]) << std::hex << c.port << " register " << i;
    EXPECT_EQ(m().trace().size(), before);
    EXPECT_EQ(drive_sel, 0x5A);
  }
}

// Drive select, then the task file to P+4..P+7 with the PACKET command last,
// then the packet as six words, low byte first.  Nothing goes to P+1..P+3.
TEST_F(PacketTest, PortOrderAtEveryPosition)
{
  for (int position = 0; position < 4; position++) {
    Rig rig(position);
    unsigned p = rig.port;
    unsigned sel = search_var[position].ms_port;
    rig.drive.steps = {packet_request()};
    size_t from = m().trace().size();

    ASSERT_EQ(comen(), 1) << position;
    Writes want = {W(p + 6, sel), W(p + 4, 0x26), W(p + 5, 0x00), W(p + 6, sel), W(p + 7, 0xA0), W(p, 0x0012),
                   W(p, 0x0000),  W(p, 0x0026),   W(p, 0x0000),   W(p, 0x0000),  W(p, 0x0000)};
    EXPECT_EQ(writes(from, p, p + 7), want) << position;
    const uint8_t image[8] = {0, 0, 0, 0, 0x26, 0x00, (uint8_t)sel, 0xA0};
    EXPECT_EQ(memcmp(ide_io_buffer, image, 8), 0);
  }
}

// The drive gets its settle time (four alternate status reads) after the
// drive select and after the PACKET command before its status is trusted,
// and after the packet; the status read that sees DRQ for the packet is
// followed by one more status read, before the packet words, that takes back
// an interrupt raised a little after DRQ.
TEST_F(PacketTest, SettleReadsAndTheStatusReadBeforeThePacket)
{
  for (bool irq : {false, true}) {
    Rig rig;
    rig.drive.steps = {packet_request(irq)};
    size_t from = m().trace().size();
    ASSERT_EQ(comen(), 1);
    // S select, C command, a alternate status, s status, d a status read
    // that shows DRQ with BSY clear, w packet word
    std::string seq;
    for (const sim::PortAccess &a : accesses(from, 0x1F0, 0x3F6)) {
      if (a.port == 0x1F6 && a.write)
        seq += 'S';
      else if (a.port == 0x1F7 && a.write)
        seq += 'C';
      else if (a.port == 0x3F6 && !a.write)
        seq += 'a';
      else if (a.port == 0x1F7)
        seq += (a.value & 0x88) == 0x08 ? 'd' : 's';
      else if (a.port == 0x1F0 && a.write)
        seq += 'w';
    }
    // Select, settle, BSY poll, DRQ poll, task file (select and command),
    // settle, the packet wait's status poll(s) up to the one that sees DRQ,
    // the acknowledging read, six words, settle.
    std::string::size_type words = seq.find("wwwwww");
    ASSERT_NE(words, std::string::npos) << seq;
    EXPECT_EQ(seq.substr(0, 9),
              "Saaaass"
              "SC")
        << seq;
    EXPECT_EQ(seq.substr(9, 4), "aaaa") << seq;
    EXPECT_EQ(seq.substr(words - 2), "ddwwwwwwaaaa") << seq;
  }
}

TEST_F(PacketTest, ByteCountLimitIsTheLow16Bits)
{
  struct Case {
    uint32_t count;
    uint8_t lo;
    uint8_t hi;
  };
  const Case cases[] = {{40960, 0x00, 0xA0}, {0, 0x00, 0x00}, {0x10000, 0x00, 0x00}, {0x1FFFE, 0xFE, 0xFF}};
  ScriptedDrive drive(PRIMARY, 14);
  make_current(0);
  for (const Case &c : cases) {
    byte_count_save = c.count;
    size_t from = m().trace().size();
    write_task_files();
    Writes want = {W(0x1F4, c.lo), W(0x1F5, c.hi), W(0x1F6, 0xA0), W(0x1F7, 0xA0)};
    EXPECT_EQ(writes(from, 0x1F0, 0x1F7), want) << std::hex << c.count;
    EXPECT_EQ(byte_count_save, c.count);
  }
}

// A drive that never gets ready or never answers: comen gives up after the
// failing wait's time, and the drive has received only what came before.
TEST_F(PacketTest, DriveThatDoesNotAnswer)
{
  struct Case {
    const char *what;
    uint8_t idle_status;
    float seconds;
    uint32_t ticks;
    size_t writes;
  };
  const Case cases[] = {
      {"BSY stuck", 0x80, 2.0f, 38, 1},            // only the drive select
      {"DRQ stuck", 0x58, 1.0f, 20, 1},            // no task file
      {"no answer to PACKET", 0x50, 2.0f, 38, 5},  // task file, no packet
  };
  for (const Case &c : cases) {
    Rig rig;
    ScriptedDrive &drive = rig.drive;
    drive.idle_status = c.idle_status;
    size_t from = m().trace().size();
    EXPECT_EQ(comen(), 0) << c.what;
    EXPECT_EQ(last_wait_ticks(c.seconds), c.ticks) << c.what;
    EXPECT_EQ(writes(from, 0x1F0, 0x1F7).size(), c.writes) << c.what;
    EXPECT_TRUE(drive.written.empty()) << c.what;
    EXPECT_EQ(cdrom_int, 0);
  }
}

// On the interrupt path (no DRQ showing) the packet goes out only when the
// interrupt reason reads exactly 1.
TEST_F(PacketTest, InterruptReasonAtThePacketRequest)
{
  struct Case {
    uint8_t reason;
    int result;
  };
  const Case cases[] = {{0x01, 1}, {0x03, 0}, {0x02, 0}, {0x00, 0}, {0x05, 0}};
  for (const Case &c : cases) {
    Rig rig;
    ScriptedDrive &drive = rig.drive;
    Step request = packet_request(true);
    request.status = 0x50;
    request.reason = c.reason;
    drive.steps = {request};
    size_t from = m().trace().size();
    EXPECT_EQ(comen(), c.result) << (int)c.reason;
    EXPECT_EQ(accesses(from, 0x1F2, 0x1F2).size(), 1u);
    EXPECT_EQ(drive.written.size(), c.result ? 6u : 0u) << (int)c.reason;
  }
}

// DRQ seen by the wait sends the packet at once: the interrupt reason (here
// a wrong one) is not read, with or without an interrupt from the drive.
TEST_F(PacketTest, DrqSeenFirstSendsThePacketAtOnce)
{
  for (bool irq : {false, true}) {
    Rig rig;
    ScriptedDrive &drive = rig.drive;
    Step request = packet_request(irq);
    request.reason = 0x03;
    drive.steps = {request};
    size_t from = m().trace().size();
    EXPECT_EQ(comen(), 1) << irq;
    EXPECT_TRUE(accesses(from, 0x1F2, 0x1F2).empty()) << irq;
    EXPECT_EQ(drive.written.size(), 6u);
    EXPECT_EQ(cdrom_int, 0);
  }
}

TEST_F(PacketTest, BusyThatClearsInTime)
{
  Rig rig;
  ScriptedDrive &drive = rig.drive;
  drive.idle_status = 0x80;
  drive.steps = {packet_request()};
  m().schedule(m().now() + 1500 * sim::MILLI, [&drive] { drive.idle_status = 0x50; });
  EXPECT_EQ(comen(), 1);
  EXPECT_EQ(drive.written.size(), 6u);
}

}  // namespace
