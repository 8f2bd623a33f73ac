// The bank locator and the checksum, run on the simulated PC's DOS files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "tests/kit/kit.h"
#include "tests/kit/texts.h"
#include "tools/fwpack/payload.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Header offsets from the first trailer byte, as the payload region lays
// them out.
constexpr uint32_t REGION_HEADER[BANK_COUNT] = {9, 41009, 81999, 122989, 163979, 204969, 245959};

const char TEXT[] = "QEV CD-ROM UPGRADE";

// Pseudo-random bytes: file contents that hold no header by chance.
Bytes noise(size_t size, uint32_t seed = 7) { return kit::noise(size, seed); }

// Writes the header text at `at`, followed by `next`.
void put_text(Bytes &file, size_t at, uint8_t next = 0)
{
  std::copy(TEXT, TEXT + HEADER_TEXT_LEN, file.begin() + (ptrdiff_t)at);
  file[at + HEADER_TEXT_LEN] = next;
}

Bytes test_image()
{
  fwpack::Recipe r;
  r.seed = 99;
  return fwpack::generate(r);
}

class Locator : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sim::boot_default();
    path_ =
        ::testing::TempDir() + "locator_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".exe";
  }
  void TearDown() override
  {
    if (open_) plat::close(rfd);
    open_ = false;
    std::remove(path_.c_str());
  }

  // Opens `file` as the program's own executable and runs the locator.
  void locate(const Bytes &file)
  {
    file_ = file;
    std::ofstream(path_, std::ios::binary).write((const char *)file.data(), (std::streamsize)file.size());
    rfd = plat::open(path_.c_str(), plat::O_RDONLY | plat::O_BINARY);
    ASSERT_NE(rfd, -1);
    open_ = true;
    filesize = (uint32_t)plat::filelength(rfd);
    FindEntryPoint();
  }

  // The file position is right after the last chunk read.
  void expect_position_after_chunks(uint32_t chunks)
  {
    EXPECT_EQ(totalbytesread, chunks * CHUNK_SIZE);
    EXPECT_EQ(location, chunks * CHUNK_SIZE);
    uint8_t next[16] = {};
    int got = plat::read(rfd, next, sizeof next);
    size_t at = (size_t)chunks * CHUNK_SIZE;
    size_t left = at < file_.size() ? std::min<size_t>(sizeof next, file_.size() - at) : 0;
    ASSERT_EQ(got, (int)left);
    for (size_t i = 0; i < left; i++) EXPECT_EQ(next[i], file_[at + i]) << "byte " << at + i;
  }

  std::string path_;
  Bytes file_;
  bool open_ = false;
};

// The payload region with Header1 at several places in its chunk, with more
// program in front and more file after: all seven headers found, one per
// chunk, and nothing read after the chunk that holds Header7.
TEST_F(Locator, FindsTheRegionWhereverHeader1StartsUpTo40751IntoItsChunk)
{
  const Bytes image = test_image();
  const Bytes region = fwpack::build_region(image, "1.10 ");
  struct Case {
    uint32_t chunk, into;
  };
  for (Case c : {Case{0, 9}, Case{0, 40751}, Case{1, 0}, Case{2, 5}, Case{1, 20000}, Case{3, 40700}}) {
    SCOPED_TRACE("Header1 in chunk " + std::to_string(c.chunk) + " at " + std::to_string(c.into));
    TearDown();
    SetUp();
    uint32_t header1 = c.chunk * CHUNK_SIZE + c.into;
    uint32_t start = header1 - TRAILER_SIZE;
    Bytes file = noise(start);
    file.insert(file.end(), region.begin(), region.end());
    Bytes tail = noise(3 * CHUNK_SIZE, 3);
    file.insert(file.end(), tail.begin(), tail.end());
    locate(file);

    EXPECT_EQ(total_bank_no, BANK_COUNT);
    EXPECT_EQ(AGID_ptr, start);
    for (int k = 0; k < BANK_COUNT; k++)
      EXPECT_EQ(data_address[k], start + REGION_HEADER[k] + HEADER_SIZE) << "bank " << k;
    expect_position_after_chunks(c.chunk + BANK_COUNT);
  }
}

// One byte further and Header7's pattern crosses into the next chunk: it is
// not found there, and the next chunk does not hold it whole either.
TEST_F(Locator, HeaderAcrossAChunkBoundaryIsNotFound)
{
  const Bytes region = fwpack::build_region(test_image(), "1.10 ");
  uint32_t start = 40752 - TRAILER_SIZE;
  Bytes file = noise(start);
  file.insert(file.end(), region.begin(), region.end());
  Bytes tail = noise(CHUNK_SIZE, 3);
  file.insert(file.end(), tail.begin(), tail.end());
  // Header7's text starts 40,942 into chunk 6: its pattern ends one byte
  // past the chunk.
  ASSERT_EQ((start + REGION_HEADER[6]) % CHUNK_SIZE, 40942u);
  locate(file);

  EXPECT_EQ(total_bank_no, 6);
  for (int k = 0; k < 6; k++) EXPECT_EQ(data_address[k], start + REGION_HEADER[k] + HEADER_SIZE);
  EXPECT_EQ(data_address[6], 0u);
  // Fewer than seven headers: the scan runs to the end of the file.
  uint32_t chunks = (uint32_t)((file.size() + CHUNK_SIZE - 1) / CHUNK_SIZE);
  expect_position_after_chunks(chunks);
}

// Crafted headers: what counts as one and which one a chunk yields.
TEST_F(Locator, TakesTheFirstWholeHeaderOfEachChunk)
{
  Bytes file = noise(3 * CHUNK_SIZE);
  put_text(file, 100, 'X');             // text followed by a non-zero byte: no header
  put_text(file, 500);                  // chunk 0: taken
  put_text(file, 900);                  // chunk 0: a second one is never examined
  put_text(file, CHUNK_SIZE + 30);      // chunk 1: taken
  put_text(file, 2 * CHUNK_SIZE - 10);  // crosses into chunk 2: not found
  locate(file);

  EXPECT_EQ(total_bank_no, 2);
  EXPECT_EQ(AGID_ptr, 500u - TRAILER_SIZE);
  EXPECT_EQ(data_address[0], 500u + HEADER_SIZE);
  EXPECT_EQ(data_address[1], CHUNK_SIZE + 30 + HEADER_SIZE);
  for (int k = 2; k < BANK_COUNT; k++) EXPECT_EQ(data_address[k], 0u);
  expect_position_after_chunks(3);
}

// A copy of the header pattern in front of Header1, in the same chunk, is
// taken for Header1: the trailer position and bank 0 follow from the copy,
// the other banks from the payload.
TEST_F(Locator, CopyOfThePatternInFrontOfHeader1TakesItsPlace)
{
  const Bytes region = fwpack::build_region(test_image(), "1.10 ");
  uint32_t start = 30000;
  Bytes file = noise(start);
  put_text(file, 1000);
  file.insert(file.end(), region.begin(), region.end());
  locate(file);

  EXPECT_EQ(total_bank_no, BANK_COUNT);
  EXPECT_EQ(AGID_ptr, 1000u - TRAILER_SIZE);
  EXPECT_EQ(data_address[0], 1000u + HEADER_SIZE);
  for (int k = 1; k < BANK_COUNT; k++) EXPECT_EQ(data_address[k], start + REGION_HEADER[k] + HEADER_SIZE);
}

// Only the bytes a short last read delivered are examined, even when the
// buffer still holds the zero of an earlier chunk right after them.
TEST_F(Locator, ShortLastChunkExaminesOnlyTheDeliveredBytes)
{
  struct Case {
    uint32_t text_at;
    int found;
  };
  for (Case c : {Case{81, 1}, Case{82, 0}}) {
    SCOPED_TRACE("text at " + std::to_string(c.text_at) + " of a 100-byte last chunk");
    TearDown();
    SetUp();
    Bytes file = noise(CHUNK_SIZE + 100);
    file[100] = 0;  // stays in receive_mem after chunk 0, just past the delivered bytes
    std::copy(TEXT, TEXT + HEADER_TEXT_LEN, file.begin() + CHUNK_SIZE + c.text_at);
    if (c.text_at + HEADER_PATTERN_LEN <= 100) file[CHUNK_SIZE + c.text_at + HEADER_TEXT_LEN] = 0;
    locate(file);

    EXPECT_EQ(total_bank_no, c.found);
    EXPECT_EQ(data_address[0], c.found ? CHUNK_SIZE + c.text_at + HEADER_SIZE : 0u);
  }
}

// A file of whole chunks: the scan ends after the last one without another
// read, so no read failure is reported.
TEST_F(Locator, FileOfWholeChunksEndsWithoutAnEmptyRead)
{
  Bytes file = noise(2 * CHUNK_SIZE);
  locate(file);

  EXPECT_EQ(total_bank_no, 0);
  EXPECT_EQ(AGID_ptr, 0u);
  for (int k = 0; k < BANK_COUNT; k++) EXPECT_EQ(data_address[k], 0u);
  expect_position_after_chunks(2);
  EXPECT_EQ(sim::machine().screen_text().find(kit::text::READ_FILE_ERROR), std::string::npos);
}

// The locator starts from clean results when it runs again.
TEST_F(Locator, ClearsEarlierResults)
{
  for (int k = 0; k < BANK_COUNT; k++) data_address[k] = 12345;
  total_bank_no = 5;
  Bytes file = noise(CHUNK_SIZE + 10);
  put_text(file, 20);
  locate(file);

  EXPECT_EQ(total_bank_no, 1);
  EXPECT_EQ(data_address[0], 20u + HEADER_SIZE);
  for (int k = 1; k < BANK_COUNT; k++) EXPECT_EQ(data_address[k], 0u);
}

// An empty file: the first read delivers nothing, which ends the program
// with the message and status 255.
TEST(EmptyFile, ReadFailureEndsTheProgramWithStatus255)
{
  const std::string path = ::testing::TempDir() + "locator_empty.exe";
  std::ofstream(path, std::ios::binary).close();
  EXPECT_EXIT(
      {
        sim::boot_default().set_console_output(stderr, sim::ConsoleMode::TRANSCRIPT);
        rfd = plat::open(path.c_str(), plat::O_RDONLY | plat::O_BINARY);
        filesize = (uint32_t)plat::filelength(rfd);
        FindEntryPoint();
      },
      ::testing::ExitedWithCode(255), kit::text::READ_FILE_ERROR);
  std::remove(path.c_str());
}

// The same through the whole program, whose detection has hooked the IDE
// vectors by the time the locator runs: they and the masks are put back.
TEST(EmptyFile, TheProgramPutsTheInterruptsBackBeforeItEnds)
{
  std::string path = ::testing::TempDir() + "locator_empty_program.exe";
  std::ofstream(path, std::ios::binary).close();
  sim::Machine &m = sim::boot("[ide.primary.master]\ntype = \"cdrw\"\nrevision = \"1.20\"\n");
  const uint8_t master = m.pic_mask(0), slave = m.pic_mask(1);
  char *argv[] = {path.data(), nullptr};
  EXPECT_EQ(sim::run_main(1, argv), 255);
  EXPECT_NE(m.screen_text().find(kit::text::READ_FILE_ERROR), std::string::npos) << m.screen_text();
  EXPECT_EQ(m.pic_mask(0), master);
  EXPECT_EQ(m.pic_mask(1), slave);
  EXPECT_EQ(m.vector(0x76), m.bios_vector(0x76));
  EXPECT_EQ(m.vector(0x77), m.bios_vector(0x77));
  std::remove(path.c_str());
}

// The program as built: the locator finds the payload fwpack attached, and
// the trailer and banks read back from those offsets are the carried image's.
TEST(BuiltProgram, LocatorFindsTheCarriedPayload)
{
  const char *bin = std::getenv("CDRWFLASH_BIN");
  ASSERT_NE(bin, nullptr);
  sim::boot_default();
  rfd = plat::open(bin, plat::O_RDONLY | plat::O_BINARY);
  ASSERT_NE(rfd, -1) << bin;
  filesize = (uint32_t)plat::filelength(rfd);
  FindEntryPoint();
  ASSERT_EQ(total_bank_no, BANK_COUNT);

  Bytes image = fwpack::read_file(CARRIED_IMAGE);
  ASSERT_EQ(image.size(), IMAGE_SIZE);
  uint16_t sum = 0;
  for (int k = 0; k < BANK_COUNT; k++) {
    uint32_t size = k == BANK_COUNT - 1 ? LAST_BANK_SIZE : BANK_SIZE;
    ASSERT_EQ(plat::lseek(rfd, (int32_t)data_address[k], plat::SEEK_SET), (int32_t)data_address[k]);
    ASSERT_EQ(plat::read(rfd, receive_mem, size), (int)size);
    EXPECT_EQ(0, memcmp(receive_mem, image.data() + k * BANK_SIZE, size)) << "bank " << k;
    sum = cal_checksum(receive_mem, (uint16_t)size, sum);
  }

  plat::lseek(rfd, (int32_t)AGID_ptr, plat::SEEK_SET);
  uint8_t trailer[TRAILER_SIZE];
  ASSERT_EQ(plat::read(rfd, trailer, TRAILER_SIZE), (int)TRAILER_SIZE);
  EXPECT_EQ(std::string((const char *)trailer, CHKSUM_DIGITS), fwpack::hex4(sum));
  EXPECT_EQ(std::string((const char *)trailer + CHKSUM_DIGITS, AGID_CHARS), CARRIED_PATTERN);
  plat::close(rfd);
}

TEST(Checksum, AddsBytesModulo65536)
{
  const Bytes ff(BANK_SIZE, 0xFF);
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t one[] = {0x01};
  struct Case {
    const uint8_t *mem;
    uint16_t size;
    uint16_t start;
    uint16_t sum;
  };
  for (Case c : {Case{abc, 3, 0, 0x0126}, Case{abc, 0, 0x1234, 0x1234}, Case{one, 1, 0xFFFF, 0x0000},
                 Case{ff.data(), (uint16_t)BANK_SIZE, 0, (uint16_t)(BANK_SIZE * 0xFF)}})
    EXPECT_EQ(cal_checksum(c.mem, c.size, c.start), c.sum) << "size " << c.size << " from " << c.start;
}

}  // namespace
