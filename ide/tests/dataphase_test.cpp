// Whole commands through send_atapi_cmd against a scripted drive: data-in
// and data-out phases block by block, the completion check and errorcode,
// and drives that offer or ask for more than the buffer holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/console.h"
#include "ide/ide.h"
#include "ide/tests/fixture.h"
#include "platform/platform.h"

using namespace ide_test;

namespace {

constexpr uint8_t FILL = 0xEE;
constexpr uint8_t UNTOUCHED_ERROR = 0x77;
const uint8_t NO_DATA_PACKET[12] = {0x00};

// Loads a command and fills receive_mem with a marker, so that every byte a
// phase stores (or fails to store) shows.
void prepare(uint16_t io_type, uint32_t count)
{
  memcpy(com, NO_DATA_PACKET, sizeof com);
  cur_io_type = io_type;
  byte_count_save = count;
  memset(receive_mem, FILL, sizeof receive_mem);
  errorcode = UNTOUCHED_ERROR;
}

// The drive's bytes for blocks of the given sizes, one stream.
std::vector<std::vector<uint8_t>> blocks_of(const std::vector<size_t> &sizes)
{
  std::vector<std::vector<uint8_t>> out;
  uint8_t seed = 0x11;
  for (size_t n : sizes) {
    out.push_back(pattern(n, seed));
    seed = (uint8_t)(seed + 0x35);
  }
  return out;
}

// ---- Data in -----------------------------------------------------------------

struct DataInCase {
  const char *what;
  uint32_t expected;
  std::vector<size_t> blocks;
  uint32_t count_after;
};

void PrintTo(const DataInCase &c, std::ostream *os) { *os << c.what; }

class DataIn : public ::testing::TestWithParam<DataInCase> {};

// Every block lands in receive_mem back to back, the odd block's last byte
// included, and nothing beyond what the drive counted is stored.
TEST_P(DataIn, StoresTheBlocksAndTalliesThem)
{
  const DataInCase &c = GetParam();
  Rig rig;
  auto blocks = blocks_of(c.blocks);
  rig.drive.steps = {packet_request()};
  std::vector<uint8_t> stream;
  uint32_t words = 0;
  for (const auto &b : blocks) {
    rig.drive.steps.push_back(data_in_block(b));
    stream.insert(stream.end(), b.begin(), b.end());
    words += (uint32_t)(b.size() + 1) / 2;
  }
  rig.drive.steps.push_back(completion());
  prepare(1, c.expected);
  size_t from = rig.m.trace().size();

  ASSERT_EQ(send_atapi_cmd(), 1);
  EXPECT_EQ(byte_count_save, c.count_after);
  // Each block's size is read high byte first.
  std::vector<sim::PortAccess> size_reads;
  for (const sim::PortAccess &a : accesses(from, 0x1F4, 0x1F5))
    if (!a.write) size_reads.push_back(a);
  ASSERT_EQ(size_reads.size(), 2 * blocks.size());
  for (size_t i = 0; i < size_reads.size(); i++) EXPECT_EQ(size_reads[i].port, i % 2 ? 0x1F4 : 0x1F5) << i;
  EXPECT_EQ(rig.drive.data_reads, words);
  EXPECT_EQ(rig.drive.entered, rig.drive.steps.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), receive_mem));
  if (stream.size() < RECEIVE_MEM_SIZE) {
    EXPECT_EQ(receive_mem[stream.size()], FILL);
  }
  EXPECT_EQ(errorcode, UNTOUCHED_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Blocks, DataIn,
                         ::testing::Values(DataInCase{"one block", 38, {38}, 38},
                                           DataInCase{"fewer bytes than expected", 38, {36}, 36},
                                           DataInCase{"more bytes than expected", 38, {40}, 38},
                                           DataInCase{"odd block", 38, {37}, 37},
                                           DataInCase{"odd block then more", 64, {37, 20}, 57},
                                           DataInCase{"several blocks", 100, {40, 40, 20}, 100},
                                           DataInCase{"first interrupt without DRQ", 38, {}, 0},
                                           DataInCase{"the whole buffer", 40960, {0x8000, 0x1FFF, 1}, 40960}),
                         [](const auto &info) {
                           std::string name = info.param.what;
                           for (char &ch : name)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return name;
                         });

// A data-in phase the drive breaks off, or whose blocks would run past the
// buffer, fails without touching errorcode or byte_count_save, and without
// reading the block that does not fit.
TEST(DataInFailure, EndsTheCommandAtOnce)
{
  struct Case {
    const char *what;
    uint32_t expected;
    std::vector<size_t> blocks;
    uint8_t bad_status;  // status of the last block (0: as normal)
    uint8_t bad_reason;  // its reason (0xFF: as normal)
    bool irq;            // its interrupt
    uint32_t reads;      // data words read in all
  };
  const Case cases[] = {
      {"wrong reason", 38, {38}, 0, 0x00, true, 0},
      {"CHECK with DRQ", 38, {38}, 0x59, 0xFF, true, 0},
      {"no interrupt for the block", 38, {38}, 0, 0xFF, false, 0},
      {"one block larger than the buffer", 40960, {0xFFFE}, 0, 0xFF, true, 0},
      {"blocks adding up past the buffer", 40960, {0x8000, 0x8000}, 0, 0xFF, true, 0x4000},
      {"odd block reaching past the end", 40960, {40959, 3}, 0, 0xFF, true, 20480},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.drive.steps = {packet_request()};
    for (const auto &b : blocks_of(c.blocks)) rig.drive.steps.push_back(data_in_block(b));
    Step &last = rig.drive.steps.back();
    if (c.bad_status) last.status = c.bad_status;
    if (c.bad_reason != 0xFF) last.reason = c.bad_reason;
    last.irq = c.irq;
    rig.drive.steps.push_back(completion());
    prepare(1, c.expected);

    EXPECT_EQ(send_atapi_cmd(), 0) << c.what;
    EXPECT_EQ(rig.drive.data_reads, c.reads) << c.what;
    EXPECT_EQ(byte_count_save, c.expected) << c.what;
    EXPECT_EQ(errorcode, UNTOUCHED_ERROR) << c.what;
  }
}

// ---- Data out ----------------------------------------------------------------

// The page write as the drive asks for it: each block's words from
// receive_mem in order, low byte first, then the completion.
TEST(DataOut, SendsTheBufferInTheBlocksTheDriveAsksFor)
{
  const std::vector<std::vector<uint16_t>> splits = {{0xA000}, {0x8000, 0x2000}, {0x1000, 0x7000, 0x2000}};
  for (const auto &split : splits) {
    Rig rig;
    rig.drive.steps = {packet_request()};
    for (uint16_t size : split) rig.drive.steps.push_back(data_out_block(size));
    rig.drive.steps.push_back(completion());
    prepare(2, 40960);
    for (uint32_t i = 0; i < RECEIVE_MEM_SIZE; i++) receive_mem[i] = (uint8_t)(i * 13 + (i >> 9));
    plat::printf("downloading firmware");
    ShowStatics(1);

    ASSERT_EQ(send_atapi_cmd(), 1) << split.size();
    ASSERT_EQ(rig.drive.written.size(), 6u + 20480u);
    for (uint32_t w = 0; w < 20480; w++)
      ASSERT_EQ(rig.drive.written[6 + w], receive_mem[2 * w] | receive_mem[2 * w + 1] << 8) << w;
    EXPECT_EQ(byte_count_save, 40960u);
    EXPECT_EQ(errorcode, UNTOUCHED_ERROR);
  }
}

// A drive that asks for an odd number of bytes gets (size + 1) / 2 words;
// the last one carries the last byte in its low half and 0 in its high half.
TEST(DataOut, OddBlocksEndWithAHalfWord)
{
  struct Case {
    uint32_t count;
    std::vector<uint16_t> blocks;
  };
  const Case cases[] = {{41, {20, 21}}, {1, {1}}, {40959, {0x8000, 0x1FFF}}, {7, {3, 4}}};
  for (const Case &c : cases) {
    Rig rig;
    rig.drive.steps = {packet_request()};
    for (uint16_t size : c.blocks) rig.drive.steps.push_back(data_out_block(size));
    rig.drive.steps.push_back(completion());
    prepare(2, c.count);
    for (uint32_t i = 0; i < RECEIVE_MEM_SIZE; i++) receive_mem[i] = (uint8_t)(i * 13 + 1);
    ShowStatics(1);

    ASSERT_EQ(send_atapi_cmd(), 1) << c.count;
    std::vector<uint16_t> want;
    uint32_t pos = 0;
    for (uint16_t size : c.blocks) {
      for (uint32_t b = 0; b < size; b += 2) {
        uint16_t hi = b + 1 < size ? receive_mem[pos + b + 1] : 0;
        want.push_back((uint16_t)(receive_mem[pos + b] | hi << 8));
      }
      pos += size;
    }
    std::vector<uint16_t> got(rig.drive.written.begin() + 6, rig.drive.written.end());
    EXPECT_EQ(got, want) << c.count;
  }
}

// Before the first block the drive gets one try of 0.1 s.
TEST(DataOut, LateFirstRequestFailsAfterOneTry)
{
  Rig rig;
  Step first = data_out_block(0xA000);
  first.delay = 300 * sim::MILLI;
  rig.drive.steps = {packet_request(), first, completion()};
  prepare(2, 40960);
  EXPECT_EQ(send_atapi_cmd(), 0);
  EXPECT_EQ(last_wait_ticks(0.1f), 3u);
  EXPECT_EQ(rig.drive.written.size(), 6u);
}

// After a block the drive gets up to 500 tries of 0.1 s.  A block or
// completion shown without an interrupt is taken by the next try, which
// finds the drive past its busy phase.  A drive that stays busy through all
// 500 tries gets its status read all the same: DRQ clear leads to the
// completion check, which fails.  With nothing left to send the spinner
// turns on every try.
TEST(DataOut, UnansweredTries)
{
  struct Case {
    const char *what;
    bool second_block;
    bool busy;
    int result;
    uint32_t min_ticks, max_ticks;
  };
  const Case cases[] = {
      {"completion without interrupt", false, false, 1, 3, 7},
      {"block without interrupt", true, false, 1, 3, 7},
      {"busy through every try", false, true, 0, 1500, 1502},
  };
  for (const Case &c : cases) {
    Rig rig;
    Step silent = c.second_block ? data_out_block(0x2000) : completion();
    silent.irq = false;
    if (c.busy) silent.status = 0x80;
    rig.drive.steps = {packet_request(), data_out_block(c.second_block ? 0x8000 : 0xA000), silent};
    if (c.second_block) rig.drive.steps.push_back(completion());
    prepare(2, 40960);
    plat::printf("upgrading firmware");
    ShowStatics(1);

    run_until_tick(3);
    EXPECT_EQ(send_atapi_cmd(), c.result) << c.what;
    uint32_t ticks = last_wait_tick() - 3;
    EXPECT_GE(ticks, c.min_ticks) << c.what;
    EXPECT_LE(ticks, c.max_ticks) << c.what;
    EXPECT_EQ(rig.drive.written.size(), 6u + 20480u) << c.what;
    if (c.busy) {
      EXPECT_EQ(nextstep, (1 + 500) % 4) << c.what;
    }
  }
}

// The spinner turns on a try only while the remaining count is a multiple
// of 500: never while 40,960 bytes remain, on every try once none remain.
TEST(DataOut, SpinnerTurnsWhileWaitingForTheCompletion)
{
  Rig rig;
  Step first = data_out_block(0xA000);
  first.delay = 50 * sim::MILLI;  // answered within the single try
  Step done = completion();
  done.delay = 250 * sim::MILLI;  // answered on the second try
  rig.drive.steps = {packet_request(), first, done};
  prepare(2, 40960);
  plat::printf("label");
  ShowStatics(1);
  EXPECT_EQ(send_atapi_cmd(), 1);
  EXPECT_EQ(nextstep, (1 + 2) % 4);
}

TEST(DataOutFailure, EndsTheCommandAtOnce)
{
  struct Case {
    const char *what;
    uint32_t count;
    std::vector<uint16_t> blocks;
    uint8_t bad_status;
    uint8_t bad_reason;
    size_t data_words;  // data words written in all
  };
  const Case cases[] = {
      {"wrong reason", 40960, {0xA000}, 0, 0x02, 0},
      {"CHECK with DRQ", 40960, {0xA000}, 0x59, 0xFF, 0},
      {"block beyond the remaining count", 100, {200}, 0, 0xFF, 0},
      {"second block beyond the remaining count", 100, {60, 60}, 0, 0xFF, 30},
      {"count beyond the buffer", 50000, {0xA000, 0x2000}, 0, 0xFF, 20480},
      {"request for nothing", 40960, {0}, 0, 0xFF, 0},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.drive.steps = {packet_request()};
    for (uint16_t size : c.blocks) rig.drive.steps.push_back(data_out_block(size));
    Step &last = rig.drive.steps.back();
    if (c.bad_status) last.status = c.bad_status;
    if (c.bad_reason != 0xFF) last.reason = c.bad_reason;
    rig.drive.steps.push_back(completion());
    prepare(2, c.count);
    ShowStatics(1);

    EXPECT_EQ(send_atapi_cmd(), 0) << c.what;
    EXPECT_EQ(rig.drive.written.size(), 6u + c.data_words) << c.what;
    EXPECT_EQ(errorcode, UNTOUCHED_ERROR) << c.what;
  }
}

// ---- Completion ----------------------------------------------------------------

// Success needs reason 3 and CHECK clear; any other completion saves the
// error register in errorcode.
TEST(Completion, CheckAndReason)
{
  struct Case {
    uint8_t status;
    uint8_t reason;
    uint8_t error;
    int result;
    uint8_t errorcode_after;
  };
  const Case cases[] = {
      {0x50, 0x03, 0x50, 1, UNTOUCHED_ERROR},
      {0x51, 0x03, 0x50, 0, 0x50},
      {0x41, 0x03, 0x24, 0, 0x24},
      {0x50, 0x02, 0x30, 0, 0x30},
      {0x50, 0x07, 0x00, 0, 0x00},
  };
  for (uint16_t io : {0, 1}) {
    for (const Case &c : cases) {
      Rig rig;
      rig.drive.error = c.error;
      rig.drive.steps = {packet_request(), completion(c.status, c.reason)};
      prepare(io, 38);
      EXPECT_EQ(send_atapi_cmd(), c.result) << std::hex << (int)c.status << " " << (int)c.reason;
      EXPECT_EQ(errorcode, c.errorcode_after) << std::hex << (int)c.status << " " << (int)c.reason;
    }
  }
}

TEST(Completion, ErrorcodeSurvivesALaterSuccess)
{
  Rig rig;
  rig.drive.error = 0x50;
  rig.drive.steps = {packet_request(), completion(0x51, 0x03)};
  prepare(0, 0);
  errorcode = 0;
  ASSERT_EQ(send_atapi_cmd(), 0);
  ASSERT_EQ(errorcode, 0x50);

  rig.drive.error = 0x00;
  rig.drive.steps = {packet_request(), completion()};
  EXPECT_EQ(send_atapi_cmd(), 1);
  EXPECT_EQ(errorcode, 0x50);
}

// Once the drive is known to be there, a completion that comes while the
// drive still shows BSY past the 5 s deadline is waited for, up to 31 s; an
// undetected drive gets its 5 s only.
TEST(Completion, BusyDriveIsGivenUpToItsHardLimit)
{
  struct Case {
    uint8_t known;
    double busy_seconds;
    int result;
    double min_s, max_s;
  };
  const Case cases[] = {
      {1, 12.0, 1, 12.0, 12.1},
      {0, 12.0, 0, 5.0, 5.2},
      {1, 40.0, 0, 31.0, 31.2},
  };
  for (const Case &c : cases) {
    Rig rig;
    Step done = completion();
    done.delay = (sim::Nanos)(c.busy_seconds * 1e9);
    rig.drive.steps = {packet_request(), done};
    prepare(0, 0);
    wait_while_busy = c.known;
    sim::Nanos start = rig.m.now();
    EXPECT_EQ(send_atapi_cmd(), c.result) << c.busy_seconds << " s, known " << (int)c.known;
    double lasted = double(rig.m.now() - start) / 1e9;
    EXPECT_GE(lasted, c.min_s) << c.busy_seconds;
    EXPECT_LE(lasted, c.max_s) << c.busy_seconds;
    wait_while_busy = 0;
  }
}

TEST(Completion, NoInterruptFailsAfterFiveSeconds)
{
  Rig rig;
  Step done = completion();
  done.irq = false;
  rig.drive.steps = {packet_request(), done};
  prepare(0, 0);
  run_until_tick(3);
  EXPECT_EQ(send_atapi_cmd(), 0);
  EXPECT_EQ(last_wait_ticks(5.0f), 92u);
  EXPECT_EQ(errorcode, UNTOUCHED_ERROR);
}

// An unknown direction is reported once the packet is already delivered.
TEST(Completion, UnknownDirection)
{
  Rig rig;
  rig.drive.steps = {packet_request(), completion()};
  prepare(3, 0);
  plat::gotoxy(1, 10);
  EXPECT_EQ(send_atapi_cmd(), 0);
  EXPECT_EQ(rig.drive.written.size(), 6u);
  EXPECT_EQ(rig.m.screen_line(10).substr(0, 21), "Error in Configure !!");
  EXPECT_EQ(plat::wherey(), 11);
  EXPECT_EQ(errorcode, UNTOUCHED_ERROR);
}

}  // namespace
