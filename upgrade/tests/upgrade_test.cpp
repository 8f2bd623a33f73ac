// The upgrade control on the simulated PC: the command-line forms, the
// version gate, the drive prompt and the upgrade run, each run in-process
// through the program's entry point.
//
// The system's headers come first: the C library's <cstdio> and <fcntl.h>
// define SEEK_SET and O_RDONLY as macros, which the platform interface
// declares as constants of its own.
#include "upgrade/upgrade.h"
#include "commands/commands.h"
#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/sim/machine.h"
#include "tests/kit/kit.h"
#include "tests/kit/texts.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace text = kit::text;
using kit::text::BANNER;
using kit::text::PROMPT;
using nlohmann::json;

// ---- Running the program -------------------------------------------------------

struct Outcome {
  int status = -1;
  std::string text;  // everything the screen showed, line by line
};

// Runs the program on the current machine with `args` (args[0] is the
// program's path) and `input` typed at the keyboard.
Outcome run_program(std::vector<std::string> args, const std::string &input = "")
{
  sim::machine().set_input(input);
  Outcome out;
  out.status = sim::run_captured(std::move(args), out.text);
  return out;
}

// The transcript's rows, without the blanks at their ends.
std::vector<std::string> lines_of(const std::string &text) { return kit::lines_of(text, kit::Lines::TRIMMED); }

using kit::count_of;

// The row (1-25) of the final screen whose text begins with `start`, or 0.
int screen_row(const std::string &start)
{
  for (int row = 1; row <= 25; row++)
    if (sim::machine().screen_line(row).rfind(start, 0) == 0) return row;
  return 0;
}

// The device at IDE position 0-3 in the machine report.
json device_report(int position)
{
  json r = sim::machine().report();
  for (const json &channel : r["ide"]) {
    if (channel.is_null()) continue;
    for (const json &device : channel["devices"])
      if (device["ide"] == position) return device;
  }
  return json();
}

// The page writes the device at `position` accepted or refused.
std::vector<json> page_writes(int position)
{
  json d = device_report(position);
  std::vector<json> writes;
  if (d.contains("page_writes"))
    for (const json &w : d["page_writes"]) writes.push_back(w);
  return writes;
}

// Every ending puts the interrupt masks and both vectors back as the BIOS
// left them.
void expect_interrupts_restored() { EXPECT_EQ(kit::left_as_found(sim::machine().report()), ""); }

// Number of accesses the program made to the IDE task-file ports.
size_t ide_accesses()
{
  size_t n = 0;
  for (const sim::PortAccess &a : sim::machine().trace()) {
    bool ide = (a.port >= 0x1F0 && a.port <= 0x1F7) || (a.port >= 0x170 && a.port <= 0x177);
    if (ide && !a.bios) n++;
  }
  return n;
}

// ---- Firmware files ------------------------------------------------------------

constexpr size_t IMAGE = 262144;

// An external image file: `size` bytes whose first nine are the trailer,
// the checksum digits `digits` and the revision pattern `pattern`.  The
// bytes after them are made up so that they sum to `sum` (when `sum` is
// given), and the image carries the revision `revision` for the drive.
std::vector<uint8_t> make_image(size_t size, const char *digits, const char *pattern, int sum,
                                const char *revision = "9.99")
{
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; i++) image[i] = (uint8_t)(i * 7 + i / 251);
  memcpy(image.data(), digits, 4);
  memcpy(image.data() + 4, pattern, 5);
  if (size >= 0x48) {
    memcpy(image.data() + 0x40, "REV:", 4);
    memcpy(image.data() + 0x44, revision, 4);
  }
  if (sum >= 0) {
    // Correction bytes at 0x100..: zero them, then add what is missing.
    const size_t first = 0x100, room = 400;
    for (size_t i = first; i < first + room && i < size; i++) image[i] = 0;
    uint16_t have = 0;
    for (uint8_t b : image) have = (uint16_t)(have + b);
    uint32_t missing = (uint16_t)(sum - have);
    for (size_t i = first; missing > 0 && i < first + room && i < size; i++) {
      uint8_t add = (uint8_t)(missing > 255 ? 255 : missing);
      image[i] = add;
      missing -= add;
    }
  }
  return image;
}

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = kit::scratch_dir("upgrade", std::string(t->test_suite_name()) + "." + t->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes)
  {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return p.string();
  }

  // A good full image that lets every drive through.
  std::string good_image() { return write_file("fw.bin", make_image(IMAGE, "beef", "    x", 0xBEEF)); }

  fs::path dir_;
};

const char CDRW_AT_0[] = "[ide.primary.master]\ntype = \"cdrw\"\n";

// The usage text as lines_of gives its rows, without the blanks at their ends.
std::vector<std::string> usage(const std::string &name)
{
  std::vector<std::string> lines = text::usage(name);
  for (std::string &line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

std::vector<std::string> with_banner(std::vector<std::string> lines)
{
  lines.insert(lines.begin(), BANNER);
  return lines;
}

// The refusal of the position `position`, then the usage of `name`.
std::vector<std::string> invalid_position(const std::string &name, const std::string &position)
{
  std::vector<std::string> lines = usage(name);
  lines.insert(lines.begin(), text::invalid_port(position));
  return with_banner(lines);
}

// ---- Command line ----------------------------------------------------------------

struct CommandLineCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // the whole transcript
};

void PrintTo(const CommandLineCase &c, std::ostream *os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ShowsWhatTheFormCallsFor)
{
  sim::boot(CDRW_AT_0);
  Outcome out = run_program(GetParam().args);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(lines_of(out.text), GetParam().lines) << out.text;
  EXPECT_EQ(ide_accesses(), 0u);
  expect_interrupts_restored();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLine,
    ::testing::Values(
        // No argument: the program's own executable is the source.
        CommandLineCase{"OwnExecutableMissing",
                        {"C:\\NOWHERE\\CDRWFLASH.EXE"},
                        {BANNER, text::open_file_error("C:\\NOWHERE\\CDRWFLASH.EXE")}},
        CommandLineCase{"HelpQuestion", {"C:\\TOOLS\\CDRWFLASH.EXE", "/?"}, with_banner(usage("CDRWFLASH.EXE"))},
        CommandLineCase{"HelpH", {"C:\\TOOLS\\CDRWFLASH.EXE", "/h"}, with_banner(usage("CDRWFLASH.EXE"))},
        // Only the exact switches are help; anything else names a file.
        CommandLineCase{"UpperHIsAFile", {"CDRWFLASH", "/H"}, {BANNER, text::open_file_error("/H")}},
        CommandLineCase{"DashHIsAFile", {"CDRWFLASH", "-h"}, {BANNER, text::open_file_error("-h")}},
        CommandLineCase{
            "NamedFileMissing", {"CDRWFLASH", "no such.bin"}, {BANNER, text::open_file_error("no such.bin")}},
        CommandLineCase{"ThreeArguments", {"A:\\CDRW.EXE", "0", "fw.bin", "more"}, with_banner(usage("CDRW.EXE"))},
        CommandLineCase{"NameWithoutBackslash", {"/usr/bin/cdrwflash", "/?"}, with_banner(usage("/usr/bin/cdrwflash"))},
        // A position outside 0-3 is refused before the file is opened.
        CommandLineCase{"PositionFour", {"CDRW", "4", "missing.bin"}, invalid_position("CDRW", "4")},
        CommandLineCase{"PositionNegative", {"CDRW", "-1", "missing.bin"}, invalid_position("CDRW", "-1")},
        CommandLineCase{"Position256", {"CDRW", "256", "missing.bin"}, invalid_position("CDRW", "256")},
        CommandLineCase{"PositionHuge",
                        {"CDRW", "99999999999999999999", "missing.bin"},
                        invalid_position("CDRW", "99999999999999999999")}),
    [](const ::testing::TestParamInfo<CommandLineCase> &info) { return std::string(info.param.name); });

TEST(CommandLineScreen, ThreeArgumentsClearTheScreenFirst)
{
  sim::Machine &m = sim::boot(CDRW_AT_0);
  plat::gotoxy(1, 10);
  plat::printf("left over");

  std::vector<std::string> args{"CDRW", "1", "2", "3"};
  EXPECT_EQ(run_program(args).status, 0);

  EXPECT_EQ(m.screen_line(1).rfind(BANNER, 0), 0u);
  EXPECT_EQ(m.screen_line(2).rfind(text::usage("CDRW")[0], 0), 0u);
  EXPECT_EQ(m.screen_line(10), std::string(80, ' '));
}

// The first drive select the program writes, as (port, value).
std::pair<uint16_t, uint16_t> first_drive_select()
{
  for (const sim::PortAccess &a : sim::machine().trace())
    if (a.write && !a.bios && (a.port == 0x1F6 || a.port == 0x176)) return {a.port, a.value};
  return {0, 0};
}

struct PositionCase {
  const char *name;
  const char *position;
  uint16_t port;
  uint8_t select;
};

void PrintTo(const PositionCase &c, std::ostream *os) { *os << c.name; }

class KnownPosition : public Upgrade, public ::testing::WithParamInterface<PositionCase> {};

// With nothing at the position the INQUIRY fails; the drive select shows
// which position was addressed.
TEST_P(KnownPosition, AddressesThePositionGiven)
{
  sim::boot("");
  std::string image = good_image();

  Outcome out = run_program({"CDRW", GetParam().position, image});

  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(lines_of(out.text), (std::vector<std::string>{BANNER, text::NOT_ON_PORT}));
  EXPECT_EQ(first_drive_select(), (std::pair<uint16_t, uint16_t>{GetParam().port, GetParam().select}));
  expect_interrupts_restored();
}

INSTANTIATE_TEST_SUITE_P(Positions, KnownPosition,
                         ::testing::Values(PositionCase{"NotANumber", "abc", 0x1F6, 0xA0},
                                           // "/?" is a position here, not the help switch.
                                           PositionCase{"HelpSwitch", "/?", 0x1F6, 0xA0},
                                           PositionCase{"PrimarySlave", "1", 0x1F6, 0xB0},
                                           PositionCase{"SecondarySlave", "3", 0x176, 0xB0}),
                         [](const ::testing::TestParamInfo<PositionCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(Upgrade, LongFirmwarePathIsHeldWhole)
{
  sim::boot(CDRW_AT_0);
  std::string name(100, 'n');
  std::string image = write_file(name + ".bin", make_image(IMAGE, "beef", "1.99x", 0xBEEF));
  ASSERT_GT(image.size(), 100u);

  Outcome out = run_program({"CDRW", "0", image});

  // The file opened, so the version gate had its say.
  EXPECT_EQ(lines_of(out.text).back(), text::VERSION_REFUSED);
}

TEST_F(Upgrade, OverlongFirmwarePathIsRefusedAsUnopenable)
{
  sim::boot(CDRW_AT_0);
  std::string nested;
  while (nested.size() < 300) nested += std::string(40, 'd') + "/";
  std::string image = write_file(nested + "fw.bin", make_image(IMAGE, "beef", "    x", 0xBEEF));

  Outcome out = run_program({"CDRW", image});

  EXPECT_EQ(out.status, 0);
  std::string joined;
  for (const std::string &line : lines_of(out.text))
    if (line != BANNER) joined += line;
  EXPECT_EQ(joined, text::open_file_error(image));
  EXPECT_EQ(ide_accesses(), 0u);
}

// ---- Version gate ------------------------------------------------------------------

struct GateCase {
  const char *name;
  const char pattern[6];
  const char version[7];
  int allowed;
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class VersionGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(VersionGate, Decides)
{
  memcpy(AGID, GetParam().pattern, 6);
  Drives drive = {};
  memcpy(drive.firmware_version, GetParam().version, 7);
  EXPECT_EQ(version_gate(&drive), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, VersionGate,
    ::testing::Values(GateCase{"BlankLetsAnyThrough", "    x", "A105", 1},
                      GateCase{"BlankLetsEmptyThrough", "    x", "", 1},
                      // The known-position form: no revision, pattern of zero bytes.
                      GateCase{"ZeroPatternEmptyVersion", {0, 0, 0, 0, 0}, "", 1},
                      GateCase{"ZeroPatternRealVersion", {0, 0, 0, 0, 0}, "1.20", 0},
                      GateCase{"SameVersion", "1.B0x", "1.B0", 1}, GateCase{"HigherThird", "1.B0x", "1.C0", 1},
                      GateCase{"LetterCaseIgnored", "1.b0x", "1.C0", 1},
                      GateCase{"LetterCaseIgnoredInVersion", "1.B0x", "1.c0", 1},
                      GateCase{"HighCodeThirdIsHigher", "1.B0x", {'1', '.', (char)0xC8, '0'}, 1},
                      GateCase{"HighCodePatternRefusesLetter", {'1', '.', (char)0xC8, '0', 'x'}, "1.Z0", 0},
                      GateCase{"LowerThird", "1.B0x", "1.A0", 0}, GateCase{"DigitBelowLetter", "1.B0x", "1.90", 0},
                      GateCase{"FirstDiffers", "1.B0x", "2.B0", 0}, GateCase{"SecondDiffers", "1.B0x", "1,B0", 0},
                      GateCase{"FourthDiffers", "1.B0x", "1.B1", 0}, GateCase{"FifthIgnored", "1.B0x", "1.B0y", 1},
                      GateCase{"ThreeBlanksAreNotFour", "   0x", "1.20", 0}),
    [](const ::testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

// ---- Detection, listing and the single-drive form ----------------------------------

// Upgrade lines from "downloading firmware" to the end of a good run.
void expect_success_lines(const std::vector<std::string> &lines, size_t from, const char *checksum)
{
  ASSERT_EQ(lines.size(), from + 7) << "lines from " << from;
  EXPECT_EQ(lines[from], text::DOWNLOADED);
  EXPECT_EQ(lines[from + 1], std::string(text::CHECK_SUM) + checksum);
  EXPECT_EQ(lines[from + 2], text::POWER_WARNING);
  EXPECT_EQ(lines[from + 3], text::PROGRAMMED);
  EXPECT_EQ(lines[from + 4], text::SUCCESS);
  EXPECT_EQ(lines[from + 5].rfind(text::ELAPSED, 0), 0u);
  EXPECT_EQ(lines[from + 6], text::RESTART);
}

double elapsed_seconds(const std::string &transcript)
{
  size_t at = transcript.find(text::ELAPSED);
  double seconds = -1;
  if (at != std::string::npos) std::sscanf(transcript.c_str() + at + sizeof text::ELAPSED - 1, "%lf sec", &seconds);
  return seconds;
}

const char DEFAULT_LIKE[] =
    "[ide.primary.master]\ntype = \"cdrw\"\n"
    "[ide.secondary.slave]\ntype = \"dvd\"\n";

TEST_F(Upgrade, OneListedDriveIsUpgradedWithoutAPrompt)
{
  sim::Machine &m = sim::boot(DEFAULT_LIKE);
  std::string image = good_image();

  Outcome out = run_program({"CDRW", image});

  EXPECT_EQ(out.status, 0);
  std::vector<std::string> lines = lines_of(out.text);
  ASSERT_GE(lines.size(), 6u) << out.text;
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 6),
      (std::vector<std::string>{BANNER, text::DETECTING, text::CHECK_IDE_1, text::CHECK_IDE_2, text::total_detected(2),
                                text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20")}));
  expect_success_lines(lines, 6, "BEEF");
  EXPECT_EQ(count_of(out.text, "Which drive"), 0);

  // The flash programming alone takes the drive about 25 s.
  EXPECT_GT(elapsed_seconds(out.text), 25.0);
  EXPECT_LT(elapsed_seconds(out.text), 40.0);
  EXPECT_EQ(m.screen_attr(1, screen_row(text::POWER_WARNING)), plat::BLINK + plat::LIGHTGREEN);
  EXPECT_EQ(m.screen_attr(1, screen_row(text::SUCCESS)), plat::LIGHTGREEN);

  std::vector<json> writes = page_writes(0);
  ASSERT_EQ(writes.size(), 7u);
  for (int bank = 0; bank < 7; bank++) {
    EXPECT_EQ(writes[bank]["bank"], bank < 6 ? bank : 0xFF);
    EXPECT_EQ(writes[bank]["result"], "accepted");
  }
  EXPECT_EQ(writes[6]["checksum"], "BEEF");
  // The start-up masks go back before every bank and once more at the end.
  std::vector<uint16_t> master_masks;
  for (const sim::PortAccess &a : m.trace())
    if (a.write && !a.bios && a.port == 0x21) master_masks.push_back(a.value);
  EXPECT_EQ(master_masks, std::vector<uint16_t>(8, sim::DEFAULT_MASTER_MASK));
  json flash = device_report(0)["flash"];
  EXPECT_EQ(flash["state"], "programmed");
  EXPECT_EQ(flash["revision"], "9.99");
  expect_interrupts_restored();
}

TEST_F(Upgrade, OnlyTheSecondDriveFoundIsListed)
{
  sim::boot("[ide.primary.master]\ntype = \"dvd\"\n[ide.primary.slave]\ntype = \"cdrw\"\n");
  std::string image = good_image();

  Outcome out = run_program({"CDRW", image});

  std::vector<std::string> lines = lines_of(out.text);
  ASSERT_GE(lines.size(), 6u) << out.text;
  EXPECT_EQ(lines[5], text::drive_line(1, "ATAPI   CD-R/RW 52X24   ", "1.20"));
  expect_success_lines(lines, 6, "BEEF");
  EXPECT_EQ(page_writes(1).size(), 7u);
}

struct EndingCase {
  const char *name;
  const char *machine;
  const char *pattern;
  std::vector<std::string> last_lines;
};

void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

class EarlyEnding : public Upgrade, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EarlyEnding, EndsThroughTheExitPath)
{
  sim::boot(GetParam().machine);
  std::string image = write_file("fw.bin", make_image(IMAGE, "beef", GetParam().pattern, 0xBEEF));

  Outcome out = run_program({"CDRW", image});

  EXPECT_EQ(out.status, 0);
  std::vector<std::string> lines = lines_of(out.text);
  const std::vector<std::string> &want = GetParam().last_lines;
  ASSERT_GE(lines.size(), want.size()) << out.text;
  EXPECT_EQ(std::vector<std::string>(lines.end() - (long)want.size(), lines.end()), want) << out.text;
  EXPECT_EQ(count_of(out.text, "downloading"), 0);
  expect_interrupts_restored();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EarlyEnding,
    ::testing::Values(
        EndingCase{"NoDrive", "", "    x", {text::CHECK_IDE_2, text::NONE_DETECTED}},
        // A hard disk shows no signature.
        EndingCase{
            "OnlyADisk", "[ide.primary.master]\ntype = \"disk\"\n", "    x", {text::CHECK_IDE_2, text::NONE_DETECTED}},
        EndingCase{"NoneMatchesTheLabel",
                   "[ide.secondary.master]\ntype = \"dvd\"\n",
                   "    x",
                   {text::total_detected(1), text::NONE_UPGRADABLE}},
        EndingCase{"LabelInOtherCase",
                   "[ide.primary.master]\ntype = \"cdrw\"\nvendor = \"Atapi\"\n",
                   "    x",
                   {text::total_detected(1), text::NONE_UPGRADABLE}},
        EndingCase{"TwoBlanksAfterATAPI",
                   "[ide.primary.master]\ntype = \"cdrw\"\nvendor = \"ATAPI  C\"\nproduct = \"D-R/RW 52X24\"\n",
                   "    x",
                   {text::total_detected(1), text::NONE_UPGRADABLE}},
        EndingCase{"SingleDriveRefusedVersion",
                   "[ide.primary.master]\ntype = \"cdrw\"\nrevision = \"1.05\"\n",
                   "1.10x",
                   {text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.05"), text::VERSION_REFUSED}}),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

// ---- The prompt --------------------------------------------------------------------

// Found drives 0 to 3; 2 is not listed (another model), 3 is too old for
// the image's pattern "1.10".
const char FOUR_DRIVES[] =
    "[ide.primary.master]\ntype = \"cdrw\"\n"
    "[ide.primary.slave]\ntype = \"cdrw\"\nrevision = \"1.30\"\n"
    "[ide.secondary.master]\ntype = \"dvd\"\n"
    "[ide.secondary.slave]\ntype = \"cdrw\"\nrevision = \"0.50\"\n";

class Prompt : public Upgrade {
 protected:
  Outcome run_with(const std::string &input)
  {
    sim::boot(FOUR_DRIVES);
    std::string image = write_file("fw.bin", make_image(IMAGE, "beef", "1.10x", 0xBEEF));
    Outcome out = run_program({"CDRW", image}, input);
    EXPECT_EQ(out.status, 0);
    expect_interrupts_restored();
    return out;
  }
};

TEST_F(Prompt, ListsTheUpgradableDrivesByTheirNumbers)
{
  Outcome out = run_with("q\n");
  std::vector<std::string> lines = lines_of(out.text);
  ASSERT_EQ(lines.size(), 9u) << out.text;
  EXPECT_EQ(lines[4], text::total_detected(4));
  EXPECT_EQ(lines[5], text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20"));
  EXPECT_EQ(lines[6], text::drive_line(1, "ATAPI   CD-R/RW 52X24   ", "1.30"));
  EXPECT_EQ(lines[7], text::drive_line(3, "ATAPI   CD-R/RW 52X24   ", "0.50"));
  EXPECT_EQ(lines[8], std::string(PROMPT) + "q");
}

TEST_F(Prompt, RefusesWhatIsNotAListedUpgradableDrive)
{
  // 2 was found but is not listed, 4 was not found, 3 is too old; then 1
  // chooses drive 1 and quit ends the program.
  Outcome out = run_with("2\n4\n-1\n3\n1\nquit\n");

  EXPECT_EQ(count_of(out.text, PROMPT), 6);
  EXPECT_EQ(count_of(out.text, text::WRONG_NUMBER), 3);
  EXPECT_EQ(count_of(out.text, text::VERSION_REFUSED), 1);
  EXPECT_EQ(count_of(out.text, text::SUCCESS), 1);
  EXPECT_EQ(page_writes(0).size(), 0u);
  EXPECT_EQ(page_writes(1).size(), 7u);
  EXPECT_EQ(page_writes(3).size(), 0u);
}

// Only a word of decimal digits that names a listed drive chooses it: a
// typing slip upgrades nothing and the question comes back.
TEST_F(Prompt, OnlyAListedNumberChoosesADrive)
{
  struct Case {
    std::string word;
    int upgraded;
    bool refused_version;
  };
  const Case cases[] = {
      {"abc", -1, false},   {"1x", -1, false},         {"x1", -1, false},
      {"01", 1, false},     {"+1", -1, false},         {"-0", -1, false},
      {"65536", -1, false}, {"4294967297", -1, false}, {std::string(100, '1'), -1, false},
      {"0", 0, false},      {"1", 1, false},           {"3", -1, true},
  };
  for (const Case &c : cases) {
    Outcome out = run_with(c.word + "\nq\n");
    bool chosen = c.upgraded >= 0 || c.refused_version;
    EXPECT_EQ(count_of(out.text, PROMPT), 2) << c.word;
    EXPECT_EQ(count_of(out.text, text::WRONG_NUMBER), chosen ? 0 : 1) << c.word;
    EXPECT_EQ(count_of(out.text, text::VERSION_REFUSED), c.refused_version ? 1 : 0) << c.word;
    for (int position : {0, 1, 3})
      EXPECT_EQ(page_writes(position).size(), position == c.upgraded ? 7u : 0u) << c.word << " drive " << position;
  }
}

TEST_F(Prompt, TwoUpgradesInOneRunCheckTheSameChecksum)
{
  Outcome out = run_with("0\n1\nq\n");

  EXPECT_EQ(count_of(out.text, PROMPT), 3);
  EXPECT_EQ(count_of(out.text, text::CHECK_SUM + std::string("BEEF")), 2);
  EXPECT_EQ(count_of(out.text, text::SUCCESS), 2);
  for (int position : {0, 1}) {
    std::vector<json> writes = page_writes(position);
    ASSERT_EQ(writes.size(), 7u) << "drive " << position;
    EXPECT_EQ(writes[6]["checksum"], "BEEF");
    EXPECT_EQ(device_report(position)["flash"]["state"], "programmed");
  }
}

TEST_F(Prompt, EndOfInputEndsAsAQuit)
{
  Outcome out = run_with("");

  EXPECT_EQ(count_of(out.text, PROMPT), 1);
  EXPECT_EQ(lines_of(out.text).back(), PROMPT);
}

TEST_F(Prompt, TheRestOfAnOverlongWordIsDropped)
{
  // The word's 80th character would choose drive 0 if it were read as the
  // next answer.
  Outcome out = run_with(std::string(79, '9') + "0\nq\n");

  EXPECT_EQ(count_of(out.text, PROMPT), 2);
  EXPECT_EQ(count_of(out.text, text::WRONG_NUMBER), 1);
  EXPECT_EQ(page_writes(0).size(), 0u);
}

// ---- The upgrade run ---------------------------------------------------------------

TEST_F(Upgrade, AShortFileIsZeroFilledAndItsBytesAloneSummed)
{
  sim::boot(CDRW_AT_0);
  // Ends 18,080 bytes into bank 2; banks 3 to 6 are all zero.
  std::string image = write_file("short.bin", make_image(100000, "1234", "    x", 0x1234));

  Outcome out = run_program({"CDRW", image});

  expect_success_lines(lines_of(out.text), 6, "1234");
  std::vector<json> writes = page_writes(0);
  ASSERT_EQ(writes.size(), 7u);
  for (int bank = 2; bank < 7; bank++) EXPECT_EQ(writes[bank]["checksum"], "1234") << "bank " << bank;
  EXPECT_EQ(device_report(0)["flash"]["checksum"], "1234");
}

TEST_F(Upgrade, ARefusedModeSenseDoesNotStopTheRun)
{
  sim::boot("[ide.primary.master]\ntype = \"cdrw\"\nmode_sense_defaults = false\n");
  std::string image = good_image();

  Outcome out = run_program({"CDRW", image});

  expect_success_lines(lines_of(out.text), 6, "BEEF");
  EXPECT_EQ(errorcode, 0);  // the MODE SENSE's ILLEGAL REQUEST is forgotten
  EXPECT_EQ(device_report(0)["flash"]["state"], "programmed");
}

TEST_F(Upgrade, AChecksumMismatchStopsBeforeTheLastBank)
{
  sim::Machine &m = sim::boot(CDRW_AT_0);
  std::string image = write_file("bad.bin", make_image(IMAGE, "BEEE", "    x", 0xBEEF));

  Outcome out = run_program({"CDRW", image});

  EXPECT_EQ(out.status, 0);
  std::vector<std::string> lines = lines_of(out.text);
  ASSERT_EQ(lines.size(), 10u) << out.text;
  EXPECT_EQ(lines[6], text::DOWNLOADED);
  EXPECT_EQ(lines[7], text::CHECK_SUM_WRONG);
  EXPECT_EQ(lines[8], text::FAILURE);
  EXPECT_EQ(lines[9], text::RESTART);
  EXPECT_EQ(m.screen_attr(1, screen_row(text::CHECK_SUM_WRONG)), plat::RED);
  EXPECT_EQ(m.screen_attr(1, screen_row(text::FAILURE)), 0x07);

  std::vector<json> writes = page_writes(0);
  EXPECT_EQ(writes.size(), 6u);
  EXPECT_EQ(device_report(0)["flash"]["state"], "unchanged");
  expect_interrupts_restored();
}

struct RefusalCase {
  const char *name;
  int error;
  const char *class_line;  // nullptr: none
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class PageWriteRefused : public Upgrade, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PageWriteRefused, ReportsTheFailureClass)
{
  char machine[256];
  std::snprintf(machine, sizeof machine,
                "[ide.primary.master]\ntype = \"cdrw\"\n"
                "[[ide.primary.master.faults]]\nkind = \"check\"\nphase = \"completion\"\nopcode = 0x55\nvalue = %d\n",
                GetParam().error);
  sim::Machine &m = sim::boot(machine);
  std::string image = good_image();

  Outcome out = run_program({"CDRW", image});

  EXPECT_EQ(out.status, 0);
  std::vector<std::string> lines = lines_of(out.text);
  std::vector<std::string> tail;
  if (GetParam().class_line) tail.push_back(GetParam().class_line);
  tail.push_back(text::FAILURE);
  tail.push_back(text::RESTART);
  ASSERT_EQ(lines.size(), 7 + tail.size()) << out.text;
  EXPECT_EQ(lines[6].rfind(text::DOWNLOADING + std::string(" "), 0), 0u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()), tail);
  EXPECT_EQ(m.screen_attr(1, screen_row(text::FAILURE)), plat::RED);
  if (GetParam().class_line) {
    EXPECT_EQ(m.screen_attr(1, screen_row(GetParam().class_line)), plat::RED);
  }
  EXPECT_EQ(page_writes(0).size(), 1u);
  expect_interrupts_restored();
}

INSTANTIATE_TEST_SUITE_P(SenseKeys, PageWriteRefused,
                         ::testing::Values(RefusalCase{"Received", 0x24, text::RECEIVED_WRONG},
                                           RefusalCase{"Flash", 0x31, text::FLASH_WRONG},
                                           RefusalCase{"OtherClass", 0x50, nullptr}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                           return std::string(info.param.name);
                         });

// A page write that fails before any completion check reports the class
// of the last check that failed, here the MODE SENSE's.
// A page write that fails without reaching a completion check prints no
// class line: the MODE SENSE refused before it with sense key 2 is not this
// run's failure.
TEST_F(Upgrade, AFailureWithoutCompletionPrintsNoClassLineOfAnEarlierError)
{
  struct Case {
    const char *what;
    std::string fault;
    size_t page_writes;
  };
  const Case cases[] = {
      // The third PACKET command, after INQUIRY and MODE SENSE: the first page write.
      {"no answer to bank 0's PACKET", "kind = \"no_packet_answer\"\nphase = \"packet\"\nskip = 2\n", 0},
      {"no interrupt for bank 2's first block", "kind = \"no_irq\"\nphase = \"data\"\nbank = 2\ncount = 1\n", 2},
  };
  for (const Case &c : cases) {
    sim::boot(
        "[ide.primary.master]\ntype = \"cdrw\"\n"
        "[[ide.primary.master.faults]]\nkind = \"check\"\nphase = \"completion\"\nopcode = 0x5A\nvalue = 0x24\n"
        "[[ide.primary.master.faults]]\n" +
        c.fault);
    std::string image = good_image();

    Outcome out = run_program({"CDRW", image});

    std::vector<std::string> lines = lines_of(out.text);
    ASSERT_EQ(lines.size(), 9u) << c.what << "\n" << out.text;
    EXPECT_EQ(lines[7], text::FAILURE) << c.what;
    EXPECT_EQ(count_of(out.text, text::RECEIVED_WRONG), 0) << c.what;
    EXPECT_EQ(page_writes(0).size(), c.page_writes) << c.what;
    EXPECT_EQ(device_report(0)["flash"]["state"], "unchanged") << c.what;
    expect_interrupts_restored();
  }
}

// Also where a BIOS or driver left the channel's drives off the interrupt
// line (nIEN set): no detection ran, so the form clears it itself.
TEST_F(Upgrade, KnownPositionIdentifiesTheDriveFirst)
{
  for (const char *machine : {"", "[machine]\nnien = \"secondary\"\n"}) {
    sim::boot(std::string(machine) + "[ide.secondary.master]\ntype = \"cdrw\"\n");
    std::string image = good_image();

    Outcome out = run_program({"CDRW", "2", image});

    std::vector<std::string> lines = lines_of(out.text);
    ASSERT_GE(lines.size(), 2u) << machine << out.text;
    EXPECT_EQ(lines[0], BANNER);
    EXPECT_EQ(lines[1], text::TRANSFERRING) << machine;
    expect_success_lines(lines, 2, "BEEF");
    EXPECT_EQ(page_writes(2).size(), 7u) << machine;
    expect_interrupts_restored();
  }
}

struct KnownGateCase {
  const char *name;
  const char pattern[6];
  bool allowed;
};

void PrintTo(const KnownGateCase &c, std::ostream *os) { *os << c.name; }

class KnownPositionGate : public Upgrade, public ::testing::WithParamInterface<KnownGateCase> {};

// The form knows no revision: only a blank or zero pattern lets it through,
// and a refusal comes before any command reaches the drive.
TEST_P(KnownPositionGate, JudgesAnEmptyRevision)
{
  sim::boot(CDRW_AT_0);
  std::vector<uint8_t> bytes = make_image(IMAGE, "beef", "     ", 0xBEEF);
  memcpy(bytes.data() + 4, GetParam().pattern, 5);
  std::string image = write_file("fw.bin", bytes);

  Outcome out = run_program({"CDRW", "0", image});

  if (GetParam().allowed) {
    EXPECT_EQ(count_of(out.text, text::TRANSFERRING), 1) << out.text;
  } else {
    EXPECT_EQ(lines_of(out.text), (std::vector<std::string>{BANNER, text::VERSION_REFUSED}));
    EXPECT_EQ(ide_accesses(), 0u);
  }
  expect_interrupts_restored();
}

INSTANTIATE_TEST_SUITE_P(Patterns, KnownPositionGate,
                         ::testing::Values(KnownGateCase{"Blank", "    x", true},
                                           KnownGateCase{"ZeroBytes", {0, 0, 0, 0, 'x'}, true},
                                           KnownGateCase{"Revision", "1.20x", false}),
                         [](const ::testing::TestParamInfo<KnownGateCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(Upgrade, KnownPositionWithoutADriveEndsAfterInquiry)
{
  sim::boot("");
  std::string image = good_image();

  Outcome out = run_program({"CDRW", "1", image});

  EXPECT_EQ(lines_of(out.text).back(), text::NOT_ON_PORT);
  EXPECT_EQ(count_of(out.text, "downloading"), 0);
}

TEST_F(Upgrade, TheProgramsOwnExecutableCarriesTheImage)
{
  const char *program = std::getenv("CDRWFLASH_BIN");
  ASSERT_NE(program, nullptr);
  sim::boot_default();

  Outcome out = run_program({program});

  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(count_of(out.text, text::SUCCESS), 1) << out.text;
  int programmed = 0;
  for (int position = 0; position < 4; position++) {
    json d = device_report(position);
    if (d.contains("flash") && d["flash"]["state"] == "programmed") programmed++;
  }
  EXPECT_EQ(programmed, 1);
  expect_interrupts_restored();
}

}  // namespace
