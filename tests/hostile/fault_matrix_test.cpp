// The fault matrix: every misbehaviour knob of the simulated CD-R/RW drive,
// in each phase of a run where it can strike (discovery, INQUIRY, MODE
// SENSE, the banks of the page write, the flash programming), run end to end
// as its own program start, with the outcome the program must show: its
// outcome lines, the one failure class line it names (or none) with the
// other classes absent, exit status 0, the masks and vectors back as the
// BIOS left them, where the knob struck (phase, and the command or bank),
// and the drive's flash, which is never programmed with an image whose
// checksum does not match.  The rows are printed as a table.
#include "tests/hostile/program.h"
#include "tests/kit/kit.h"
#include "tests/kit/texts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace text = kit::text;
using nlohmann::json;

// The lines that tell how a run ended; a row names those its screen shows
// (each once), and the others must not show.
const char *const OUTCOMES[] = {text::SUCCESS, text::FAILURE, text::NONE_DETECTED, text::NOT_ON_PORT,
                                text::CHECK_SUM_WRONG};
// The failure classes: a row names the one its screen shows, or none.
const char *const CLASSES[] = {text::RECEIVED_WRONG, text::FLASH_WRONG};

struct Row {
  const char *knob;
  std::string phase;                   // where it strikes, in the run's terms
  std::string faults;                  // fault tables for the drive (TOML)
  std::vector<const char *> outcome;   // of OUTCOMES, the lines shown
  const char *failure_class;           // of CLASSES, the line shown; nullptr: none
  std::string struck;                  // where the knobs struck (struck_at), "" for nowhere
  const char *flash;                   // the flash state at exit
  std::string drive = "";              // more keys of the drive
  std::vector<std::string> args = {};  // command line (none: the carried image)
};

// One [[faults]] table of the drive on the primary slave.
std::string fault(const std::string &kind, const std::string &phase, const std::string &more = "")
{
  return "[[ide.primary.slave.faults]]\nkind = \"" + kind + "\"\nphase = \"" + phase + "\"\n" + more;
}

std::string bank(int n) { return "bank = " + std::to_string(n) + "\n"; }
const std::string INQUIRY = "opcode = 0x12\n";
const std::string MODE_SENSE = "opcode = 0x5A\n";
const std::string PAGE_WRITE = "opcode = 0x55\n";

std::string machine(const Row &row)
{
  return "[ide.primary.master]\ntype = \"disk\"\n"
         "[ide.primary.slave]\ntype = \"cdrw\"\nrevision = \"1.20\"\n" +
         row.drive + row.faults;
}

// The rows.  Every bank of the page write meets the drive's refusal; the
// other knobs strike where a real drive shows them.
std::vector<Row> rows()
{
  std::vector<Row> r;
  const std::vector<const char *> upgraded = {text::SUCCESS};
  const std::vector<const char *> failed = {text::FAILURE};
  const std::vector<const char *> none_detected = {text::NONE_DETECTED};
  const char *const none = nullptr;

  // ---- a drive that behaves, from either firmware source ----
  r.push_back({"none", "whole run, carried image", "", upgraded, none, "", "programmed"});
  r.push_back({"none", "whole run, known position", "", upgraded, none, "", "programmed", "", {"1", "@ANYREV"}});
  // An image whose trailer does not match its bytes stops before the final
  // bank: the drive has banks 0 to 5 and keeps its old flash.
  r.push_back({"none",
               "image checksum does not match",
               "",
               {text::CHECK_SUM_WRONG, text::FAILURE},
               none,
               "",
               "unchanged",
               "",
               {"@BADSUM"}});

  // ---- discovery: the reset and its signature ----
  r.push_back({"bsy_stuck", "discovery reset", fault("bsy_stuck", "reset"), none_detected, none, "reset", "unchanged"});
  r.push_back({"drq_stuck", "discovery reset", fault("drq_stuck", "reset"), none_detected, none, "reset", "unchanged"});
  // An interrupt outside the drive's phases goes to the BIOS's handler
  // between the waits (they leave the line as the BIOS left it), or is
  // claimed by a wait while the drive is still busy: the claim is dropped,
  // the status read takes the interrupt back, and the run goes on.
  r.push_back(
      {"spurious_irq", "discovery reset", fault("spurious_irq", "reset"), upgraded, none, "reset", "programmed"});
  r.push_back({"irq_storm", "discovery reset", fault("irq_storm", "reset"), upgraded, none, "reset", "programmed"});

  // ---- the INQUIRY of discovery ----
  r.push_back({"bsy_stuck", "INQUIRY", fault("bsy_stuck", "command", INQUIRY), none_detected, none, "command INQUIRY",
               "unchanged"});
  r.push_back({"no_packet_answer", "INQUIRY", fault("no_packet_answer", "packet", "count = 1\n"), none_detected, none,
               "packet #1", "unchanged"});
  r.push_back({"check", "INQUIRY", fault("check", "command", INQUIRY + "value = 0x50\n"), none_detected, none,
               "command INQUIRY", "unchanged"});
  r.push_back({"wrong_reason", "INQUIRY", fault("wrong_reason", "data", INQUIRY + "value = 3\n"), none_detected, none,
               "data INQUIRY", "unchanged"});
  r.push_back(
      {"no_irq", "INQUIRY", fault("no_irq", "data", INQUIRY), none_detected, none, "data INQUIRY", "unchanged"});
  // A block over the 38-byte limit and a reply longer than asked for still
  // fit the buffer; one longer than the buffer makes the INQUIRY fail.
  r.push_back({"oversize_block", "INQUIRY, block over the limit",
               fault("oversize_block", "data", INQUIRY + "value = 138\n") +
                   fault("extra_data", "data", INQUIRY + "value = 100\n"),
               upgraded, none, "data INQUIRY", "programmed"});
  r.push_back({"extra_data", "INQUIRY, longer reply", fault("extra_data", "data", INQUIRY + "value = 2000\n"), upgraded,
               none, "data INQUIRY", "programmed"});
  r.push_back({"extra_data", "INQUIRY, longer than the buffer",
               fault("extra_data", "data", INQUIRY + "value = 50000\n"), none_detected, none, "data INQUIRY",
               "unchanged"});
  // Interrupts after the INQUIRY's completion fare as after the reset above.
  r.push_back({"spurious_irq", "INQUIRY", fault("spurious_irq", "completion", INQUIRY), upgraded, none,
               "completion INQUIRY", "programmed"});
  r.push_back({"irq_storm", "INQUIRY", fault("irq_storm", "data", INQUIRY + "value = 50\n"), upgraded, none,
               "data INQUIRY", "programmed"});
  r.push_back(
      {"vanish", "INQUIRY", fault("vanish", "command", INQUIRY), none_detected, none, "command INQUIRY", "unchanged"});
  // The known-position form identifies the drive with its own INQUIRY.
  r.push_back({"check",
               "INQUIRY, known position",
               fault("check", "command", INQUIRY + "value = 0x20\n"),
               {text::NOT_ON_PORT},
               none,
               "command INQUIRY",
               "unchanged",
               "",
               {"1", "@ANYREV"}});

  // ---- MODE SENSE: its failure does not stop the run ----
  r.push_back({"check", "MODE SENSE", fault("check", "command", MODE_SENSE + "value = 0x50\n"), upgraded, none,
               "command MODE SENSE", "programmed"});
  r.push_back({"no_irq", "MODE SENSE", fault("no_irq", "completion", MODE_SENSE), upgraded, none,
               "completion MODE SENSE", "programmed"});
  r.push_back({"drq_stuck", "MODE SENSE", fault("drq_stuck", "completion", MODE_SENSE), failed, none,
               "completion MODE SENSE", "unchanged"});
  r.push_back({"bsy_stuck", "MODE SENSE", fault("bsy_stuck", "command", MODE_SENSE), failed, none, "command MODE SENSE",
               "unchanged"});
  r.push_back({"vanish", "MODE SENSE", fault("vanish", "command", MODE_SENSE), failed, none, "command MODE SENSE",
               "unchanged"});
  r.push_back({"irq_storm", "MODE SENSE", fault("irq_storm", "completion", MODE_SENSE + "value = 200\n"), upgraded,
               none, "completion MODE SENSE", "programmed"});

  // ---- each bank of the page write ----
  for (int b : {0, 1, 2, 3, 4, 5, 0xFF}) {
    char label[32];
    std::snprintf(label, sizeof label, b == 0xFF ? "final bank" : "bank %d", b);
    std::string where = label;
    r.push_back({"check", "refused before " + where + "'s data", fault("check", "command", bank(b) + "value = 0x24\n"),
                 failed, text::RECEIVED_WRONG, "command " + where, "unchanged"});
  }
  r.push_back({"check", "bank 2 completion", fault("check", "completion", bank(2) + "value = 0x31\n"), failed,
               text::FLASH_WRONG, "completion bank 2", "unchanged"});
  r.push_back({"check", "bank 4 completion, no class", fault("check", "completion", bank(4) + "value = 0x50\n"), failed,
               none, "completion bank 4", "unchanged"});
  r.push_back({"no_irq", "bank 0 first block", fault("no_irq", "data", bank(0) + "count = 1\n"), failed, none,
               "data bank 0", "unchanged"});
  r.push_back({"no_irq", "bank 3 completion", fault("no_irq", "completion", bank(3)), upgraded, none,
               "completion bank 3", "programmed"});
  r.push_back({"wrong_reason", "bank 1 data", fault("wrong_reason", "data", bank(1) + "value = 2\n"), failed, none,
               "data bank 1", "unchanged"});
  r.push_back({"wrong_reason", "bank 5 completion", fault("wrong_reason", "completion", bank(5) + "value = 0\n"),
               failed, none, "completion bank 5", "unchanged"});
  // A drive asking for a block beyond what is left to send is refused
  // before the block moves; blocks below the limit are simply more blocks.
  r.push_back({"oversize_block", "bank 2, block beyond the rest",
               fault("oversize_block", "data", bank(2) + "value = 41472\n") +
                   fault("extra_data", "data", bank(2) + "value = 512\n"),
               failed, none, "data bank 2", "unchanged"});
  r.push_back({"oversize_block", "bank 3, 4096-byte blocks",
               fault("oversize_block", "data", bank(3) + "value = 4096\n"), upgraded, none, "data bank 3",
               "programmed"});
  r.push_back({"extra_data", "bank 4 data", fault("extra_data", "data", bank(4) + "value = 512\n"), failed, none,
               "data bank 4", "unchanged"});
  r.push_back({"drq_stuck", "bank 1 completion", fault("drq_stuck", "completion", bank(1)), failed, none,
               "completion bank 1", "unchanged"});
  r.push_back({"bsy_stuck", "bank 3 completion, busy past 500 tries", fault("bsy_stuck", "completion", bank(3)), failed,
               none, "completion bank 3", "unchanged"});
  // Claimed while the drive is still busy with the block: dropped.
  r.push_back({"spurious_irq", "bank 2 data", fault("spurious_irq", "data", bank(2)), upgraded, none, "data bank 2",
               "programmed"});
  r.push_back({"spurious_irq", "bank 5 completion", fault("spurious_irq", "completion", bank(5)), upgraded, none,
               "completion bank 5", "programmed"});
  r.push_back({"irq_storm", "bank 1 data", fault("irq_storm", "data", bank(1) + "count = 1\n"), upgraded, none,
               "data bank 1", "programmed"});
  // After the final bank's completion the run is over.
  r.push_back({"irq_storm", "final bank completion", fault("irq_storm", "completion", bank(0xFF)), upgraded, none,
               "completion final bank", "programmed"});
  r.push_back({"vanish", "between detection and the upgrade", fault("vanish", "command", PAGE_WRITE), failed, none,
               "command bank 0", "unchanged"});
  r.push_back({"vanish", "bank 4", fault("vanish", "command", bank(4)), failed, none, "command bank 4", "unchanged"});

  // ---- the PACKET command of a page write, chosen by its place: INQUIRY is
  // the first, MODE SENSE the second, bank k the (k + 3)th ----
  // The reason is not read when DRQ shows first.
  r.push_back({"wrong_reason", "bank 2 packet request",
               fault("wrong_reason", "packet", "skip = 4\ncount = 1\nvalue = 0\n"), upgraded, none, "packet #5 bank 2",
               "programmed"});
  r.push_back({"bsy_stuck", "final bank packet", fault("bsy_stuck", "packet", "skip = 8\n"), failed, none, "packet #9",
               "unchanged"});
  r.push_back({"no_packet_answer", "bank 5 packet", fault("no_packet_answer", "packet", "skip = 7\n"), failed, none,
               "packet #8", "unchanged"});
  r.push_back({"spurious_irq", "bank 1 packet request", fault("spurious_irq", "packet", "skip = 3\ncount = 1\n"),
               upgraded, none, "packet #4 bank 1", "programmed"});
  // A drive that interrupts when it asks for the packet: the packet wait
  // sees DRQ first and leaves the claimed interrupt recorded; the data wait
  // that follows finds the drive busy with the packet, drops the claim and
  // waits for the drive's own interrupt.
  r.push_back({"packet_irq", "every packet request with interrupt", "", upgraded, none, "", "programmed",
               "packet_irq = true\n"});
  // Where the drive itself refuses, the dropped claims change nothing: the
  // refusal and its class line stand.
  r.push_back({"spurious_irq", "bank 2 data, then bank 4 refused",
               fault("spurious_irq", "data", bank(2)) + fault("check", "command", bank(4) + "value = 0x24\n"), failed,
               text::RECEIVED_WRONG, "data bank 2, command bank 4", "unchanged"});
  r.push_back({"packet_irq", "bank 3 refused at its completion",
               fault("check", "completion", bank(3) + "value = 0x31\n"), failed, text::FLASH_WRONG, "completion bank 3",
               "unchanged", "packet_irq = true\n"});
  // A drive that asks for an odd-sized block gets its last byte in a half
  // word and goes on.
  r.push_back({"oversize_block", "bank 1, odd blocks", fault("oversize_block", "data", bank(1) + "value = 4095\n"),
               upgraded, none, "data bank 1", "programmed"});

  // ---- the flash programming after the final bank ----
  r.push_back({"flash_fault", "programming", fault("flash_fault", "programming"), failed, text::FLASH_WRONG,
               "programming", "programming failed"});
  r.push_back(
      {"flash_time 60 s", "programming past a minute", "", upgraded, none, "", "programmed", "flash_time = 60.0\n"});
  r.push_back(
      {"flash_time 49 s", "programming within 500 tries", "", upgraded, none, "", "programmed", "flash_time = 49.0\n"});
  // A drive that stays busy is given time while it shows BSY: minutes for
  // its flash, up to a limit past which the run fails, without advising a
  // restart while the drive is still busy.
  r.push_back({"flash_time 240 s", "programming for four minutes", "", upgraded, none, "", "programmed",
               "flash_time = 240.0\n"});
  r.push_back({"flash_time 700 s", "programming past the hard limit", "", failed, none, "", "programming unfinished",
               "flash_time = 700.0\n"});
  return r;
}

std::string cell(const std::string &text, size_t width)
{
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

int count_of(const std::string &text, const char *line)
{
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

// Where the drive's knobs struck: each distinct place once, in the order
// they first struck, as "phase command", the command a page write's bank
// ("bank 3", "final bank"), INQUIRY or MODE SENSE; at the packet phase the
// PACKET command's number and, once its packet came, its bank.
std::string struck_at(const json &drive)
{
  std::vector<std::string> places;
  if (drive.is_null()) return "";
  for (const json &f : drive["faults_struck"]) {
    std::string phase = f["phase"].get<std::string>();
    std::string place = phase;
    std::string bank;
    if (f.contains("bank")) bank = f["bank"] == 0xFF ? "final bank" : "bank " + std::to_string(f["bank"].get<int>());
    if (phase == "packet") {
      place += " #" + std::to_string(f["packet_command"].get<int>());
      if (!bank.empty()) place += " " + bank;
    } else if (phase != "reset" && phase != "programming") {
      const int opcode = f["opcode"].get<int>();
      place += " " + (!bank.empty()    ? bank
                      : opcode == 0x12 ? std::string("INQUIRY")
                      : opcode == 0x5A ? std::string("MODE SENSE")
                                       : "opcode " + std::to_string(opcode));
    }
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  std::string text;
  for (const std::string &p : places) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// The screen's outcome in a few words, for the table.
std::string outcome_of(const hostile::Run &run)
{
  for (const char *line : {text::FLASH_WRONG, text::RECEIVED_WRONG, text::CHECK_SUM_WRONG, text::NOT_ON_PORT,
                           text::NONE_DETECTED, text::SUCCESS, text::FAILURE})
    if (run.screen.find(line) != std::string::npos) return line;
  return run.timed_out ? "(hang)" : "(no outcome line)";
}

TEST(FaultMatrix, EveryKnobInEveryPhase)
{
  fs::path dir = kit::scratch_dir("hostile", "matrix");
  const unsigned expected_sum = kit::carried_checksum();
  const std::string anyrev = std::string(std::getenv("CDRWFLASH_BINARY_DIR")) + "/firmware/anyrev.img";
  // The carried image as a file with its trailer's first digit changed.
  const std::string badsum = (dir / "badsum.img").string();
  {
    std::vector<unsigned char> image = kit::carried_image();
    ASSERT_EQ(image.size(), 262144u);
    std::ifstream in(anyrev, std::ios::binary);
    in.read((char *)image.data(), 9);
    image[0] = image[0] == '0' ? '1' : '0';
    std::ofstream(badsum, std::ios::binary).write((const char *)image.data(), (std::streamsize)image.size());
  }

  std::string table;
  table += cell("knob", 17) + cell("phase", 40) + cell("outcome", 54) + cell("st", 4) + cell("irq", 5) +
           cell("flash", 23) + cell("struck at", 30) + "row\n";
  int failed_rows = 0;
  for (const Row &row : rows()) {
    std::vector<std::string> args = row.args;
    for (std::string &a : args)
      if (a == "@ANYREV")
        a = anyrev;
      else if (a == "@BADSUM")
        a = badsum;
    hostile::Run run = hostile::run_program(dir, machine(row), args);
    std::string problems;
    if (run.timed_out) problems += "did not end; ";
    if (run.status != 0) problems += "exit status " + std::to_string(run.status) + "; ";
    std::string irq = kit::left_as_found(run.report);
    problems += irq;
    // A programmed flash must hold an image whose sum is what the source's
    // trailer gives: the carried image's, or a named file's first four bytes.
    unsigned trailer_sum = expected_sum;
    if (!args.empty()) {
      char digits[5] = {};
      std::ifstream(args.back(), std::ios::binary).read(digits, 4);
      trailer_sum = (unsigned)std::stoul(digits, nullptr, 16);
    }
    problems += hostile::flash_faults(run.report, trailer_sum);
    for (const char *line : OUTCOMES) {
      const bool expected = std::find(row.outcome.begin(), row.outcome.end(), line) != row.outcome.end();
      const int shown = count_of(run.screen, line);
      if (shown != (expected ? 1 : 0))
        problems += "\"" + std::string(line) + "\" shown " + std::to_string(shown) + " times; ";
    }
    for (const char *line : CLASSES) {
      const int shown = count_of(run.screen, line);
      if (shown != (line == row.failure_class ? 1 : 0))
        problems += "\"" + std::string(line) + "\" shown " + std::to_string(shown) + " times; ";
    }
    json drive = kit::device(run.report, 1);
    // The restart advice follows a failed page write only once the drive no
    // longer shows BSY: a busy drive may be programming its flash.
    const bool busy_at_exit =
        !drive.is_null() && drive["present_at_exit"].get<bool>() && (drive["status_at_exit"].get<int>() & 0x80);
    const bool advised = run.screen.find(text::RESTART) != std::string::npos;
    if (busy_at_exit && advised) problems += "advises a restart while the drive shows BSY; ";
    if (!busy_at_exit && count_of(run.screen, text::FAILURE) == 1 && !advised)
      problems += "no restart advised after the failure; ";
    const std::string struck = struck_at(drive);
    if (struck != row.struck) problems += "struck at \"" + struck + "\", not \"" + row.struck + "\"; ";
    std::string flash = drive.is_null() ? "?" : drive["flash"]["state"].get<std::string>();
    if (row.flash && flash != row.flash) problems += "flash " + flash + ", not " + row.flash + "; ";

    bool ok = problems.empty();
    failed_rows += !ok;
    table += cell(row.knob, 17) + cell(row.phase, 40) + cell(outcome_of(run), 54) +
             cell(std::to_string(run.status), 4) + cell(irq.empty() ? "ok" : "BAD", 5) + cell(flash, 23) +
             cell(struck.empty() ? "-" : struck, 30) + (ok ? "ok" : "FAILED") + "\n";
    EXPECT_TRUE(ok) << row.knob << " at " << row.phase << ": " << problems << "\n--- screen ---\n" << run.screen;
  }
  // On standard output for the test log, and beside the build for CI.
  std::printf("\nFault matrix of the simulated CD-R/RW drive (%d rows failed)\n%s\n", failed_rows, table.c_str());
  std::fflush(stdout);
  std::ofstream(std::string(std::getenv("CDRWFLASH_BINARY_DIR")) + "/fault-matrix.txt") << table;
  fs::remove_all(dir);
}

}  // namespace
