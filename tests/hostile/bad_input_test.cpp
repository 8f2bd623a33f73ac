// Bad command lines, files and keyboard input, each a program start of its
// own on the simulated PC (the built program in a process of its own, or
// in-process where a test changes the machine during the run): odd and
// unusable paths, files
// that shrink or fail while the banks are read, payloads cut short, images
// of the wrong size, positions outside 0 to 3, and what a person or a pipe
// may type at the drive prompt, including the end of the input anywhere.
// Every one ends with its message or its set behaviour, exit status 0
// (255 only for the bank locator's read failure), and the interrupt state as
// the BIOS left it.
//
// The system's headers come first: the C library's <fcntl.h> defines
// O_RDONLY and SEEK_SET as macros, which the platform interface declares as
// constants of its own.
#include "firmware/firmware.h"
#include "platform/sim/machine.h"
#include "tests/hostile/program.h"
#include "tests/kit/kit.h"
#include "tests/kit/texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace text = kit::text;
using kit::text::PROMPT;
using nlohmann::json;

const char CDRW_SLAVE[] =
    "[ide.primary.master]\ntype = \"disk\"\n[ide.primary.slave]\ntype = \"cdrw\"\n"
    "revision = \"1.20\"\n";
const char TWO_CDRW[] =
    "[ide.primary.master]\ntype = \"cdrw\"\nrevision = \"1.20\"\n"
    "[ide.secondary.master]\ntype = \"cdrw\"\nrevision = \"1.20\"\n";

std::string binary_dir() { return std::getenv("CDRWFLASH_BINARY_DIR"); }
std::string anyrev_image() { return binary_dir() + "/firmware/anyrev.img"; }

using kit::read_bytes;

void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes, size_t count = SIZE_MAX)
{
  std::ofstream(path, std::ios::binary)
      .write((const char *)bytes.data(), (std::streamsize)std::min(count, bytes.size()));
}

using kit::count_of;

// The transcript without its line ends, for messages the 80 columns wrap.
std::string unwrapped(std::string text)
{
  std::erase(text, '\n');
  return text;
}

struct Outcome {
  int status = -1;
  std::string screen;
  json report;
};

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = kit::scratch_dir("hostile", name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program on `machine` with `args` (args[0] is the program's own
  // path) and `input` at the keyboard; `before` may schedule events on the
  // booted machine.
  Outcome run(const std::string &machine, std::vector<std::string> args, const std::string &input = "",
              const std::function<void(sim::Machine &)> &before = {})
  {
    const fs::path report = dir_ / "report.json";
    setenv("CDRWFLASH_REPORT", report.c_str(), 1);
    sim::Machine &m = sim::boot(machine);
    m.set_input(input);
    m.set_trace_enabled(false);
    if (before) before(m);
    Outcome out;
    out.status = sim::run_captured(std::move(args), out.screen);
    std::ifstream in(report);
    out.report = json::parse(in, nullptr, false);
    unsetenv("CDRWFLASH_REPORT");
    return out;
  }

  // Runs the built program as a process of its own, so that every run starts
  // from the program's start-up state; `args` without the program's path.
  Outcome spawn(const std::string &machine, const std::vector<std::string> &args, const std::string &input = "")
  {
    hostile::Run r = hostile::run_program(dir_ / "run", machine, args, input);
    EXPECT_FALSE(r.timed_out);
    return Outcome{r.status, r.screen, r.report};
  }

  // The interrupt state is back and nothing is left open, whatever ended it.
  // The bank locator's read failure alone leaves its file to DOS.
  void expect_clean_end(const Outcome &out)
  {
    std::string faults =
        kit::left_as_found(out.report, out.status == 255 ? kit::Files::MAY_STAY_OPEN : kit::Files::CLOSED);
    EXPECT_EQ(faults, "") << out.screen;
  }

  std::string copy_of(const std::string &from, const std::string &name)
  {
    fs::path to = dir_ / "files" / name;
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  fs::path dir_;
};

// ---- Paths ---------------------------------------------------------------

TEST_F(BadInput, PathsWithBlanksAndNonAsciiCharactersAreUsedAsGiven)
{
  for (const char *name : {"with blanks/fw image.bin", "f\xc3\xafrmw\xc3\xa4re \xe2\x82\xac.bin", "\xff\xfe.bin"}) {
    std::string image = copy_of(anyrev_image(), name);
    Outcome out = spawn(CDRW_SLAVE, {image});
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.screen.find(text::SUCCESS), std::string::npos) << name << "\n" << out.screen;
    expect_clean_end(out);
  }
}

// A path of 259 characters is held whole; one of 260 is refused as
// unopenable before anything else happens.
TEST_F(BadInput, TheLongestPathThatIsHeld)
{
  for (size_t length : {259, 260}) {
    std::string path = (dir_ / "files").string();
    while (path.size() + 1 + 50 + 7 < length) path += "/" + std::string(50, 'p');
    path += "/" + std::string(length - path.size() - 1 - 7, 'q') + "/fw.bin";
    ASSERT_EQ(path.size(), length);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(anyrev_image(), path);

    Outcome out = spawn(CDRW_SLAVE, {"1", path});

    EXPECT_EQ(out.status, 0);
    bool opened = out.screen.find(text::SUCCESS) != std::string::npos;
    EXPECT_EQ(opened, length == 259) << out.screen;
    if (length == 260) {
      EXPECT_NE(unwrapped(out.screen).find(text::open_file_error(path)), std::string::npos) << out.screen;
    }
    expect_clean_end(out);
  }
}

TEST_F(BadInput, ThingsThatAreNoFirmwareFileDoNotOpen)
{
  fs::create_directories(dir_ / "a folder");
  const std::string folder = (dir_ / "a folder").string();
  for (const std::string &path :
       {folder, std::string("/dev/null"), std::string("/dev/zero"), std::string(""), (dir_ / "missing.bin").string()}) {
    Outcome out = spawn(CDRW_SLAVE, {"1", path});
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(unwrapped(out.screen).find(text::open_file_error(path)), std::string::npos) << out.screen;
    EXPECT_EQ(out.screen.find("Transfering"), std::string::npos);
    expect_clean_end(out);
  }
}

// The host file under the open handle, found by its path.
int host_fd_of(const fs::path &path)
{
  DIR *d = opendir("/proc/self/fd");
  int found = -1;
  while (dirent *e = d ? readdir(d) : nullptr) {
    char link[4096];
    std::string entry = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, (size_t)n) == fs::absolute(path).string()) found = std::atoi(e->d_name);
  }
  if (d) closedir(d);
  return found;
}

// Every further read of the open file at `path` fails: its host handle is
// made its folder's.
void fail_reads_of(const fs::path &path)
{
  const int fd = host_fd_of(path);
  ASSERT_GE(fd, 0);
  const int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  dup2(folder, fd);
  close(folder);
}

// Between the first and the third bank the file loses its end, or every
// further read fails.  The bank that gets nothing ends the run.
class MidwayFile : public BadInput, public ::testing::WithParamInterface<bool> {};

TEST_P(MidwayFile, EndsWithAReadError)
{
  const bool fails = GetParam();
  std::string image = copy_of(anyrev_image(), "fw.bin");
  Outcome out = run(CDRW_SLAVE, {"CDRW", "1", image}, "", [&](sim::Machine &m) {
    // The known-position form is into bank 1 by then.
    m.schedule(m.now() + 60 * sim::MILLI, [image, fails] {
      if (fails)
        fail_reads_of(image);
      else
        ASSERT_EQ(truncate(image.c_str(), 50000), 0);
    });
  });
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.screen.find(text::READ_FILE_ERROR), std::string::npos) << out.screen;
  EXPECT_EQ(out.screen.find(text::SUCCESS), std::string::npos);
  json drive = kit::device(out.report, 1);
  ASSERT_FALSE(drive.is_null());
  EXPECT_EQ(drive["flash"]["state"], "unchanged");
  EXPECT_GE(drive["page_writes"].size(), 1u);
  EXPECT_LT(drive["page_writes"].size(), 7u);
  expect_clean_end(out);
}

INSTANTIATE_TEST_SUITE_P(ShrinksOrFails, MidwayFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "ReadsFail" : "Shrinks");
                         });

// Reads of a named image start failing while the drives are detected, so
// the trailer's read fails: that is a read error, not a version refusal, and
// nothing reaches the drive.
TEST_F(BadInput, FailedTrailerReadIsAReadError)
{
  std::string image = copy_of(anyrev_image(), "fw.bin");
  Outcome out = run(CDRW_SLAVE, {"CDRW", image}, "",
                    [&](sim::Machine &m) { m.schedule(m.now() + sim::MILLI, [image] { fail_reads_of(image); }); });
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.screen.find(text::READ_FILE_ERROR), std::string::npos) << out.screen;
  EXPECT_EQ(out.screen.find(text::VERSION_REFUSED), std::string::npos) << out.screen;
  json drive = kit::device(out.report, 1);
  ASSERT_FALSE(drive.is_null());
  EXPECT_TRUE(drive["page_writes"].empty());
  expect_clean_end(out);
}

// ---- The program's own executable with its payload cut short --------------

struct PayloadCase {
  const char *name;
  long keep;          // bytes of the executable kept; negative: counted back from its end
  const char *shows;  // the line the run ends with
  int status;
};

void PrintTo(const PayloadCase &c, std::ostream *os) { *os << c.name; }

class Payload : public BadInput, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(Payload, EndsWithItsMessage)
{
  std::vector<uint8_t> exe = read_bytes(hostile::program_path());
  ASSERT_GT(exe.size(), 262373u);
  const size_t payload = exe.size() - 262373;  // the payload region ends the file
  long keep = GetParam().keep;
  size_t size = keep >= 0 ? (size_t)keep : payload + (size_t)(262373 + keep);
  if (keep == -262373 - 1) size = payload;  // the program without its payload
  const fs::path cut = dir_ / "CDRWFLASH.EXE";
  write_bytes(cut, exe, size);

  Outcome out = run(CDRW_SLAVE, {cut.string()});

  EXPECT_EQ(out.status, GetParam().status);
  EXPECT_NE(out.screen.find(GetParam().shows), std::string::npos) << out.screen;
  EXPECT_EQ(out.screen.find(text::SUCCESS), std::string::npos);
  json drive = kit::device(out.report, 1);
  ASSERT_FALSE(drive.is_null());
  EXPECT_EQ(drive["flash"]["state"], "unchanged");
  expect_clean_end(out);
}

INSTANTIATE_TEST_SUITE_P(CutShort, Payload,
                         ::testing::Values(
                             // Nothing to read: the locator's read failure, the only status 255.
                             PayloadCase{"Empty", 0, text::READ_FILE_ERROR, 255},
                             // No header: the trailer is the executable's first nine bytes,
                             // whose pattern no drive revision matches.
                             PayloadCase{"NoPayload", -262373 - 1, text::VERSION_REFUSED, 0},
                             // Five headers, the file ends early in bank 4; banks 5 and 6 are
                             // read from the start of the file, so the sum does not match.
                             PayloadCase{"InTheFifthBank", -262373 + 163979 + 40, text::CHECK_SUM_WRONG, 0},
                             // All seven headers, the last bank cut: zero-filled, the sum is wrong.
                             PayloadCase{"InTheLastBank", -8000, text::CHECK_SUM_WRONG, 0}),
                         [](const ::testing::TestParamInfo<PayloadCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- External images of the wrong size ------------------------------------

TEST_F(BadInput, ImagesOfNoByteAndOneByte)
{
  std::vector<uint8_t> image = read_bytes(anyrev_image());
  for (size_t size : {0, 1}) {
    const fs::path path = dir_ / "files" / ("fw" + std::to_string(size) + ".bin");
    fs::create_directories(path.parent_path());
    write_bytes(path, image, size);

    // A drive found by detection: the pattern of zero bytes (and one blank)
    // matches no revision.
    Outcome found = spawn(CDRW_SLAVE, {path.string()});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.screen.find(text::VERSION_REFUSED), std::string::npos) << found.screen;
    expect_clean_end(found);

    // At a known position the drive has no revision to match and zero
    // bytes pass the gate; the banks are all zero-filled, and the sum of
    // the missing trailer digits stops the run before the final bank.
    Outcome known = spawn(CDRW_SLAVE, {"1", path.string()});
    EXPECT_EQ(known.status, 0);
    json drive = kit::device(known.report, 1);
    EXPECT_EQ(drive["flash"]["state"], "unchanged") << known.screen;
    EXPECT_NE(known.screen.find(text::CHECK_SUM_WRONG), std::string::npos) << known.screen;
    EXPECT_EQ(drive["page_writes"].size(), 6u);
    expect_clean_end(known);
  }
}

TEST_F(BadInput, AnImageLongerThanTheBanksIsReadNoFurther)
{
  std::vector<uint8_t> image = read_bytes(anyrev_image());
  image.resize(262144 + 100000, 0xA5);
  const fs::path path = dir_ / "long.bin";
  write_bytes(path, image);

  Outcome out = run(CDRW_SLAVE, {"CDRW", path.string()});

  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.screen.find(text::SUCCESS), std::string::npos) << out.screen;
  json drive = kit::device(out.report, 1);
  EXPECT_EQ(drive["flash"]["state"], "programmed");
  expect_clean_end(out);
}

// ---- IDE positions ---------------------------------------------------------

TEST_F(BadInput, PositionsAreJudgedWhole)
{
  struct Case {
    const char *position;
    bool valid;
  };
  const Case cases[] = {
      {"5", false},   {"-4", false},        {"65536", false}, {"4294967297", false}, {"-9223372036854775808", false},
      {"\xff", true}, {"3 trailing", true}, {"+1", true}};
  const std::string image = anyrev_image();
  for (const Case &c : cases) {
    Outcome out = spawn(CDRW_SLAVE, {c.position, image});
    EXPECT_EQ(out.status, 0);
    bool refused = out.screen.find(text::invalid_port(c.position)) != std::string::npos;
    EXPECT_EQ(refused, !c.valid) << c.position << "\n" << out.screen;
    expect_clean_end(out);
  }
}

// ---- The drive prompt ------------------------------------------------------

struct PromptCase {
  const char *name;
  std::string input;
  int upgrades;  // upgrades the input asks for before it quits or ends
};

void PrintTo(const PromptCase &c, std::ostream *os) { *os << c.name; }

class Prompt : public BadInput, public ::testing::WithParamInterface<PromptCase> {};

// Two listed drives, so the prompt asks; whatever comes, the program ends by
// itself, with status 0 and the interrupts as they were.
TEST_P(Prompt, EndsCleanly)
{
  Outcome out = run(TWO_CDRW, {"CDRW", anyrev_image()}, GetParam().input);

  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(count_of(out.screen, text::SUCCESS), GetParam().upgrades) << out.screen;
  EXPECT_GE(count_of(out.screen, PROMPT), 1);
  EXPECT_LT(count_of(out.screen, PROMPT), 40);
  expect_clean_end(out);
}

std::string binary_bytes()
{
  std::string s;
  for (int i = 0; i < 256; i++) s += (char)i;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Prompt,
    ::testing::Values(PromptCase{"NoInputAtAll", "", 0}, PromptCase{"OnlyBlanks", " \t\r\n\n  ", 0},
                      PromptCase{"EndAfterAnUpgrade", "0\n", 1}, PromptCase{"EndInsideAWord", "2\n1", 1},
                      PromptCase{"QuitWithoutLineEnd", "q", 0},
                      PromptCase{"VeryLongNumber", std::string(5000, '9') + "\nq\n", 0},
                      // A line of any length is taken whole: the word of x is no drive,
                      // the 1 after it on the same line and the next line's 1 are answers.
                      PromptCase{"VeryLongLineThenAChoice", std::string(100000, 'x') + " 1\n1\nq\n", 2},
                      // An answer past the 127th character of its line still counts.
                      PromptCase{"ChoiceAfter130Blanks", std::string(130, ' ') + "1\nq\n", 1},
                      PromptCase{"LongWordAtTheEnd", std::string(300, '1'), 0},
                      // Every byte value: two words before Ctrl-Z (0x1A) ends the input,
                      // neither of them a drive number.
                      PromptCase{"BinaryBytes", binary_bytes() + "\nq\n", 0},
                      PromptCase{"ZeroBytesInAWord", std::string("0\0\0 q", 5), 1},
                      // None of them wraps round to a listed drive's number.
                      PromptCase{"NegativeAndHugeNumbers", "-1\n-32768\n65536\n65538\n99999999999999999999\nq\n", 0}),
    [](const ::testing::TestParamInfo<PromptCase> &info) { return std::string(info.param.name); });

}  // namespace
