// cdrwflash as a user runs it: the built program as a process on a machine
// file, with what is typed on standard input; the exit status, the console
// transcript and the machine report are what the tests read.  Every run also
// checks that the interrupt masks and both vectors are back as the BIOS left
// them (Session::run).
#include <fstream>
#include <regex>

#include "tests/e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

const char CARRIED_CHECKSUM[] = "E6AA";  // the generated default image
const std::vector<int> ALL_BANKS{0, 1, 2, 3, 4, 5, FINAL_BANK};

// The listing of the built-in machine: a hard disk, the CD-R/RW drive on the
// primary slave and a DVD-ROM drive.
const Lines DEFAULT_LISTING{
    BANNER,
    text::DETECTING,
    text::CHECK_IDE_1,
    text::CHECK_IDE_2,
    text::total_detected(2),
    text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20 "),  // the revision's pad
};

Lines slice(const Lines &lines, size_t from, size_t count = std::string::npos)
{
  if (from > lines.size()) return {};
  size_t end = count == std::string::npos ? lines.size() : std::min(lines.size(), from + count);
  return Lines(lines.begin() + (long)from, lines.begin() + (long)end);
}

// The lines of one good upgrade run, from "downloading firmware" on.
void expect_good_run(const Lines &lines, size_t from, const std::string &checksum)
{
  ASSERT_GE(lines.size(), from + 7) << "lines from " << from;
  EXPECT_EQ(slice(lines, from, 5), (Lines{text::DOWNLOADED, text::CHECK_SUM + checksum, text::POWER_WARNING,
                                          text::PROGRAMMED, text::SUCCESS}));
  EXPECT_TRUE(std::regex_match(lines[from + 5], std::regex(text::ELAPSED + std::string(R"(\d+\.\d{6} sec)"))))
      << lines[from + 5];
  EXPECT_EQ(lines[from + 6], text::RESTART);
}

std::string hex_byte(int value)
{
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// The checksum digits an image file carries in its first four bytes.
std::string digits_of(const std::string &image)
{
  std::vector<uint8_t> bytes = read_bytes(image);
  return bytes.size() < 4 ? "" : std::string(bytes.begin(), bytes.begin() + 4);
}

double elapsed_seconds(const std::string &transcript)
{
  size_t at = transcript.find(text::ELAPSED);
  return at == std::string::npos ? -1 : std::atof(transcript.c_str() + at + sizeof text::ELAPSED - 1);
}

// The attributes of the final screen's row that begins with `text`, one per
// character of `text`, as the report gives them; empty when no row begins so.
std::vector<int> row_colours(const json &report, const std::string &text)
{
  for (const json &row : report["screen"]["rows"]) {
    const std::string line = row["text"].get<std::string>();
    if (line.rfind(text, 0) != 0) continue;
    const std::string attrs = row["attributes"].get<std::string>();
    std::vector<int> colours;
    for (size_t i = 0; i < text.size(); i++) colours.push_back(std::stoi(attrs.substr(2 * i, 2), nullptr, 16));
    return colours;
  }
  return {};
}

std::vector<int> all_of(const std::string &text, int colour) { return std::vector<int>(text.size(), colour); }

// ---- The built-in machine --------------------------------------------------

using E2eDefaultMachine = Session;

TEST_F(E2eDefaultMachine, UpgradesItsOneDriveFromTheProgramsOwnPayload)
{
  Outcome r = run("", {});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slice(r.screen, 0, 6), DEFAULT_LISTING) << r.out;
  expect_good_run(r.screen, 6, CARRIED_CHECKSUM);
  EXPECT_EQ(r.screen.size(), 13u) << r.out;
  EXPECT_EQ(count_of(r.out, PROMPT), 0);
  // The flash programming alone keeps the drive busy for 25 s.
  EXPECT_GT(elapsed_seconds(r.out), 25.0);
  EXPECT_LT(elapsed_seconds(r.out), 27.0);

  json cdrw = device(r.report, 1);
  EXPECT_EQ(cdrw["packets"][0], "12 00 00 00 26 00 00 00 00 00 00 00");  // INQUIRY, detection
  EXPECT_EQ(cdrw["packets"][1].get<std::string>().substr(0, 2), "5A");   // MODE SENSE(10)
  EXPECT_EQ(cdrw["packets"].size(), 9u);
  EXPECT_EQ(banks_written(r.report, 1), ALL_BANKS);
  for (const json &w : cdrw["page_writes"]) {
    EXPECT_EQ(w["result"], "accepted") << w.dump();
    EXPECT_EQ(w["bytes"], 40960) << w.dump();
  }
  EXPECT_EQ(cdrw["page_writes"][6]["checksum"], CARRIED_CHECKSUM);
  EXPECT_EQ(cdrw["flash"]["state"], "programmed");
  EXPECT_EQ(cdrw["flash"]["checksum"], CARRIED_CHECKSUM);
  EXPECT_EQ(cdrw["revision"], "1.30");
  // The hard disk and the DVD-ROM drive saw detection only.
  EXPECT_EQ(device(r.report, 0)["ata_commands"], json::array({"08"}));
  EXPECT_EQ(device(r.report, 2)["packets"].size(), 1u);

  // The final screen: the warning blinks in light green, the success line is
  // light green, everything printed stays in the default colour.
  const std::string warning = text::POWER_WARNING;
  const std::string success = text::SUCCESS;
  EXPECT_EQ(row_colours(r.report, warning), all_of(warning, 0x8A));
  EXPECT_EQ(row_colours(r.report, success), all_of(success, 0x0A));
  EXPECT_EQ(row_colours(r.report, BANNER), all_of(BANNER, 0x07));
  EXPECT_EQ(row_colours(r.report, text::ELAPSED), all_of(text::ELAPSED, 0x07));
}

// ---- Command line ------------------------------------------------------------

struct CommandLineCase {
  const char *name;
  std::vector<std::string> args;
  bool usage;  // the usage text, else the open failure
};

void PrintTo(const CommandLineCase &c, std::ostream *os) { *os << c.name; }

class E2eCommandLine : public Session, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(E2eCommandLine, EndsBeforeAnyDriveIsTouched)
{
  Outcome r = run("", GetParam().args);

  EXPECT_EQ(r.status, 0);
  Lines want{BANNER};
  if (GetParam().usage) {
    // The program's path holds no backslash: the usage line shows it whole.
    const Lines usage = text::usage(program());
    want.insert(want.end(), usage.begin(), usage.end());
  } else {
    want.push_back(text::open_file_error(GetParam().args.back()));
  }
  EXPECT_EQ(r.screen, want) << r.out;
  EXPECT_EQ(commands_received(r.report), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, E2eCommandLine,
    ::testing::Values(CommandLineCase{"Help", {"/?"}, true}, CommandLineCase{"HelpH", {"/h"}, true},
                      CommandLineCase{"ThreeArguments", {"1", "fw.bin", "more"}, true},
                      CommandLineCase{"MissingFile", {"no-such-image.bin"}, false},
                      CommandLineCase{"MissingFileKnownPosition", {"1", "no-such-image.bin"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// `--help` and `--version` alone are the simulated PC's, as a host program
// answers them: no machine is built and no program runs.  With anything
// beside them, they are the program's arguments again.
TEST_F(Session, HostOptionsDescribeTheSimulatedPc)
{
  Outcome help = run_tool({program(), "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.find(BANNER), std::string::npos) << "the program ran";
  for (const char *word : {"cdrwflash /?", "CDRWFLASH_MACHINE", "CDRWFLASH_REPORT", "CDRWFLASH_PACE",
                           "CDRWFLASH_CONSOLE", "CDRWFLASH_TRACE", "CDRWFLASH_RECORD", "cdrwflash(1)"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word << " not in:\n" << help.out;
  const std::string shipped = "The shipped machine files: " + source_file("platform/sim/machines") + "\n";
  EXPECT_NE(help.out.find(shipped), std::string::npos) << help.out;

  Outcome version = run_tool({program(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("cdrwflash 5.0", 0), 0u) << version.out;

  Outcome beside = run({}, {"--help", "--version"});
  EXPECT_EQ(beside.screen, (Lines{BANNER, text::open_file_error("--version")})) << beside.out;
}

// Paced, the machine keeps the wall clock's time through the drive prompt:
// the second the answer takes to come (less the program's own start) is
// well over 50 s of machine time at pace 100, on top of the upgrade's own
// 25 s, and the upgrade itself is still timed from its own start.
TEST_F(Session, PacedRunKeepsTheWallClocksTimeThroughThePrompt)
{
  const std::string report = path("report.json");
  const std::string command = "sleep 1; printf '0\\nq\\n'";
  Outcome r =
      run_tool({"/bin/sh", "-c",
                "(" + command + ") | CDRWFLASH_PACE=100 CDRWFLASH_CONSOLE=transcript CDRWFLASH_MACHINE='" +
                    shipped_machine("two-drives.toml") + "' CDRWFLASH_REPORT='" + report + "' '" + program() + "'"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch elapsed;
  ASSERT_TRUE(std::regex_search(r.out, elapsed, std::regex(text::ELAPSED + std::string("([0-9.]+) sec")))) << r.out;
  EXPECT_NEAR(std::stod(elapsed[1]), 25.4, 0.5) << "the upgrade is not timed from its own start";
  std::ifstream in(report);
  const json machine = json::parse(in);
  EXPECT_GE(machine["virtual_seconds"].get<double>(), 75.0) << "the time at the prompt was not kept";
}

// ---- Detection and listing: the endings before any upgrade --------------------

struct EndingCase {
  const char *name;
  const char *machine;  // tests/machines/ or, with "shipped:", platform/sim/machines/
  Lines last_lines;
};

void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

class E2eEarlyEnding : public Session, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(E2eEarlyEnding, EndsWithoutAnUpgrade)
{
  std::string name = GetParam().machine;
  std::string file =
      name.rfind("shipped:", 0) == 0 ? shipped_machine(name.substr(8)) : source_file("tests/machines/" + name);
  Outcome r = run(file, {});

  EXPECT_EQ(r.status, 0);
  const Lines &want = GetParam().last_lines;
  ASSERT_GE(r.screen.size(), want.size()) << r.out;
  EXPECT_EQ(slice(r.screen, r.screen.size() - want.size()), want) << r.out;
  EXPECT_EQ(count_of(r.out, "downloading"), 0);
  EXPECT_EQ(count_of(r.out, PROMPT), 0);
  for (int position = 0; position < 4; position++)
    EXPECT_TRUE(banks_written(r.report, position).empty()) << "position " << position;
}

INSTANTIATE_TEST_SUITE_P(
    Listing, E2eEarlyEnding,
    ::testing::Values(EndingCase{"NoDriveFound", "no-drive.toml", {text::CHECK_IDE_2, text::NONE_DETECTED}},
                      EndingCase{
                          "NoneCarriesTheLabel", "no-cdrw.toml", {text::total_detected(2), text::NONE_UPGRADABLE}},
                      EndingCase{"OneDriveTooOld",
                                 "shipped:old-drive.toml",
                                 {text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.00 "), text::VERSION_REFUSED}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The prompt ------------------------------------------------------------------

// tests/machines/prompt.toml: drives 0 (1.20) and 1 (1.30) take the image,
// drive 2 is a DVD-ROM drive (found, not listed), drive 3 (1.00) is too old.
struct PromptCase {
  const char *name;
  const char *input;
  int prompts;
  int wrong_numbers;
  int refused_versions;
  std::vector<int> upgraded;  // IDE positions, in order
};

void PrintTo(const PromptCase &c, std::ostream *os) { *os << c.name; }

class E2ePrompt : public Session, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(E2ePrompt, AnswersLeadWhereTheyShould)
{
  const PromptCase &c = GetParam();
  Outcome r = run(source_file("tests/machines/prompt.toml"), {}, c.input);

  EXPECT_EQ(r.status, 0);
  // The transcript: a run with many answers is longer than one screen.
  EXPECT_EQ(slice(r.lines, 4, 4),
            (Lines{text::total_detected(4), text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20"),
                   text::drive_line(1, "ATAPI   CD-R/RW 48X16   ", "1.30"),
                   text::drive_line(3, "ATAPI   CD-R/RW 52X24   ", "1.00")}))
      << r.out;
  EXPECT_EQ(count_of(r.out, PROMPT), c.prompts) << r.out;
  EXPECT_EQ(count_of(r.out, text::WRONG_NUMBER + std::string("\n")), c.wrong_numbers) << r.out;
  EXPECT_EQ(count_of(r.out, text::VERSION_REFUSED + std::string("\n")), c.refused_versions) << r.out;
  EXPECT_EQ(count_of(r.out, text::SUCCESS + std::string("\n")), (int)c.upgraded.size()) << r.out;
  // Every run derives the same expected checksum from the unchanged trailer.
  EXPECT_EQ(count_of(r.out, text::CHECK_SUM + std::string(CARRIED_CHECKSUM) + "\n"), (int)c.upgraded.size());
  for (int position = 0; position < 4; position++) {
    bool upgraded = std::find(c.upgraded.begin(), c.upgraded.end(), position) != c.upgraded.end();
    EXPECT_EQ(banks_written(r.report, position), upgraded ? ALL_BANKS : std::vector<int>{}) << "position " << position;
    if (upgraded) {
      EXPECT_EQ(device(r.report, position)["flash"]["state"], "programmed") << "position " << position;
    }
  }
  // The run ends at the prompt, as the last answer quit or the input ended.
  EXPECT_EQ(r.screen.back().rfind(PROMPT, 0), 0u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, E2ePrompt,
    ::testing::Values(
        // 2 was found but is not listed, 4 was not found.
        PromptCase{"WrongNumbers", "2\n4\nq\n", 3, 2, 0, {}}, PromptCase{"NegativeNumber", "-1\nQ\n", 2, 1, 0, {}},
        // A word that is not a plain number chooses nothing.
        PromptCase{"WordIsNoDrive", "abc\nq\n", 2, 1, 0, {}},
        PromptCase{"NumberWithTrailingLetter", "1x\nq\n", 2, 1, 0, {}},
        PromptCase{"RefusedVersionPromptsAgain", "3\nq\n", 2, 0, 1, {}}, PromptCase{"QuitWord", "quit\n", 1, 0, 0, {}},
        PromptCase{"TwoUpgrades", "0\n1\nq\n", 3, 0, 0, {0, 1}}, PromptCase{"EndOfInput", "", 1, 0, 0, {}},
        PromptCase{"EndOfInputAfterAnUpgrade", "1", 2, 0, 0, {1}},
        // A long word is one answer, refused; no part of it is read as the next.
        PromptCase{"LongWord",
                   "1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0\nq\n",
                   2,
                   1,
                   0,
                   {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The shipped example of two upgradable drives, answered as a user would.
TEST_F(E2ePrompt, ShippedTwoDriveMachineUpgradesBothInOneRun)
{
  Outcome r = run(shipped_machine("two-drives.toml"), {}, "0\n1\nq\n");

  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.screen.size(), 24u) << r.out;
  EXPECT_EQ(slice(r.screen, 0, 8),
            (Lines{BANNER, text::DETECTING, text::CHECK_IDE_1, text::CHECK_IDE_2, text::total_detected(2),
                   text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20 "),
                   text::drive_line(1, "ATAPI   CD-R/RW 48X16   ", "1.10  "), std::string(PROMPT) + "0"}));
  expect_good_run(r.screen, 8, CARRIED_CHECKSUM);
  EXPECT_EQ(r.screen[15], std::string(PROMPT) + "1");
  expect_good_run(r.screen, 16, CARRIED_CHECKSUM);
  EXPECT_EQ(r.screen[23], std::string(PROMPT) + "q");
  for (int position : {1, 2}) {
    EXPECT_EQ(banks_written(r.report, position), ALL_BANKS) << "position " << position;
    EXPECT_EQ(device(r.report, position)["revision"], "1.30") << "position " << position;
  }
}

// ---- The known-position form -------------------------------------------------------

using E2eKnownPosition = Session;

TEST_F(E2eKnownPosition, IdentifiesTheDriveAndUpgradesIt)
{
  std::string image = build_file("firmware/anyrev.img");
  Outcome r = run("", {"1", image});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slice(r.screen, 0, 2), (Lines{BANNER, text::TRANSFERRING})) << r.out;
  expect_good_run(r.screen, 2, digits_of(image));
  EXPECT_EQ(r.screen.size(), 9u) << r.out;
  json cdrw = device(r.report, 1);
  EXPECT_EQ(cdrw["packets"][0].get<std::string>().substr(0, 2), "12");  // INQUIRY first
  EXPECT_EQ(banks_written(r.report, 1), ALL_BANKS);
  EXPECT_EQ(cdrw["flash"]["state"], "programmed");
  // No detection ran: the other devices saw nothing.
  EXPECT_TRUE(device(r.report, 0)["ata_commands"].empty());
  EXPECT_TRUE(device(r.report, 2)["ata_commands"].empty());
}

// No revision is read in this form, so an image with a revision pattern is
// refused before any command reaches the drive.
TEST_F(E2eKnownPosition, PatternOtherThanBlanksIsRefusedBeforeTheDriveHearsAnything)
{
  Outcome r = run("", {"1", build_file("firmware/external.img")});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, (Lines{BANNER, text::VERSION_REFUSED})) << r.out;
  EXPECT_EQ(commands_received(r.report), 0u) << r.report["ide"].dump();
}

struct NoDriveCase {
  const char *name;
  const char *position;
};

void PrintTo(const NoDriveCase &c, std::ostream *os) { *os << c.name; }

class E2eKnownPositionInquiry : public Session, public ::testing::WithParamInterface<NoDriveCase> {};

TEST_P(E2eKnownPositionInquiry, FailsWithoutAPacketDrive)
{
  Outcome r = run("", {GetParam().position, build_file("firmware/anyrev.img")});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, (Lines{BANNER, text::NOT_ON_PORT})) << r.out;
  for (int position = 0; position < 4; position++) EXPECT_TRUE(banks_written(r.report, position).empty());
}

INSTANTIATE_TEST_SUITE_P(Positions, E2eKnownPositionInquiry,
                         ::testing::Values(NoDriveCase{"HardDisk", "0"}, NoDriveCase{"EmptySlave", "3"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The upgrade run's failures ------------------------------------------------------

using E2eUpgradeRun = Session;

TEST_F(E2eUpgradeRun, RefusedModeSenseDoesNotStopIt)
{
  std::string m = machine("m.toml", "[ide.primary.slave]\ntype = \"cdrw\"\nrefuse = [0x5A]\n");
  Outcome r = run(m, {});

  expect_good_run(r.screen, 6, CARRIED_CHECKSUM);
  EXPECT_EQ(banks_written(r.report, 1), ALL_BANKS);
  EXPECT_EQ(device(r.report, 1)["flash"]["state"], "programmed");
}

TEST_F(E2eUpgradeRun, ChecksumMismatchStopsBeforeTheLastBank)
{
  // The pattern changed without the digits: the image no longer sums to them.
  std::string image = path("bad.img");
  fwpack({"external", "--image", build_file("firmware/default.img"), "--pattern", "     ", "--as-is", "-o", image});
  std::string m = shipped_machine("default.toml");

  Outcome r = run(m, {image});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slice(r.screen, 6), (Lines{text::DOWNLOADED, text::CHECK_SUM_WRONG, text::FAILURE, text::RESTART}))
      << r.out;
  EXPECT_EQ(banks_written(r.report, 1), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(device(r.report, 1)["packets"].size(), 8u);  // INQUIRY, MODE SENSE, six banks
  EXPECT_EQ(device(r.report, 1)["flash"]["state"], "unchanged");
  EXPECT_EQ(device(r.report, 1)["revision"], "1.20");
}

// The program's own executable cut off right after the last bank header:
// the last bank's read delivers nothing.
TEST_F(E2eUpgradeRun, LastBankMissingFromTheExecutableIsAReadError)
{
  std::vector<uint8_t> bytes = read_bytes(program());
  ASSERT_GT(bytes.size(), IMAGE_SIZE);
  bytes.resize(bytes.size() - 16384);
  std::string exe = path("cdrwflash-cut");
  write_bytes(exe, bytes);
  fs::permissions(exe, fs::perms::owner_all);

  Outcome r = run("", {}, "", exe);

  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.screen.size(), 7u) << r.out;
  EXPECT_EQ(r.screen[6].rfind(text::DOWNLOADING + std::string(" "), 0), 0u);
  EXPECT_NE(r.screen[6].find(text::READ_FILE_ERROR), std::string::npos) << r.screen[6];
  EXPECT_EQ(banks_written(r.report, 1), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(device(r.report, 1)["flash"]["state"], "unchanged");
}

struct PageWriteCase {
  const char *name;
  const char *machine;     // shipped example, or null for `faults`
  const char *faults;      // fault tables for the primary slave
  const char *class_line;  // null: none
  std::vector<int> banks;  // page writes the drive took as such
  const char *last_write;  // the last one's result
  const char *flash;
};

void PrintTo(const PageWriteCase &c, std::ostream *os) { *os << c.name; }

class E2ePageWriteFailure : public Session, public ::testing::WithParamInterface<PageWriteCase> {};

TEST_P(E2ePageWriteFailure, ReportsTheFailureClass)
{
  const PageWriteCase &c = GetParam();
  std::string m = c.machine ? shipped_machine(c.machine)
                            : machine("m.toml", std::string("[ide.primary.master]\ntype = \"disk\"\n"
                                                            "[ide.primary.slave]\ntype = \"cdrw\"\n") +
                                                    c.faults);
  Outcome r = run(m, {});

  EXPECT_EQ(r.status, 0);
  int failing = c.banks.empty() ? 0 : c.banks.back();
  bool final_bank = failing == FINAL_BANK;
  size_t tail = final_bank ? 10 : 7;  // the last bank's lines come first
  ASSERT_GE(r.screen.size(), tail) << r.out;
  EXPECT_EQ(r.screen[tail - 1].rfind(std::string(final_bank ? text::UPGRADING : text::DOWNLOADING) + " ", 0), 0u)
      << r.out;
  Lines want;
  if (c.class_line) want.push_back(c.class_line);
  want.insert(want.end(), {text::FAILURE, text::RESTART});
  EXPECT_EQ(slice(r.screen, tail), want) << r.out;
  for (const char *red : {c.class_line, text::FAILURE}) {
    if (red) {
      EXPECT_EQ(row_colours(r.report, red), all_of(red, 0x04)) << red;
    }
  }
  json cdrw = device(r.report, 1);
  EXPECT_EQ(banks_written(r.report, 1), c.banks);
  if (!c.banks.empty()) {
    EXPECT_EQ(cdrw["page_writes"].back()["result"], c.last_write);
  }
  EXPECT_EQ(cdrw["packets"].back().get<std::string>().substr(0, 20), "55 00 2B 51 45 56 " + hex_byte(failing));
  EXPECT_EQ(cdrw["flash"]["state"], c.flash);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorRegister, E2ePageWriteFailure,
    ::testing::Values(
        // Error 0x24: bank 3 ends with CHECK.
        PageWriteCase{
            "Received0x24", "hostile-drive.toml", nullptr, text::RECEIVED_WRONG, {0, 1, 2, 3}, "refused", "unchanged"},
        PageWriteCase{"Flash0x31",
                      nullptr,
                      "[[ide.primary.slave.faults]]\nkind = \"check\"\nbank = 5\nvalue = 0x31\n",
                      text::FLASH_WRONG,
                      {0, 1, 2, 3, 4, 5},
                      "refused",
                      "unchanged"},
        // Error 0x50: a drive without the page write refuses bank 0's packet
        // as an unknown command.
        PageWriteCase{"IllegalRequest0x50", "refuses-image.toml", nullptr, nullptr, {}, nullptr, "unchanged"},
        // The flash itself fails to program after the final bank.
        PageWriteCase{"FlashProgramming",
                      nullptr,
                      "[[ide.primary.slave.faults]]\nkind = \"flash_fault\"\nphase = \"programming\"\n",
                      text::FLASH_WRONG,
                      {0, 1, 2, 3, 4, 5, FINAL_BANK},
                      "accepted",
                      "programming failed"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Firmware sources ----------------------------------------------------------------

using E2eFirmwareSource = Session;

TEST_F(E2eFirmwareSource, NamedFileOfAWholeImage)
{
  std::string image = build_file("firmware/external.img");
  ASSERT_EQ(fs::file_size(image), IMAGE_SIZE);

  Outcome r = run("", {image});

  expect_good_run(r.screen, 6, CARRIED_CHECKSUM);
  EXPECT_EQ(device(r.report, 1)["flash"]["checksum"], CARRIED_CHECKSUM);
  EXPECT_EQ(device(r.report, 1)["revision"], "1.30");
}

// A file that ends inside bank 2: the rest of that bank and banks 3 to 6 go
// out as zeros, and the checksum covers the bytes read.  The drive checks the
// running sum of every byte it receives against the packet's, so a byte of an
// earlier bank left in the buffer would be refused.
TEST_F(E2eFirmwareSource, ShortFileIsZeroFilled)
{
  constexpr size_t LENGTH = 100000;
  std::vector<uint8_t> image = read_bytes(build_file("firmware/default.img"));
  ASSERT_EQ(image.size(), IMAGE_SIZE);
  std::fill(image.begin() + LENGTH, image.end(), 0);
  write_bytes(path("zero-tail.img"), image);
  fwpack({"external", "--image", path("zero-tail.img"), "--pattern", "     ", "-o", path("full.img")});
  image = read_bytes(path("full.img"));
  image.resize(LENGTH);
  write_bytes(path("short.img"), image);
  std::string digits = digits_of(path("short.img"));

  Outcome r = run("", {path("short.img")});

  expect_good_run(r.screen, 6, digits);
  json cdrw = device(r.report, 1);
  ASSERT_EQ(banks_written(r.report, 1), ALL_BANKS);
  for (int bank = 2; bank < 7; bank++) EXPECT_EQ(cdrw["page_writes"][bank]["checksum"], digits) << "bank " << bank;
  for (const json &w : cdrw["page_writes"]) EXPECT_EQ(w["result"], "accepted") << w.dump();
  EXPECT_EQ(cdrw["flash"]["checksum"], digits);
}

// A machine whose drive keeps its flash in a file: the second run finds the
// revision the first one wrote.
TEST_F(E2eFirmwareSource, PersistentFlashShowsTheNewRevisionNextTime)
{
  std::string m = shipped_machine("persistent.toml");

  Outcome first = run(m, {});
  expect_good_run(first.screen, 6, CARRIED_CHECKSUM);
  EXPECT_EQ(first.screen[5], text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20 "));
  ASSERT_EQ(fs::file_size(path("persistent-flash.bin")), IMAGE_SIZE);

  Outcome second = run(m, {});
  EXPECT_EQ(second.screen[5], text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.30 ")) << second.out;
  json flash = device(second.report, 1)["flash"];
  EXPECT_EQ(flash["revision_at_start"], "1.30");
  EXPECT_EQ(flash["checksum_at_start"], CARRIED_CHECKSUM);
}

}  // namespace
}  // namespace e2e
