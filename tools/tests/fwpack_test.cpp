// fwpack: the payload region, attaching and verifying, external images, the
// default image recipe, and the command line's errors.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kit/kit.h"
#include "tools/fwpack/payload.h"

namespace {

namespace fs = std::filesystem;
using fwpack::Bytes;
using fwpack::Error;

// Checks the payload functions directly and then the fwpack command built on them. The direct
// tests build a region or an attached file, damage it in one place and expect an Error whose
// message names the fault; noise stands for the program, since only offsets and headers matter.
// The Cli tests run the binary in a folder of their own and look at its status, messages and the
// files it leaves, and the last test checks the images and the program the build made. The header
// text is spelled out here and not taken from HEADER_TEXT, so a change to that constant fails the
// layout test.
const std::string TEXT = "QEV CD-ROM UPGRADE";

Bytes image_with_seed(uint32_t seed)
{
  fwpack::Recipe r;
  r.seed = seed;
  return fwpack::generate(r);
}

Bytes noise(size_t size, uint32_t seed = 5) { return kit::noise(size, seed); }

// Passes the length explicitly, so zero bytes stay in the string and header padding can be
// compared. The caller must keep at + n within the data.
std::string text_at(const Bytes &b, size_t at, size_t n) { return std::string((const char *)b.data() + at, n); }

// ---- The region and its placement ---------------------------------------------

TEST(Region, HoldsTrailerHeadersBanksAndZeroAreasAtTheirOffsets)
{
  const Bytes image = fwpack::generate({});  // its checksum has letter digits
  const Bytes region = fwpack::build_region(image, "1.10 ");
  ASSERT_EQ(region.size(), 262373u);

  std::string digits = fwpack::hex4(fwpack::checksum(image));
  // Makes sure the digits contain a letter, since otherwise the comparison below would say nothing
  // about upper and lower case.
  ASSERT_NE(digits.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(text_at(region, 0, 9), digits + "1.10 ");

  // The trailer takes 9 bytes. Bank 0 has a 30-byte header and 40,960 data bytes, which end at
  // 40,999, and ten zero bytes follow, so the second header is at 41,009. From there each header
  // is 40,990 bytes after the one before. The last bank ends at 245,959 + 30 + 16,384 = 262,373,
  // the size of the region.
  const uint32_t header[7] = {9, 41009, 81999, 122989, 163979, 204969, 245959};
  for (int k = 0; k < 7; k++) {
    SCOPED_TRACE("bank " + std::to_string(k));
    EXPECT_EQ(text_at(region, header[k], 30), TEXT + std::string(12, '\0'));
    // Six banks of 40,960 bytes leave 16,384 of the image's 262,144 for the last one.
    uint32_t size = k == 6 ? 16384 : 40960;
    EXPECT_TRUE(
        std::equal(image.begin() + k * 40960, image.begin() + k * 40960 + size, region.begin() + header[k] + 30));
  }
  // AGID_AREA, CHKSUM_AREA and the alignment byte.
  EXPECT_EQ(text_at(region, 40999, 10), std::string(10, '\0'));
}

// The limit follows from the last header. It lies 245,950 bytes after Header1, which is six chunks
// and 190 bytes, so with Header1 at 40,751 it starts 40,941 bytes into its chunk, and its 18 text
// bytes and the zero after them end exactly at the chunk's end. One byte later it would be split
// between two chunk reads.
TEST(Attach, PadsSoHeader1StartsAtMost40751IntoItsChunk)
{
  const Bytes image = image_with_seed(1);
  struct Case {
    size_t exe;
    // The expected padding. A program of 40,743 bytes would put Header1 at 40,752, so 208 zero
    // bytes move it to 40,960; one of 40,951 bytes puts it there without any.
    uint32_t pad;
  };
  // Header1 lands at exe + 9: 40,751 into chunk 0 needs no padding, 40,752
  // goes to the start of chunk 1, and so does a program that ends there.
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{40742, 0}, Case{40743, 208}, Case{40950, 1}, Case{40951, 0},
                 Case{123456, 0}, Case{3 * 40960 - 10, 1}}) {
    SCOPED_TRACE("program of " + std::to_string(c.exe) + " bytes");
    Bytes exe = noise(c.exe);
    uint64_t start = 0;
    Bytes file = fwpack::attach(exe, image, "1.10 ", &start);
    EXPECT_EQ(start, c.exe + c.pad);
    EXPECT_LE((start + 9) % 40960, 40751u);
    EXPECT_EQ(file.size(), start + fwpack::REGION_SIZE);
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), file.begin()));
    EXPECT_TRUE(std::all_of(file.begin() + c.exe, file.begin() + start, [](uint8_t b) { return b == 0; }));
    fwpack::Scan s = fwpack::scan(file);
    EXPECT_EQ(s.headers, 7);
    // The locator must arrive at the same trailer offset that attach reported, although it works
    // from the file's bytes alone.
    EXPECT_EQ(s.agid_ptr, start);
  }
}

// What verification refuses, and the message that says what was found where.
TEST(Attach, VerificationNamesTheStrayHeader)
{
  const Bytes image = image_with_seed(2);
  Bytes with_copy = noise(50000);
  std::copy(TEXT.begin(), TEXT.end(), with_copy.begin() + 500);
  // The text counts as a header only with a zero directly after its 18 characters, so the byte at
  // 500 + 18 is set; the noise there could be anything.
  with_copy[518] = 0;
  // Here Header1 is at 1,000 + 9. Attaching once more leaves this older header in front of the new
  // payload, and the scan meets it first.
  Bytes already = fwpack::attach(noise(1000), image, "1.10 ", nullptr);

  struct Case {
    const char *what;
    Bytes exe;
    std::string message;
  };
  std::vector<Case> cases = {
      {"header pattern in the program", with_copy,
       "takes the bank header at file offset 500 (chunk 0, 500 bytes in) as Header1"},
      {"payload attached twice", already, "takes the bank header at file offset 1009"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      fwpack::attach(c.exe, image, "1.10 ", nullptr);
      // ADD_FAILURE records the failure and carries on, so a case that wrongly succeeds does not
      // hide the ones after it.
      ADD_FAILURE() << "attached";
    } catch (const Error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("in front of the payload"), std::string::npos) << e.what();
    }
  }

  // The header text followed by anything but a zero is no header.
  with_copy[518] = 0xFF;
  EXPECT_NO_THROW(fwpack::attach(with_copy, image, "1.10 ", nullptr));
}

TEST(Verify, ChecksAFileOnItsOwn)
{
  // The program is 70,000 bytes and needs no padding, because Header1 falls 29,049 bytes into its
  // chunk. So the trailer starts at 70,000 and the offsets below can count from there.
  const Bytes good = fwpack::attach(noise(70000), image_with_seed(3), "1.20 ", nullptr);
  EXPECT_EQ(fwpack::verify_file(good).headers, 7);

  // The trailer lies outside the banks, so a changed digit leaves their checksum as it was and the
  // two differ.
  Bytes wrong_digit = good;
  wrong_digit[70000 + 3] = wrong_digit[70000 + 3] == '0' ? '1' : '0';
  Bytes not_hex = good;
  not_hex[70000] = 'G';
  Bytes cut = good;
  // Only the last byte of the last bank is missing. All seven headers are still found, so it is
  // the bank's length that must be checked against the file's.
  cut.resize(cut.size() - 1);
  Bytes changed = good;
  // Bank 0 begins 39 bytes after the trailer's start (9 for the trailer, 30 for the header), so
  // this is its byte 100. Flipping the bit moves the sum by 64.
  changed[70000 + 39 + 100] ^= 0x40;

  struct Case {
    const char *what;
    Bytes file;
    std::string message;
  };
  std::vector<Case> cases = {
      {"no payload", noise(100000), "finds 0 of the 7 bank headers"},
      {"empty file", {}, "read of chunk 0 delivers nothing"},
      {"wrong digit", wrong_digit, "differ from the banks' checksum"},
      {"not hex", not_hex, "not four hexadecimal digits"},
      {"bank byte changed", changed, "differ from the banks' checksum"},
      {"last bank cut short", cut, "runs past the end of the file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      fwpack::verify_file(c.file);
      ADD_FAILURE() << "verified";
    } catch (const Error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---- External images and the default recipe -------------------------------------

TEST(External, MakeConsistentChangesOnlyDigitsAndFiller)
{
  struct Case {
    const char *what;
    Bytes image;
  };
  // Random images are joined by the extremes. Filler bytes of 0x00 can only rise and those of 0xFF
  // can only fall, so an adjustment that worked in one direction alone would fail on one of them.
  // The 48 filler bytes can shift the sum by at most 12,240, so the digits have to be chosen to
  // suit.
  std::vector<Case> cases;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) cases.push_back({"random", noise(IMAGE_SIZE, seed)});
  cases.push_back({"all zero", Bytes(IMAGE_SIZE, 0)});
  cases.push_back({"all 0xFF", Bytes(IMAGE_SIZE, 0xFF)});
  Bytes low_filler = noise(IMAGE_SIZE, 9);
  std::fill_n(low_filler.begin() + fwpack::FILLER_OFFSET, fwpack::FILLER_SIZE, 0);
  cases.push_back({"filler all zero", low_filler});

  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes before = c.image;
    fwpack::make_consistent(c.image);
    EXPECT_TRUE(fwpack::is_consistent(c.image));
    EXPECT_EQ(fwpack::hex4(fwpack::checksum(c.image)), text_at(c.image, 0, 4));
    // Starts after the four digits and skips 0x10 to 0x3F, the only other bytes that may change.
    // ASSERT ends the test at the first difference, so a broken function does not report thousands
    // of bytes.
    for (size_t i = 4; i < IMAGE_SIZE; i++) {
      if (i < fwpack::FILLER_OFFSET || i >= fwpack::FILLER_OFFSET + fwpack::FILLER_SIZE) {
        ASSERT_EQ(c.image[i], before[i]) << "byte " << i;
      }
    }
  }
}

TEST(External, DigitsReadAsTheProgramReadsThem)
{
  struct Case {
    const char *digits;
    uint16_t value;
  };
  for (Case c :
       {Case{"E6AA", 0xE6AA}, Case{"e6aa", 0xE6AA}, Case{"0000", 0}, Case{"FfFf", 0xFFFF}, Case{"1234", 0x1234}})
    EXPECT_EQ(fwpack::digits_value((const uint8_t *)c.digits), c.value) << c.digits;

  Bytes image = noise(IMAGE_SIZE, 11);
  fwpack::make_consistent(image);
  // Changing the first digit moves the value it stands for by a multiple of 4,096 but the byte sum
  // by at most 22, so the image can no longer match itself.
  image[0] = image[0] == '0' ? '1' : '0';
  EXPECT_FALSE(fwpack::is_consistent(image));
}

// Fixes the bytes of the default image, so a change to the fill or to the order of its steps is
// noticed even when the result is still consistent.
TEST(Generate, FollowsTheDocumentedRecipe)
{
  const Bytes image = fwpack::generate({});
  EXPECT_EQ(image, fwpack::generate({}));
  EXPECT_EQ(image.size(), IMAGE_SIZE);
  EXPECT_TRUE(fwpack::is_consistent(image));
  EXPECT_EQ(text_at(image, 4, 5), "1.10 ");
  EXPECT_EQ(text_at(image, 0x40, 8), "REV:1.30");
  // Seed 2026: the first fill bytes after the trailer, and the checksum.
  EXPECT_EQ(text_at(image, 0, 4), "E6AA");
  // Bytes 0 to 8 hold the digits and the pattern, so the fill is first visible at byte 9.
  EXPECT_EQ(image[9], 0xF8);
  EXPECT_EQ(image[10], 0x0B);

  fwpack::Recipe other;
  other.seed = 1;
  other.pattern = "    ";
  other.pattern += ' ';
  other.revision = "2.00";
  Bytes second = fwpack::generate(other);
  EXPECT_EQ(text_at(second, 4, 5), "     ");
  EXPECT_EQ(text_at(second, 0x40, 8), "REV:2.00");
  EXPECT_NE(text_at(second, 9, 16), text_at(image, 9, 16));

  // A revision must have exactly four characters; a shorter one is refused, not padded.
  other.revision = "2.0";
  EXPECT_THROW(fwpack::generate(other), Error);
}

// ---- The command line -----------------------------------------------------------

struct Outcome {
  int status;
  std::string out, err;
};

using kit::slurp;

// Gives each test an empty folder named after it. The tests list this folder to find unwanted
// output, so whatever a test puts there must be known to it.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir_ = fs::path(::testing::TempDir()) /
           ("fwpack_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string &name, const Bytes &data, bool executable = false)
  {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
    // Sets the mode to 0750. A newly created file has no execute bits by default, so an output
    // with this mode must have taken it from the program.
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return p;
  }

  Outcome run(const std::vector<std::string> &args)
  {
    std::string cmd = "'" FWPACK_BIN "'";
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    int raw = std::system(cmd.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "out.txt"), slurp(dir_ / "err.txt")};
    // The captured output would otherwise be reported by others as a file the command left behind.
    fs::remove(dir_ / "out.txt");
    fs::remove(dir_ / "err.txt");
    return r;
  }

  // Names in the folder other than the inputs: outputs and leftovers.
  std::vector<std::string> others(const std::vector<std::string> &inputs)
  {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (std::find(inputs.begin(), inputs.end(), n) == inputs.end()) names.push_back(n);
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(Cli, BadInputsFailCleanlyAndLeaveNoOutput)
{
  const Bytes image = image_with_seed(4);
  std::string exe = file("prog", noise(5000), true);
  std::string img = file("fw.img", image);
  std::string small = file("small.img", Bytes(1000, 1));
  // One byte over the size is the smallest file that must be refused as too large.
  std::string large = file("large.img", Bytes(IMAGE_SIZE + 1, 1));
  Bytes stray = noise(5000);
  std::copy(TEXT.begin(), TEXT.end(), stray.begin() + 4000);
  stray[4018] = 0;
  std::string bad_exe = file("stray", stray, true);
  std::string out = (dir_ / "result").string();
  std::string missing = (dir_ / "nothing").string();
  std::string nodir = (dir_ / "no" / "such" / "result").string();
  // Inputs that would be read without end: a FIFO no one writes to, an
  // endless device.
  std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for reading waits until someone opens it for writing, so a command that did not
  // check the file's type first would hang here and not fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string message;
  };
  // Each call is complete but for one fault. The pattern cases use 4, 6 and 0 bytes around the
  // required 5.
  std::vector<Case> cases = {
      {"short image",
       {"attach", "--exe", exe, "--image", small, "-o", out},
       "is 1000 bytes; a firmware image is 262144 bytes"},
      {"long image", {"external", "--image", large, "-o", out}, "larger than 262144 bytes"},
      {"endless image", {"external", "--image", "/dev/zero", "-o", out}, "'/dev/zero': not a regular file"},
      {"FIFO as image", {"attach", "--exe", exe, "--image", fifo, "-o", out}, "not a regular file"},
      {"endless program", {"attach", "--exe", "/dev/zero", "--image", img, "-o", out}, "not a regular file"},
      {"FIFO as program", {"attach", "--exe", fifo, "--image", img, "-o", out}, "not a regular file"},
      {"verify an endless file", {"verify", "/dev/zero"}, "not a regular file"},
      {"verify a FIFO", {"verify", fifo}, "not a regular file"},
      {"short pattern",
       {"attach", "--exe", exe, "--image", img, "--pattern", "1.10", "-o", out},
       "is 4 bytes; it must be 5"},
      {"long pattern", {"external", "--image", img, "--pattern", "1.10 x", "-o", out}, "is 6 bytes; it must be 5"},
      {"pattern of generate", {"generate", "--pattern", "", "-o", out}, "is 0 bytes"},
      {"missing program", {"attach", "--exe", missing, "--image", img, "-o", out}, "cannot read '" + missing + "'"},
      {"missing image", {"external", "--image", missing, "-o", out}, "cannot read"},
      {"folder as image", {"external", "--image", dir_.string(), "-o", out}, "cannot read"},
      {"output folder missing", {"generate", "-o", nodir}, "cannot write '" + nodir + "'"},
      {"output is a folder", {"external", "--image", img, "-o", dir_.string()}, "cannot write"},
      {"header in the program", {"attach", "--exe", bad_exe, "--image", img, "-o", out}, "verification failed"},
      {"verify without payload", {"verify", exe}, "is not firmware: it holds no bank header"},
      {"verify a short image", {"verify", small}, "as an external image it is 1000 bytes, not 262144"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = run(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Neither the result nor a temporary file may exist after a failure. The list names every
    // input made above, so a new input file must be added to it.
    EXPECT_EQ(others({"prog", "fw.img", "small.img", "large.img", "stray", "fifo"}), std::vector<std::string>{});
  }

  Outcome usage = run({"attach", "--image", img});
  EXPECT_NE(usage.status, 0);
}

// The stray header sits at byte 10 with its zero at 28, so attach builds the file and then rejects
// it. The old output survives only if that check comes before anything is written to its place.
TEST_F(Cli, FailedAttachKeepsThePreviousOutput)
{
  Bytes stray = noise(5000);
  std::copy(TEXT.begin(), TEXT.end(), stray.begin() + 10);
  stray[28] = 0;
  std::string bad_exe = file("stray", stray, true);
  std::string img = file("fw.img", image_with_seed(5));
  file("result", Bytes{'o', 'l', 'd'});
  Outcome r = run({"attach", "--exe", bad_exe, "--image", img, "-o", (dir_ / "result").string()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(slurp(dir_ / "result"), "old");
}

TEST_F(Cli, WritesWhatWasAskedFor)
{
  Bytes image = noise(IMAGE_SIZE, 6);
  std::string img = file("fw.img", image);
  std::string exe = file("prog", noise(9000), true);

  // The noise is not consistent with its own digits, and --as-is must still copy it byte for byte.
  ASSERT_EQ(run({"external", "--image", img, "--as-is", "-o", (dir_ / "as_is.img").string()}).status, 0);
  EXPECT_EQ(fwpack::read_file((dir_ / "as_is.img").string()), image);

  // Four spaces are one byte short of a pattern and are refused; the next call has the full five.
  ASSERT_EQ(run({"external", "--image", img, "--pattern", "    ", "-o", (dir_ / "x.img").string()}).status, 1);
  ASSERT_EQ(run({"external", "--image", img, "--pattern", "1.2A ", "-o", (dir_ / "ext.img").string()}).status, 0);
  Bytes ext = fwpack::read_file((dir_ / "ext.img").string());
  EXPECT_TRUE(fwpack::is_consistent(ext));
  EXPECT_EQ(text_at(ext, 4, 5), "1.2A ");

  Outcome a =
      run({"attach", "--exe", exe, "--image", img, "--pattern", "1.20 ", "-o", (dir_ / "flash").string(), "-v"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("Header7"), std::string::npos);
  EXPECT_NE(a.out.find("AGID_AREA"), std::string::npos);
  // The output takes the permission bits of the program it was made from, so it can be run at
  // once.
  EXPECT_EQ(fs::status(dir_ / "flash").permissions(), fs::status(exe).permissions());
  // The 9,000-byte program needs no padding, so the trailer follows it directly at offset 9,000.
  Outcome v = run({"verify", (dir_ / "flash").string()});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.out.find("trailer at 9000"), std::string::npos) << v.out;
}

TEST_F(Cli, VerifyTakesAProgramWithPayloadOrAConsistentExternalImage)
{
  Bytes image = image_with_seed(7);
  std::string good = file("good.img", image);
  Bytes wrong = image;
  // The third digit counts sixteens, so the value moves by at least 16, and by a different amount
  // than the byte sum does.
  wrong[2] = wrong[2] == '0' ? '1' : '0';
  // This file has the right size, so the size check lets it through and the check of its first
  // four bytes has to refuse it.
  Bytes text(IMAGE_SIZE, ' ');
  std::string notes = "# Release notes";
  std::copy(notes.begin(), notes.end(), text.begin());

  Outcome ok = run({"verify", good});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("external image, trailer \"" + text_at(image, 0, 9) + "\""), std::string::npos) << ok.out;
  struct Case {
    const char *what;
    Bytes file;
    std::string message;
  };
  for (const Case &c : {Case{"digits not its checksum", wrong, "differ from the image's checksum"},
                        Case{"text of the right size", text, "are not the four hexadecimal digits"}}) {
    SCOPED_TRACE(c.what);
    Outcome r = run({"verify", file("bad.img", c.file)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// An output is a file: a symbolic link is followed and stays a link to the
// new file; a device node or a folder is refused and left as it was.
TEST_F(Cli, OutputsAreFilesWrittenWhereTheirLinksLead)
{
  std::string img = file("fw.img", image_with_seed(8));
  fs::create_directories(dir_ / "real");
  file("real/target.img", Bytes{'o', 'l', 'd'});
  // A relative target is resolved from the folder that holds the link. chain.img reaches the file
  // in two steps, dangling.img leads to a file that does not exist yet, and the loop never ends.
  fs::create_symlink("real/target.img", dir_ / "link.img");
  fs::create_symlink("link.img", dir_ / "chain.img");
  fs::create_symlink("real/new.img", dir_ / "dangling.img");
  fs::create_symlink("loop2", dir_ / "loop1");
  fs::create_symlink("loop1", dir_ / "loop2");

  for (const char *name : {"chain.img", "dangling.img"}) {
    SCOPED_TRACE(name);
    Outcome r = run({"external", "--image", img, "-o", (dir_ / name).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / name));
    // The image is consistent already and no pattern is given, so the output must equal the input.
    // Reading by the link's name shows that the link leads to the new file.
    EXPECT_EQ(fwpack::read_file((dir_ / name).string()), fwpack::read_file(img));
  }
  // The link in the middle of the chain must also stay a link: only the file at the end is
  // replaced.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.img"));
  EXPECT_EQ(fwpack::read_file((dir_ / "real" / "target.img").string()), fwpack::read_file(img));

  struct Case {
    const char *what;
    std::string out;
    std::string message;
  };
  std::vector<Case> cases = {{"a folder", (dir_ / "real").string(), "it is a folder"},
                             {"a loop of links", (dir_ / "loop1").string(), "too many levels of symbolic links"}};
  // Only root can make the device node, so other users test just the folder and the loop.
  if (::geteuid() == 0) {
    ASSERT_EQ(std::system(("mknod '" + (dir_ / "null").string() + "' c 1 3").c_str()), 0);
    fs::create_symlink("null", dir_ / "to-null");
    cases.push_back({"a device node", (dir_ / "null").string(), "it is a device"});
    cases.push_back({"a link to a device node", (dir_ / "to-null").string(), "it is a device"});
  } else {
    std::printf("not root: the device-node outputs are not tried (mknod needs root)\n");
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = run({"external", "--image", img, "-o", c.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_character_file(dir_ / "null")) << "the device node was replaced";
  }
  // Temporary files start with a dot and are made beside the final target, here in real, so the
  // search has to enter subfolders.
  for (const auto &e : fs::recursive_directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
}

TEST_F(Cli, HelpAndVersion)
{
  Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  // The whole output is compared, so nothing else may be printed to standard output with the
  // version.
  EXPECT_EQ(v.out, "fwpack (cdrwflash) " CDRW_VERSION "\n");
  Outcome h = run({"--help"});
  EXPECT_EQ(h.status, 0);
  for (const char *word : {"generate", "attach", "external", "verify", "dos-floppy"})
    EXPECT_NE(h.out.find(word), std::string::npos) << word;
  Outcome d = run({"dos-floppy", "--help"});
  EXPECT_NE(d.out.find("--autorun"), std::string::npos) << d.out;
}

// The build's own products.
TEST(Build, ProgramAndImageFilesAreConsistent)
{
  const char *bin = std::getenv("CDRWFLASH_BIN");
  const char *build = std::getenv("CDRWFLASH_BINARY_DIR");
  // Both variables come from the environment the test is started in. Without them it fails and
  // does not pass unchecked.
  ASSERT_TRUE(bin && build);
  Bytes program = fwpack::read_file(bin);
  fwpack::Scan s = fwpack::verify_file(program);
  // agid_ptr is the trailer's offset in the program, and the pattern follows the four digits
  // there.
  EXPECT_EQ(text_at(program, s.agid_ptr + 4, 5), CARRIED_PATTERN);

  fs::path fw = fs::path(build) / "firmware";
  Bytes def = fwpack::read_file((fw / "default.img").string());
  // The built file must equal what the library generates now, so an image left from an older
  // recipe is noticed.
  EXPECT_EQ(def, fwpack::generate({}));
  Bytes ext = fwpack::read_file((fw / "external.img").string());
  EXPECT_EQ(ext, def);
  Bytes any = fwpack::read_file((fw / "anyrev.img").string());
  EXPECT_TRUE(fwpack::is_consistent(any));
  // This image has five spaces for its pattern, and its digits must still match, as they cover
  // those bytes too.
  EXPECT_EQ(text_at(any, 4, 5), "     ");
}

}  // namespace
