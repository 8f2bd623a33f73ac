// The CD-R/RW drive's firmware page write: banks in order, checksums, the
// flash programming time with no interrupt, the new revision, the flash file.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sim/ide/tests/rig.h"

using namespace ide_rig;

namespace {

// Sets neither a revision nor a programming time, so the tests that use it unchanged rely on the
// defaults: revision "1.20" and a time between 24.9 and 25.1 seconds.
const char *const DRIVE = "[ide.primary.slave]\ntype = \"cdrw\"\n";
const Packet INQUIRY = {0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0};

// Bank `k` (0-6) of `img` as the host sends it: 40,960 bytes, the last bank's
// image data followed by whatever the buffer still held (here: filler).
std::vector<uint8_t> bank_data(const std::vector<uint8_t> &img, int k)
{
  // The filler is not zero, so a drive that summed the whole final bank instead of its first
  // 16,384 bytes would get a different checksum.
  std::vector<uint8_t> d(40960, 0xEE);
  size_t n = k < 6 ? 40960 : 16384;
  std::copy(img.begin() + k * 40960, img.begin() + k * 40960 + n, d.begin());
  return d;
}

// Plays the host's side of an upload. It keeps references, so the Host and the image must outlive
// it, and it carries the sum from call to call, so banks must be sent in order.
struct Upload {
  Host &h;
  const std::vector<uint8_t> &img;
  // Matches the drive's own running sum; set it back to 0 before starting again at bank 0.
  uint16_t sum = 0;

  // Sends bank k (0-5, 6 for the final bank) with its running checksum.
  Host::Result bank(int k, uint16_t limit = 0xA000, double completion_wait = 0.01)
  {
    sum = sum16(img, k * 40960, k < 6 ? 40960 : 16384, sum);
    // Position 6 in the image travels as bank number 0xFF.
    return h.run_out(page_write_packet(k < 6 ? k : 0xFF, sum), bank_data(img, k), limit, false, completion_wait);
  }
};

std::string revision_of(Host &h)
{
  Host::Result r = h.run_in(INQUIRY, 38);
  // The revision sits in bytes 32 to 35 of the INQUIRY data; a shorter answer gives an empty
  // string, which fails the comparison instead of reading past the end.
  return r.data.size() >= 36 ? std::string(r.data.begin() + 32, r.data.begin() + 36) : "";
}

TEST(PageWrite, WholeImageProgramsTheFlashWithoutInterruptWhileBusy)
{
  boot(DRIVE);
  Host h(0, SLAVE);
  std::vector<uint8_t> img = make_image("1.30");
  Upload up{h, img};
  for (int k = 0; k < 6; ++k) {
    Host::Result r = up.bank(k, 0x8000);
    // With a limit of 0x8000, the 40,960 bytes split into 32,768 and 8,192.
    EXPECT_EQ(r.blocks, (std::vector<uint32_t>{0x8000, 0x2000})) << "bank " << k;
    EXPECT_EQ(r.status, 0x50) << "bank " << k;
  }
  // The final bank: data taken, then BSY for the programming time, no interrupt.
  up.sum = sum16(img, 6 * 40960, 16384, up.sum);
  // Sent by hand rather than through Upload::bank, whose run_out would go straight on to the
  // completion and leave no chance to look at the drive while it is programming.
  h.send_packet(page_write_packet(0xFF, up.sum), 0xA000);
  pass(0.001);
  // This status read also clears the data request's interrupt. Without it the later check that no
  // interrupt is pending would fail.
  ASSERT_EQ(h.status(), 0x58);
  EXPECT_EQ(h.count(), 0xA000);
  std::vector<uint8_t> last = bank_data(img, 6);
  for (size_t i = 0; i < last.size(); i += 2) plat::outport(0x1F0, static_cast<uint16_t>(last[i] | last[i + 1] << 8));
  // Stops just short of the programming time; the 0.2 seconds further down carry the clock past
  // it, so the two waits bracket the moment the drive finishes.
  pass(24.9);
  EXPECT_EQ(h.alt(), 0xD0) << "still programming";
  EXPECT_FALSE(h.irq());
  EXPECT_EQ(h.in(2), 0xD0) << "registers read as the status while busy";
  pass(0.2);
  EXPECT_TRUE(h.irq());
  EXPECT_EQ(h.status(), 0x50);
  EXPECT_EQ(h.reason(), 0x03);

  EXPECT_EQ(revision_of(h), "1.30");
  const nlohmann::json dev = h.channel->report()["devices"][0];
  EXPECT_EQ(dev["flash"]["state"], "programmed");
  char sum[8];
  std::snprintf(sum, sizeof sum, "%04X", up.sum);
  // The report sums the whole flash, so it equals the running sum only if all seven banks landed
  // in the right places with no filler among them.
  EXPECT_EQ(dev["flash"]["checksum"], sum);
  EXPECT_EQ(dev["page_writes"].size(), 7u);
  EXPECT_EQ(dev["page_writes"][6]["bank"], 0xFF);
  EXPECT_EQ(dev["page_writes"][6]["result"], "accepted");
  // Counts what crossed the bus, final bank's filler included: 286,720 bytes for a 262,144-byte
  // image.
  EXPECT_EQ(dev["bytes_from_host"], 7 * 40960);
}

TEST(PageWrite, RefusalsCarrySenseKeyTwo)
{
  std::vector<uint8_t> img = make_image("1.30");
  struct Case {
    const char *what;
    Packet packet;
    bool data_taken;  // refused after the data phase rather than at once
  };
  const uint16_t sum0 = sum16(img, 0, 40960, 0);
  Packet bad_signature = page_write_packet(0, sum0);
  // Byte 4 is the 'E' of the signature.
  bad_signature[4] = 'X';
  Packet bad_length = page_write_packet(0, sum0);
  // Turns the list length from 0xA000 into 0xA010.
  bad_length[8] = 0x10;
  const Case cases[] = {
      {"bank 1 before bank 0", page_write_packet(1, sum0), false},
      {"final bank first", page_write_packet(0xFF, sum0), false},
      {"signature", bad_signature, false},
      {"length", bad_length, false},
      {"checksum", page_write_packet(0, static_cast<uint16_t>(sum0 + 1)), true},
  };
  for (const Case &c : cases) {
    // A fresh machine for each case, so that page_writes[0] belongs to this case and no earlier
    // bank affects the order check.
    boot(DRIVE);
    Host h(0, SLAVE);
    Host::Result r = h.run_out(c.packet, bank_data(img, 0), 0xA000);
    EXPECT_EQ(r.status, 0x41) << c.what;
    // Sense key 2 in the upper four bits of the error register. It is the same for every case, so
    // the blocks check below is what tells an early refusal from a late one.
    EXPECT_EQ(r.error, 0x20) << c.what;
    EXPECT_EQ(r.blocks.empty(), !c.data_taken) << c.what;
    const nlohmann::json dev = h.channel->report()["devices"][0];
    EXPECT_EQ(dev["page_writes"][0]["result"], "refused") << c.what;
    EXPECT_EQ(dev["flash"]["state"], "unchanged") << c.what;
    EXPECT_EQ(revision_of(h), "1.20") << c.what;
  }
}

TEST(PageWrite, RefusedBankEndsTheSequenceAndBankZeroStartsAgain)
{
  boot(DRIVE);
  Host h(0, SLAVE);
  std::vector<uint8_t> img = make_image("1.30");
  Upload up{h, img};
  EXPECT_EQ(up.bank(0).status, 0x50);
  uint16_t good = up.sum;
  // Bank 0 left the drive waiting for bank 1, so bank 2 is out of order.
  EXPECT_EQ(h.run_out(page_write_packet(2, good), bank_data(img, 2), 0xA000).error, 0x20) << "bank 1 skipped";
  EXPECT_EQ(h.run_out(page_write_packet(1, good), bank_data(img, 1), 0xA000).error, 0x20)
      << "after a refusal only bank 0 is taken";
  // The drive clears its sum at bank 0, so the host must too; otherwise every checksum would be
  // too high by the sum of the first bank 0.
  up.sum = 0;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(up.bank(k).status, 0x50) << "bank " << k;
}

TEST(PageWrite, DriveWithoutPageWriteRefusesModeSelectAtOnce)
{
  boot("[ide.primary.slave]\npage_write = false\n");
  Host h(0, SLAVE);
  std::vector<uint8_t> img = make_image("1.30");
  Host::Result r = h.run_out(page_write_packet(0, sum16(img, 0, 40960, 0)), bank_data(img, 0), 0xA000);
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.status, 0x41);
  // Sense key 5, illegal request; the additional code 0x20 read below says that the command itself
  // is not known.
  EXPECT_EQ(r.error, 0x50);
  Sense s = request_sense(h);
  EXPECT_EQ(s.asc, 0x20);
}

TEST(PageWrite, FlashFaultAndImageWithoutMarker)
{
  std::vector<uint8_t> img = make_image("1.30");
  {
    boot(std::string(DRIVE) + "[[ide.primary.slave.faults]]\nkind = \"flash_fault\"\n");
    Host h(0, SLAVE);
    Upload up{h, img};
    for (int k = 0; k < 6; ++k) up.bank(k);
    // The completion comes after the programming time, so the usual 0.01 seconds would be too
    // short; 25.1 covers it.
    Host::Result r = up.bank(6, 0xA000, 25.1);
    EXPECT_EQ(r.status, 0x41);
    // Sense key 3, medium error, shown as 3 in the upper four bits.
    EXPECT_EQ(r.error, 0x30);
    EXPECT_EQ(h.channel->report()["devices"][0]["flash"]["state"], "programming failed");
    EXPECT_EQ(revision_of(h), "1.20");
  }
  {
    std::vector<uint8_t> plain = img;
    // Spoils the 'R' of "REV:". It is done before Upload takes its sums, so the checksums agree
    // with the changed image and the drive accepts it.
    plain[0x40] = 'X';
    boot(std::string(DRIVE) + "flash_time = 1.0\n");
    Host h(0, SLAVE);
    Upload up{h, plain};
    for (int k = 0; k < 6; ++k) up.bank(k);
    EXPECT_EQ(up.bank(6, 0xA000, 1.1).status, 0x50);
    EXPECT_EQ(h.channel->report()["devices"][0]["flash"]["state"], "programmed");
    EXPECT_EQ(revision_of(h), "1.20") << "no marker: the revision stays";
  }
}

TEST(PageWrite, FlashFileKeepsTheUpgradeForTheNextRun)
{
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("cdrw_flash_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The file name is relative and is resolved against the folder handed to boot.
  const std::string machine = std::string(DRIVE) + "flash_time = 0.5\nflash_file = \"drive.bin\"\n";
  std::vector<uint8_t> img = make_image("1.40");
  {
    boot(machine, dir.string());
    Host h(0, SLAVE);
    Upload up{h, img};
    for (int k = 0; k < 6; ++k) up.bank(k, 0xA000, 0.6);
    EXPECT_FALSE(fs::exists(dir / "drive.bin")) << "not written before the flash is programmed";
    up.bank(6, 0xA000, 0.6);
    EXPECT_TRUE(fs::exists(dir / "drive.bin")) << "written once the flash is programmed";
    EXPECT_EQ(h.channel->at_exit(), "");
  }
  ASSERT_EQ(fs::file_size(dir / "drive.bin"), 262144u);
  // The second boot stands for the next run: it loads the file the first one left behind.
  boot(machine, dir.string());
  Host h(0, SLAVE);
  EXPECT_EQ(revision_of(h), "1.40");
  // The state tells what happened in this run, so a flash loaded from an upgraded file counts as
  // unchanged.
  EXPECT_EQ(h.channel->report()["devices"][0]["flash"]["state"], "unchanged");
  fs::remove_all(dir);
}

// A flash file that cannot be written when the flash is programmed (its
// folder went away during the run) leaves the drive programmed, says so in
// the report and is the machine's failure at exit.
TEST(PageWrite, AFlashFileThatCannotBeWrittenIsReportedAtExit)
{
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("cdrw_flash_gone_" + std::to_string(::getpid()));
  // The folder has to exist at boot, because FirmwareFlash refuses a flash file whose folder
  // cannot be written.
  fs::create_directories(dir / "sub");
  boot(std::string(DRIVE) + "flash_time = 0.5\nflash_file = \"sub/drive.bin\"\n", dir.string());
  Host h(0, SLAVE);
  std::vector<uint8_t> img = make_image("1.40");
  Upload up{h, img};
  for (int k = 0; k < 6; ++k) up.bank(k, 0xA000, 0.6);
  // Taken away between the sixth bank and the final one, since it is the final bank that leads to
  // programming and so to the save.
  fs::remove_all(dir / "sub");
  up.bank(6, 0xA000, 0.6);
  const nlohmann::json flash = h.channel->report()["devices"][0]["flash"];
  EXPECT_EQ(flash["state"], "programmed");
  EXPECT_NE(flash["file_error"].get<std::string>().find("cannot write the flash file"), std::string::npos) << flash;
  EXPECT_NE(h.channel->at_exit().find("cannot write the flash file " + (dir / "sub/drive.bin").string()),
            std::string::npos);
  // The failed save must not have created the folder again.
  EXPECT_FALSE(fs::exists(dir / "sub"));
  fs::remove_all(dir);
}

}  // namespace
