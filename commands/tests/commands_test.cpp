// The command layer on the simulated PC: the dispatcher's packets and
// directions as they reach the drive, drive discovery at the four IDE
// positions, and the firmware page write.
// The system's headers come first: the C library's <cstdio> and <fcntl.h>
// define SEEK_SET and O_RDONLY as macros, which the platform interface
// declares as constants of its own.
#include "commands/commands.h"
#include "console/console.h"
#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/sim/machine.h"
#include "tests/kit/texts.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Packet = std::array<uint8_t, 12>;

constexpr uint8_t CMD_PACKET = 0xA0;

// A machine with the given device tables at the named positions, e.g.
// {"primary.master", "type = \"cdrw\""}.
sim::Machine &boot_with(const std::vector<std::pair<std::string, std::string>> &devices)
{
  std::string text;
  for (const auto &[where, table] : devices) text += "[ide." + where + "]\n" + table + "\n";
  return sim::boot(text);
}

// Makes IDE position 0-3 current and hooks its channel, as the program does
// before the first command to a drive.
void select_position(int position)
{
  save_org_mask();
  drive_sel = (uint8_t)search_var[position].ms_port;
  set_all_port_value(search_var[position].ps_port);
  trap_irq();
}

struct SentCommand {
  uint16_t byte_count = 0;  // the byte count limit of the task file
  Packet packet{};
  uint32_t data_out_words = 0;
};

// Every PACKET command the program wrote to the channel at `base`, in trace
// order: its byte count limit, the six packet words after it and the words
// of the data-out phase that followed.
std::vector<SentCommand> sent_commands(uint16_t base)
{
  std::vector<SentCommand> sent;
  uint16_t count_lo = 0, count_hi = 0;
  int words = 0;
  for (const sim::PortAccess &a : sim::machine().trace()) {
    if (a.bios || !a.write) continue;
    if (a.width == 8 && a.port == base + 4) count_lo = a.value;
    if (a.width == 8 && a.port == base + 5) count_hi = a.value;
    if (a.width == 8 && a.port == base + 7 && a.value == CMD_PACKET) {
      sent.push_back({(uint16_t)(count_hi << 8 | count_lo), {}, 0});
      words = 0;
    }
    if (a.width == 16 && a.port == base && !sent.empty()) {
      SentCommand &cmd = sent.back();
      if (words < 6) {
        cmd.packet[2 * words] = (uint8_t)a.value;
        cmd.packet[2 * words + 1] = (uint8_t)(a.value >> 8);
        words++;
      } else {
        cmd.data_out_words++;
      }
    }
  }
  return sent;
}

Packet current_com()
{
  Packet p;
  memcpy(p.data(), com, sizeof com);
  return p;
}

// ---- Dispatcher ------------------------------------------------------------

struct DispatchCase {
  const char *name;
  uint8_t op;
  Packet packet;
  uint16_t byte_count;
  uint16_t io;
};

void PrintTo(const DispatchCase &c, std::ostream *os) { *os << c.name; }

class DispatchDefault : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchDefault, SendsTheCataloguedPacketWithItsLengthAndDirection)
{
  const DispatchCase &c = GetParam();
  boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);
  memsize = 40960;
  cur_io_type = 7;

  EXPECT_EQ(Dispatch(c.op, 1), 1);

  EXPECT_EQ(current_com(), c.packet);
  EXPECT_EQ(cur_io_type, c.io);
  std::vector<SentCommand> sent = sent_commands(0x1F0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].packet, c.packet);
  EXPECT_EQ(sent[0].byte_count, c.byte_count);
  EXPECT_EQ(sent[0].data_out_words, c.io == 2 ? c.byte_count / 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, DispatchDefault,
    ::testing::Values(DispatchCase{"Inquiry", 0x12, {0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0}, 38, 1},
                      DispatchCase{"ModeSense", 0x5A, {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0x18, 0, 0, 0}, 24, 1},
                      // The page-write signature with the bank buffer's length from memsize.
                      DispatchCase{"ModeSelect", 0x55, {0x55, 0, 0x2B, 'Q', 'E', 'V', 0, 0xA0, 0, 0, 0, 0}, 40960, 2},
                      // The eject row shadows the load row.
                      DispatchCase{"StartStopEjects", 0x1B, {0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
                      // Row 3, not one of the all-zero rows.
                      DispatchCase{"TestUnitReady", 0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0}),
    [](const ::testing::TestParamInfo<DispatchCase> &info) { return std::string(info.param.name); });

TEST(Dispatch, WithoutDefaultPacketSaysSoAndLeavesTheDriveAlone)
{
  sim::Machine &m = boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);
  memset(com, 0x77, sizeof com);
  byte_count_save = 1234;
  cur_io_type = 2;
  uint64_t accesses = m.port_accesses();

  EXPECT_EQ(Dispatch(0x28, 1), 0);  // READ(10): an attribute row, no packet

  EXPECT_EQ(m.port_accesses(), accesses);
  EXPECT_EQ(current_com(), (Packet{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
  EXPECT_EQ(byte_count_save, 1234u);
  EXPECT_EQ(cur_io_type, 2);
  EXPECT_EQ(m.screen_line(1).rfind("Cann't find default setting", 0), 0u);
  EXPECT_EQ(m.cursor_row(), 2);
}

class DispatchWithoutAttributes : public ::testing::TestWithParam<uint16_t> {};

TEST_P(DispatchWithoutAttributes, KeepsThePreviousDirection)
{
  boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);
  cur_io_type = GetParam();

  // Operation code 0x01 has a default packet of 221 bytes but no attribute
  // row; the drive refuses it.
  EXPECT_EQ(Dispatch(0x01, 1), 0);

  EXPECT_EQ(cur_io_type, GetParam());
  std::vector<SentCommand> sent = sent_commands(0x1F0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].packet, (Packet{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[0].byte_count, 221);
  EXPECT_EQ(errorcode & 0xF0, 0x50);  // ILLEGAL REQUEST
}

INSTANTIATE_TEST_SUITE_P(PriorDirection, DispatchWithoutAttributes, ::testing::Values(0, 1));

TEST(Dispatch, OtherThanOneSendsTheCallersPacket)
{
  boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);
  const Packet short_inquiry{0x12, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0};
  memcpy(com, short_inquiry.data(), sizeof com);
  byte_count_save = 8;

  EXPECT_EQ(Dispatch(0x12, 0), 1);

  std::vector<SentCommand> sent = sent_commands(0x1F0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].packet, short_inquiry);
  EXPECT_EQ(sent[0].byte_count, 8);
  EXPECT_EQ(cur_io_type, 1);
  EXPECT_EQ(byte_count_save, 8u);
  EXPECT_EQ(receive_mem[0], 0x05);  // peripheral device type: CD/DVD
}

// ---- Drive discovery -----------------------------------------------------------

}  // namespace

// The spinner calls discovery makes, recorded by wrapping ShowStatics at
// link time (see CMakeLists.txt): 1 for an anchoring call, 0 for a turn.
std::vector<int> spinner_calls;

extern "C" void __real__Z11ShowStaticss(int16_t firsttime);
extern "C" void __wrap__Z11ShowStaticss(int16_t firsttime)
{
  spinner_calls.push_back(firsttime);
  __real__Z11ShowStaticss(firsttime);
}

namespace {

// An anchoring call for each channel followed by its turns.
std::vector<int> spinner(int first_channel_turns, int second_channel_turns)
{
  std::vector<int> calls{1};
  calls.insert(calls.end(), first_channel_turns, 0);
  calls.push_back(1);
  calls.insert(calls.end(), second_channel_turns, 0);
  return calls;
}

double seconds_since(sim::Nanos start) { return (double)(sim::machine().now() - start) / sim::SECOND; }

TEST(FindDrives, FourEmptyPositionsPollThirtyTimesEach)
{
  sim::Machine &m = boot_with({});
  sim::Nanos start = m.now();

  EXPECT_EQ(find_drives(), 0);

  EXPECT_NEAR(seconds_since(start), 12.0, 0.2);
  EXPECT_EQ(spinner_calls, spinner(60, 60));
  Drives untouched[4] = {};
  EXPECT_EQ(0, memcmp(found_drive, untouched, sizeof found_drive));
  EXPECT_EQ(m.screen_line(2).rfind(kit::text::CHECK_IDE_1, 0), 0u);
  EXPECT_EQ(m.screen_line(3).rfind(kit::text::CHECK_IDE_2, 0), 0u);
  EXPECT_EQ(m.cursor_row(), 4);
  EXPECT_EQ(m.cursor_column(), 1);
  EXPECT_EQ(m.vector(0x76), m.bios_vector(0x76));
  EXPECT_EQ(m.vector(0x77), m.bios_vector(0x77));
}

TEST(FindDrives, RecordsDrivesInPositionOrder)
{
  sim::Machine &m = boot_with({{"primary.slave", "type = \"cdrw\""}, {"secondary.master", "type = \"dvd\""}});

  EXPECT_EQ(find_drives(), 2);

  EXPECT_EQ(found_drive[0].drive_num, 1);
  EXPECT_STREQ((const char *)found_drive[0].model_name, "ATAPI   CD-R/RW 52X24   ");
  EXPECT_EQ(found_drive[1].drive_num, 2);
  EXPECT_STREQ((const char *)found_drive[1].model_name, "GENERIC DVD-ROM 16X     ");
  Drives untouched[2] = {};
  EXPECT_EQ(0, memcmp(&found_drive[2], untouched, sizeof untouched));
  EXPECT_NE(m.vector(0x76), m.bios_vector(0x76));
  EXPECT_NE(m.vector(0x77), m.bios_vector(0x77));
  // The last position probed stays current.
  EXPECT_EQ(ide_data_reg, 0x170);
  EXPECT_EQ(drive_sel, 0xB0);
}

TEST(FindDrives, SignatureOnTheFirstPollCostsNoDelay)
{
  sim::Machine &m = boot_with({{"primary.master", "type = \"cdrw\""}});
  sim::Nanos start = m.now();

  EXPECT_EQ(find_drives(), 1);

  // Only the three empty positions poll and wait.
  EXPECT_NEAR(seconds_since(start), 9.0, 0.2);
  EXPECT_EQ(spinner_calls, spinner(30, 60));
  EXPECT_EQ(found_drive[0].drive_num, 0);
}

TEST(FindDrives, ADriveFailingInquiryIsSkippedButStaysHooked)
{
  sim::Machine &m = boot_with({{"primary.master",
                                "type = \"cdrw\"\n"
                                "[[ide.primary.master.faults]]\n"
                                "kind = \"check\"\nphase = \"completion\"\nopcode = 0x12\nvalue = 0x50\n"},
                               {"secondary.master", "type = \"cdrw\"\nrevision = \"2.00\""}});

  EXPECT_EQ(find_drives(), 1);

  EXPECT_EQ(found_drive[0].drive_num, 2);
  EXPECT_STREQ((const char *)found_drive[0].firmware_version, "2.00 ");
  EXPECT_NE(m.vector(0x76), m.bios_vector(0x76));
}

// What the revision field holds for each reply length: the space preset at
// index 4 shows through where the reply stops short of it, a zero byte in
// the reply ends the string.
struct RevisionCase {
  const char *name;
  int length;
  const char *tail;  // reply bytes from 36 on
  uint8_t version[12];
};

void PrintTo(const RevisionCase &c, std::ostream *os) { *os << c.name; }

class FindDrivesRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(FindDrivesRevision, CopiesWhatTheReplyHolds)
{
  const RevisionCase &c = GetParam();
  boot_with({{"primary.master", "type = \"cdrw\"\nrevision = \"WXYZ\"\ninquiry_length = " + std::to_string(c.length) +
                                    "\ninquiry_tail = \"" + c.tail + "\""}});

  ASSERT_EQ(find_drives(), 1);

  EXPECT_EQ(0, memcmp(found_drive[0].firmware_version, c.version, 12))
      << "got \"" << (const char *)found_drive[0].firmware_version << "\"";
  EXPECT_STREQ((const char *)found_drive[0].model_name, "ATAPI   CD-R/RW 52X24   ");
}

INSTANTIATE_TEST_SUITE_P(ReplyLength, FindDrivesRevision,
                         ::testing::Values(RevisionCase{"Longer", 44, "ABCDEFGH", {'W', 'X', 'Y', 'Z', 'A', 'B'}},
                                           RevisionCase{"Full", 38, "AB", {'W', 'X', 'Y', 'Z', 'A', 'B'}},
                                           RevisionCase{"FullWithZeros", 38, "", {'W', 'X', 'Y', 'Z'}},
                                           RevisionCase{"OddLength", 37, "A", {'W', 'X', 'Y', 'Z', 'A'}},
                                           RevisionCase{"Standard", 36, "", {'W', 'X', 'Y', 'Z', ' '}},
                                           RevisionCase{"Three", 35, "", {'W', 'X', 'Y', 0, ' '}},
                                           RevisionCase{"Two", 34, "", {'W', 'X', 0, 0, ' '}},
                                           RevisionCase{"One", 33, "", {'W', 0, 0, 0, ' '}},
                                           RevisionCase{"None", 32, "", {0, 0, 0, 0, ' '}}),
                         [](const ::testing::TestParamInfo<RevisionCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- Firmware page write ---------------------------------------------------------

constexpr uint16_t PAGE_WORDS = 40960 / 2;

TEST(TransferFirmware, PacketCarriesBankNumberAndChecksum)
{
  boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);

  transfer_firmware(0, 0x1234);

  const Packet expected{0x55, 0x00, 0x2B, 'Q', 'E', 'V', 0x00, 0xA0, 0x00, 0x12, 0x34, 0x00};
  EXPECT_EQ(current_com(), expected);
  EXPECT_EQ(cur_io_type, 2);
  EXPECT_EQ(byte_count_save, 40960u);
  std::vector<SentCommand> sent = sent_commands(0x1F0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].packet, expected);
  EXPECT_EQ(sent[0].byte_count, 0xA000);
  EXPECT_EQ(sent[0].data_out_words, PAGE_WORDS);
}

TEST(TransferFirmware, EachPacketCarriesOnlyItsOwnBankAndChecksum)
{
  boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);

  transfer_firmware(0xFF, 0xFFFF);
  transfer_firmware(0x00, 0x0000);

  std::vector<SentCommand> sent = sent_commands(0x1F0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].packet, (Packet{0x55, 0x00, 0x2B, 'Q', 'E', 'V', 0xFF, 0xA0, 0x00, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(sent[1].packet, (Packet{0x55, 0x00, 0x2B, 'Q', 'E', 'V', 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00}));
}

TEST(TransferFirmware, AWholeImageOfSevenPagesIsAccepted)
{
  sim::Machine &m = boot_with({{"primary.master", "type = \"cdrw\""}});
  select_position(0);
  memset(receive_mem, 0, sizeof receive_mem);  // an all-zero image sums to 0

  for (uint8_t bank = 0; bank < 6; bank++) EXPECT_EQ(transfer_firmware(bank, 0), 1) << "bank " << int(bank);
  EXPECT_EQ(transfer_firmware(0xFF, 0), 1);

  std::vector<SentCommand> sent = sent_commands(0x1F0);
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[6].packet[6], 0xFF);
  // The last bank announces and sends the whole buffer too.
  EXPECT_EQ(sent[6].byte_count, 0xA000);
  EXPECT_EQ(sent[6].data_out_words, PAGE_WORDS);
  EXPECT_EQ(m.report().dump().find("\"programmed\"") != std::string::npos, true) << m.report().dump(2);
}

struct FailingPageCase {
  const char *name;
  const char *devices;  // machine file text
  uint8_t sense_key;    // expected high nibble of errorcode (0: none)
};

void PrintTo(const FailingPageCase &c, std::ostream *os) { *os << c.name; }

class TransferFirmwareFailure : public ::testing::TestWithParam<FailingPageCase> {};

TEST_P(TransferFirmwareFailure, GivesZero)
{
  sim::boot(GetParam().devices);
  select_position(0);
  memset(receive_mem, 0, sizeof receive_mem);

  // A checksum that the all-zero bank cannot have.
  EXPECT_EQ(transfer_firmware(0, 0x0001), 0);
  EXPECT_EQ(errorcode & 0xF0, GetParam().sense_key);
}

INSTANTIATE_TEST_SUITE_P(
    Failure, TransferFirmwareFailure,
    ::testing::Values(FailingPageCase{"NoDrive", "", 0x00},
                      FailingPageCase{"ChecksumRefused", "[ide.primary.master]\ntype = \"cdrw\"\n", 0x20}),
    [](const ::testing::TestParamInfo<FailingPageCase> &info) { return std::string(info.param.name); });

}  // namespace
