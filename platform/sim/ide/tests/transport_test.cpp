// The channel and the packet protocol, phase by phase, through raw port I/O.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/sim/ide/tests/rig.h"

using namespace ide_rig;

namespace {

const char *const DEFAULT_PRIMARY = R"(
[ide.primary.master]
type = "disk"
[ide.primary.slave]
type = "cdrw"
)";

const Packet INQUIRY = {0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0};
const Packet TEST_UNIT_READY = {};

TEST(Channel, ResetShowsThePacketSignatureWithoutInterrupt)
{
  boot(DEFAULT_PRIMARY + std::string("reset_time = 0.002\n"));
  Host h(0, SLAVE);
  h.reset();
  // While BSY every register reads as the status.
  EXPECT_EQ(h.in(5), 0x80);
  EXPECT_EQ(h.in(4), 0x80);
  pass(0.003);
  EXPECT_EQ(h.in(5), 0xEB);
  EXPECT_EQ(h.in(4), 0x14);
  EXPECT_EQ(h.in(2), 0x01);
  EXPECT_EQ(h.in(3), 0x01);
  EXPECT_EQ(h.status(), 0x00);
  EXPECT_FALSE(h.irq());
  EXPECT_EQ(sim::machine().memory(0x48E), 0x00) << "no IRQ 14 reached the BIOS";
}

TEST(Channel, DiskAbortsResetWithIrq14AndNoSignature)
{
  boot(DEFAULT_PRIMARY);
  Host h(0, MASTER);
  h.reset();
  pass(0.001);
  EXPECT_EQ(h.alt(), 0x41);
  EXPECT_EQ(h.error(), 0x04);
  EXPECT_NE(h.in(5), 0xEB);
  EXPECT_NE(h.in(4), 0x14);
  EXPECT_TRUE(h.irq());
  EXPECT_EQ(sim::machine().memory(0x48E), 0xFF) << "the BIOS's IRQ 14 handler ran";
  // Selecting the slave hands the line to it; the disk's request waits.
  h.out(6, SLAVE);
  EXPECT_FALSE(h.irq());
  h.out(6, MASTER);
  EXPECT_TRUE(h.irq());
  EXPECT_EQ(h.alt(), 0x41);
  EXPECT_TRUE(h.irq()) << "alternate status leaves the interrupt pending";
  EXPECT_EQ(h.status(), 0x41);
  EXPECT_FALSE(h.irq()) << "status read clears it";
}

TEST(Channel, MissingDevicesReadAsTheBusShowsThem)
{
  boot("[ide.primary.master]\ntype = \"cdrw\"\n");
  Host slave(0, SLAVE);
  slave.out(6, SLAVE);
  slave.reset();
  pass(0.001);
  for (uint16_t reg : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(slave.in(reg), 0x00) << "register " << reg;
  EXPECT_EQ(slave.in(6), SLAVE);
  EXPECT_EQ(slave.alt(), 0x00);
  EXPECT_FALSE(slave.irq());
  Host empty(1, MASTER);
  empty.reset();
  pass(0.001);
  for (uint16_t reg : {1, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(empty.in(reg), 0x00) << "register " << reg;
  EXPECT_EQ(plat::inport(0x170), 0x0000);
}

TEST(Channel, BusyDeviceIgnoresWritesAndNiEnHoldsTheLine)
{
  boot(DEFAULT_PRIMARY + std::string("ready_time = 0.5\npacket_irq = true\n"));
  Host h(0, SLAVE);
  h.packet(0x26);
  EXPECT_EQ(h.alt() & 0x80, 0x80);
  h.out(4, 0x55);    // ignored while busy
  h.out(6, MASTER);  // and the selection stays
  EXPECT_EQ(h.in(4), h.alt());
  pass(0.6);
  EXPECT_EQ(h.alt(), 0x58);
  EXPECT_EQ(h.count(), 0x0026) << "the host's limit, not the write made while busy";
  EXPECT_TRUE(h.irq()) << "this drive interrupts for the packet";
  // nIEN masks the line but the request stays pending in the device.
  plat::outportb(0x3F6, 0x02);
  EXPECT_FALSE(h.irq());
  plat::outportb(0x3F6, 0x00);
  EXPECT_TRUE(h.irq());
}

// While the selected drive shows DRQ (here asking for its packet) writes of
// registers 1-6 and every command but DEVICE RESET are ignored, as QEMU's
// drive does; the reset frees it.
TEST(Channel, DrqDeviceIgnoresWritesAndCommandsButReset)
{
  boot(DEFAULT_PRIMARY);
  Host h(0, SLAVE);
  h.packet(0x26);
  pass(0.001);
  ASSERT_EQ(h.alt(), 0x58);
  h.out(4, 0x55);
  h.out(6, MASTER);
  EXPECT_EQ(h.count(), 0x0026) << "the limit stands and the slave stays selected";
  h.out(7, 0xA1);  // IDENTIFY PACKET DEVICE
  EXPECT_EQ(h.alt(), 0x58);
  h.out(7, 0x08);
  pass(0.001);
  EXPECT_EQ(h.alt(), 0x00);
  EXPECT_EQ(h.count(), 0xEB14);
  EXPECT_EQ(h.channel->report()["devices"][1]["ata_commands"], (nlohmann::json{"A0", "A1 ignored", "08"}));
}

// An absent slave beside a present master, under each rule: by default
// every register but the device register reads 0x00; under the ATA-4 rule
// the master answers with its own registers (here the packet signature),
// status and alternate status 0x00.  A command to it goes nowhere.
TEST(Channel, AbsentSlaveUnderEachRule)
{
  for (bool ata4 : {false, true}) {
    boot(std::string(ata4 ? "absent_slave = \"master_answers\"\n" : "") + "[ide.primary.master]\ntype = \"cdrw\"\n");
    Host master(0, MASTER);
    master.reset();
    pass(0.001);
    Host slave(0, SLAVE);
    slave.out(6, SLAVE);
    EXPECT_EQ(slave.in(4), ata4 ? 0x14 : 0x00) << ata4;
    EXPECT_EQ(slave.in(5), ata4 ? 0xEB : 0x00) << ata4;
    EXPECT_EQ(slave.in(2), ata4 ? 0x01 : 0x00) << ata4;
    EXPECT_EQ(slave.in(6), SLAVE) << ata4;
    EXPECT_EQ(slave.status(), 0x00) << ata4;
    EXPECT_EQ(slave.alt(), 0x00) << ata4;
    slave.out(7, 0xA0);
    pass(0.001);
    EXPECT_FALSE(slave.irq()) << ata4;
    EXPECT_EQ(slave.status(), 0x00) << ata4;
    EXPECT_EQ(master.channel->report()["devices"][0]["ata_commands"], (nlohmann::json{"08"})) << ata4;
  }
}

// A command to an absent master: nothing, or an abort with an interrupt
// beside a present slave (as Bochs and QEMU do), or also on a channel with
// no device (as QEMU does).  Reading the status takes the interrupt back.
TEST(Channel, AbsentMasterAbortUnderEachRule)
{
  struct Case {
    const char *rule;
    bool with_slave;
    bool irq;
  };
  const Case cases[] = {
      {"never", true, false},         {"never", false, false}, {"beside_slave", true, true},
      {"beside_slave", false, false}, {"always", true, true},  {"always", false, true},
  };
  for (const Case &c : cases) {
    boot(std::string("absent_master_abort = \"") + c.rule + "\"\n" +
         (c.with_slave ? "[ide.secondary.slave]\ntype = \"cdrw\"\n" : ""));
    Host h(1, MASTER);
    h.reset();
    pass(0.001);
    EXPECT_EQ(h.irq(), c.irq) << c.rule << " " << c.with_slave;
    h.out(6, SLAVE);
    EXPECT_FALSE(h.irq()) << "the slave drives the line when selected";
    h.out(6, MASTER);
    EXPECT_EQ(h.irq(), c.irq);
    h.status();
    EXPECT_FALSE(h.irq()) << c.rule << " " << c.with_slave;
  }
  EXPECT_THROW(boot("absent_master_abort = \"sometimes\"\n"), std::runtime_error);
  EXPECT_THROW(boot("absent_slave = 1\n"), std::runtime_error);
}

// IDENTIFY: 256 words after an interrupt; the strings two characters a word,
// the first in the high byte.
std::vector<uint16_t> identify(Host &h, uint8_t command)
{
  h.out(6, h.select);
  h.out(7, command);
  pass(0.001);
  std::vector<uint16_t> words;
  if (h.status() != 0x58) return words;
  for (int i = 0; i < 256; ++i) words.push_back(plat::inport(h.base));
  return words;
}

std::string ata_string(const std::vector<uint16_t> &w, int first, int count)
{
  std::string s;
  for (int i = first; i < first + count; ++i) {
    s += static_cast<char>(w[i] >> 8);
    s += static_cast<char>(w[i] & 0xFF);
  }
  return s;
}

TEST(Channel, IdentifyAnsweredByTheRightKindOfDevice)
{
  boot(DEFAULT_PRIMARY);
  Host disk(0, MASTER);
  std::vector<uint16_t> w = identify(disk, 0xEC);
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[0], 0x0040);
  EXPECT_EQ(ata_string(w, 27, 13), "GENERIC ATA HARD DISK 20GB");
  EXPECT_EQ(disk.alt(), 0x50) << "DRQ clears after the last word";
  Host cd(0, SLAVE);
  EXPECT_TRUE(identify(cd, 0xEC).empty());
  EXPECT_EQ(cd.alt(), 0x41);
  EXPECT_EQ(cd.error(), 0x04);
  EXPECT_EQ(cd.count(), 0xEB14) << "a packet device refuses it with its signature";
  w = identify(cd, 0xA1);
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[0], 0x85C0) << "ATAPI CD-ROM, DRQ without interrupt, 12-byte packets";
  EXPECT_EQ(ata_string(w, 27, 12), "ATAPI   CD-R/RW 52X24   ");
  EXPECT_EQ(ata_string(w, 23, 2), "1.20");
  identify(disk, 0xA1);
  EXPECT_EQ(disk.alt(), 0x41) << "a disk has no packet identify";
}

TEST(Packet, InquiryInSmallBlocksAsTheLimitForces)
{
  boot(DEFAULT_PRIMARY);
  Host h(0, SLAVE);
  Host::Result r = h.run_in(INQUIRY, 16);
  EXPECT_EQ(r.blocks, (std::vector<uint32_t>{16, 16, 4}));
  EXPECT_EQ(r.status, 0x50);
  ASSERT_EQ(r.data.size(), 36u);
  EXPECT_EQ(r.data[0], 0x05);
  EXPECT_EQ(r.data[4], 31);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 36), "ATAPI   CD-R/RW 52X24   1.20");
  const nlohmann::json dev = h.channel->report()["devices"][1];
  EXPECT_EQ(dev["packets"][0], "12 00 00 00 26 00 00 00 00 00 00 00");
  EXPECT_EQ(dev["bytes_to_host"], 36);
}

TEST(Packet, ReplyLengthAllocationAndOddLastByte)
{
  struct Case {
    int length;
    uint8_t allocation;
    uint16_t limit;
    std::vector<uint32_t> blocks;
  };
  for (const Case &c : {Case{37, 38, 38, {37}}, Case{38, 38, 38, {38}}, Case{96, 38, 38, {38}},
                        Case{37, 38, 10, {10, 10, 10, 7}}, Case{36, 20, 0xFFFF, {20}}, Case{33, 38, 38, {33}}}) {
    boot("[ide.primary.slave]\ninquiry_length = " + std::to_string(c.length) + "\ninquiry_tail = \"XYZ\"\n");
    Host h(0, SLAVE);
    Packet p = INQUIRY;
    p[4] = c.allocation;
    Host::Result r = h.run_in(p, c.limit);
    EXPECT_EQ(r.blocks, c.blocks) << "length " << c.length << " limit " << c.limit;
    EXPECT_EQ(r.status, 0x50);
    if (c.length == 37 && r.data.size() == 37) {
      EXPECT_EQ(r.data[36], 'X');
    }
  }
}

TEST(Packet, UnsupportedCommandRefusedRightAfterThePacket)
{
  boot(DEFAULT_PRIMARY);
  Host h(0, SLAVE);
  Host::Result r = h.run_in({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 2048);  // READ(10)
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.status, 0x41);
  EXPECT_EQ(r.error, 0x50);
  Sense s = request_sense(h);
  EXPECT_EQ(s.key, 5);
  EXPECT_EQ(s.asc, 0x20);
  s = request_sense(h);
  EXPECT_EQ(s.key, 0) << "REQUEST SENSE hands the sense over once";
}

TEST(Packet, NoDataCommandsAndTheTray)
{
  boot(DEFAULT_PRIMARY);
  Host h(0, SLAVE);
  Host::Result r = h.run_in(TEST_UNIT_READY, 0);
  EXPECT_EQ(r.status, 0x50);
  r = h.run_in({0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0);  // eject
  EXPECT_EQ(r.status, 0x50);
  r = h.run_in(TEST_UNIT_READY, 0);
  EXPECT_EQ(r.status, 0x41);
  EXPECT_EQ(r.error, 0x20);
  Sense s = request_sense(h);
  EXPECT_EQ(s.asc, 0x3A);
  EXPECT_EQ(s.ascq, 0x02);
}

// After power-on and after DEVICE RESET the first command other than
// INQUIRY and REQUEST SENSE ends with UNIT ATTENTION, 6/29/00; REQUEST SENSE
// reports it instead.  Once reported it is gone.
TEST(Packet, UnitAttentionAfterPowerOnAndReset)
{
  boot(DEFAULT_PRIMARY + std::string("unit_attention = true\n"));
  Host h(0, SLAVE);
  EXPECT_EQ(h.run_in(INQUIRY, 38).status, 0x50);
  Host::Result r = h.run_in(TEST_UNIT_READY, 0);
  EXPECT_EQ(r.status, 0x41);
  EXPECT_EQ(r.error, 0x60);
  Sense s = request_sense(h);
  EXPECT_EQ(s.key, 6);
  EXPECT_EQ(s.asc, 0x29);
  EXPECT_EQ(h.run_in(TEST_UNIT_READY, 0).status, 0x50);

  h.reset();
  pass(0.001);
  s = request_sense(h);
  EXPECT_EQ(s.key, 6) << "after the reset";
  EXPECT_EQ(s.asc, 0x29);
  EXPECT_EQ(s.ascq, 0x00);
  EXPECT_EQ(h.run_in(TEST_UNIT_READY, 0).status, 0x50);

  boot(DEFAULT_PRIMARY);
  Host plain(0, SLAVE);
  EXPECT_EQ(plain.run_in(TEST_UNIT_READY, 0).status, 0x50) << "off by default";
}

TEST(Packet, PacketRequestWithInterruptWhenTheDriveSaysSo)
{
  boot("[ide.secondary.master]\ntype = \"dvd\"\npacket_irq = true\n");
  Host h(1, MASTER);
  Host::Result r = h.run_in(INQUIRY, 38, /*packet_irq=*/true);
  EXPECT_EQ(r.status, 0x50);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 23), "GENERIC DVD-ROM");
}

// A drive whose INTRQ comes a while after DRQ: a status read in between
// takes nothing back, so the line rises afterwards and stays high; a new
// command before then takes the late INTRQ back for good.
TEST(Packet, LateIntrqRisesAfterAStatusRead)
{
  boot(
      "[ide.secondary.master]\ntype = \"dvd\"\npacket_irq = true\nready_time = 0.0005\n"
      "packet_intrq_delay = 0.001\n");
  Host h(1, MASTER);
  h.packet(38);
  pass(0.001);  // past the packet request, not yet its INTRQ
  EXPECT_EQ(h.alt(), 0x58);
  EXPECT_EQ(h.status(), 0x58);
  EXPECT_FALSE(h.irq());
  pass(0.001);
  EXPECT_TRUE(h.irq());
  EXPECT_EQ(h.status(), 0x58);
  EXPECT_FALSE(h.irq());

  h.reset();
  h.out(4, 38);
  h.out(5, 0);
  h.out(7, 0xA0);
  pass(0.001);
  h.reset();  // a new command before the late INTRQ
  pass(0.001);
  EXPECT_FALSE(h.irq());
}

TEST(Packet, ModeSenseCapabilitiesDefaultValues)
{
  const Packet sense_defaults = {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 24, 0, 0, 0};
  boot(DEFAULT_PRIMARY);
  Host h(0, SLAVE);
  Host::Result r = h.run_in(sense_defaults, 24);
  ASSERT_EQ(r.data.size(), 24u);
  EXPECT_EQ(r.data[1], 28) << "mode data length of the whole reply";
  EXPECT_EQ(r.data[8], 0x2A);
  EXPECT_EQ(r.data[9], 0x14);
  EXPECT_EQ(r.data[11] & 0x03, 0x03) << "writes CD-R and CD-RW";
  EXPECT_EQ(r.data[16] << 8 | r.data[17], 52 * 176);

  boot("[ide.primary.slave]\nmode_sense_defaults = false\n");
  Host other(0, SLAVE);
  r = other.run_in(sense_defaults, 24);
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.status, 0x41);
  EXPECT_EQ(r.error, 0x50);
  Packet current = sense_defaults;
  current[2] = 0x2A;
  r = other.run_in(current, 24);
  EXPECT_EQ(r.status, 0x50);
}

TEST(Packet, DataPortMovesNothingOutsideDrq)
{
  boot(DEFAULT_PRIMARY);
  Host h(0, SLAVE);
  EXPECT_EQ(plat::inport(0x1F0), 0);
  Host::Result r = h.run_in(INQUIRY, 38);
  EXPECT_EQ(plat::inport(0x1F0), 0) << "after the completion";
  plat::outport(0x1F0, 0x1234);
  EXPECT_EQ(h.channel->report()["devices"][1]["bytes_from_host"], 0);
}

}  // namespace

namespace {

// Every machine file shipped boots, and the built-in one has its three drives.
TEST(Machines, ShippedFilesBootWithTheirDevices)
{
  namespace fs = std::filesystem;
  const char *src = std::getenv("CDRWFLASH_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  fs::path dir = fs::path(src) / "platform/sim/machines";
  int files = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".toml") continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(sim::boot(text, dir.string())) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 6);
  sim::boot_default();
  std::vector<std::string> found;
  for (int ch = 0; ch < 2; ++ch) {
    const nlohmann::json report = sim::machine().ide_channel(ch)->report();
    for (const auto &d : report["devices"])
      found.push_back(d["position"].get<std::string>() + " " + d["type"].get<std::string>());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"primary master disk", "primary slave cdrw", "secondary master dvd"}));
  Host cd(0, SLAVE);
  Host::Result r = cd.run_in(INQUIRY, 38);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 36), "ATAPI   CD-R/RW 52X24   1.20");
}

}  // namespace
