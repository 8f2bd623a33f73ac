// Recording and replay through the program's own executable, and cdrwtrace
// reading what it recorded: a replay shows the same screen with the same
// status, stops where the program parts from the recording, refuses a bad
// recording; cdrwtrace shows the conversation at the ATA level, draws one bar
// per command and tells two runs apart.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/record/reader.h"
#include "platform/record/record.h"
#include "tests/e2e_support.h"

namespace e2e {
namespace {

std::string cdrwtrace() { return build_file("tools/cdrwtrace"); }
std::string external_image() { return build_file("firmware/external.img"); }

using kit::slurp;

class Recording : public Session {
 protected:
  // Runs the program on `machine` (a shipped machine file, or "" for the
  // built-in one) and records it to `name` in the test's folder.
  Outcome record(const std::string &name, const std::string &machine, const std::vector<std::string> &args,
                 const std::string &input = "")
  {
    const std::string file = machine.empty() ? "" : shipped_machine(machine);
    Outcome o = run(file, args, input, "", {"CDRWFLASH_RECORD=" + path(name)});
    EXPECT_TRUE(fs::exists(path(name))) << o.err;
    return o;
  }
  Outcome replay(const std::string &name) { return run("", {}, "", "", {"CDRWFLASH_REPLAY=" + path(name)}); }
  Outcome replay_raw(const std::string &file)
  {
    return run_tool({"/usr/bin/env", "CDRWFLASH_REPLAY=" + file, "CDRWFLASH_CONSOLE=transcript", program()});
  }
};

// Each situation recorded and replayed: the same transcript on standard
// output and the same status; the replay says on standard error that it
// reached the end.
TEST_F(Recording, ReplayShowsTheRecordedRun)
{
  fs::copy_file(external_image(), path("FW.IMG"));
  struct Case {
    const char *what;
    const char *machine;
    std::vector<std::string> args;
    const char *input;
  };
  const std::vector<Case> cases = {
      {"the carried image on the built-in machine", "", {}, ""},
      {"two drives chosen at the prompt", "two-drives.toml", {}, "0\n1\nq\n"},
      {"a named image the drive refuses", "refuses-image.toml", {path("FW.IMG")}, ""},
      {"a drive too old", "old-drive.toml", {}, ""},
      {"the usage text", "", {"/?"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome recorded = record("run.rec", c.machine, c.args, c.input);
    const Outcome replayed = replay("run.rec");
    EXPECT_EQ(replayed.status, recorded.status) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_NE(replayed.err.find("followed the recording to its end"), std::string::npos) << replayed.err;
    fs::remove(path("run.rec"));
  }
}

// A file whose bytes are not the recorded run's: the replay stops at that
// read, names the event, what was recorded and what the program did, shows
// the events before it and ends with a status of its own.
TEST_F(Recording, ReplayStopsWhereTheProgramParts)
{
  fs::copy_file(external_image(), path("FW.IMG"));
  record("run.rec", "refuses-image.toml", {path("FW.IMG")});
  std::vector<uint8_t> image = read_bytes(path("FW.IMG"));
  image[100] ^= 0xFF;
  write_bytes(path("FW.IMG"), image);
  const Outcome o = replay("run.rec");
  EXPECT_EQ(o.status, 4);
  EXPECT_TRUE(std::regex_search(o.err, std::regex("left the recording at event [0-9]+ of [0-9]+"))) << o.err;
  EXPECT_NE(o.err.find("  recorded: read(5, 40960) = 40960, checksum "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("  program:  read(5, 40960) of "), std::string::npos) << o.err;
  const size_t listed = o.err.find("the last 20 events before it:\n");
  ASSERT_NE(listed, std::string::npos) << o.err;
  EXPECT_EQ(count_of(o.err.substr(listed), "\n"), 21) << o.err;
  // Standard output is the screen as far as the program came.
  EXPECT_NE(o.out.find("Drive 0 : ATAPI   CD-R/RW 52X24"), std::string::npos);
  EXPECT_EQ(o.out.find("upgrade fail"), std::string::npos);
}

// A recording made by hand in which the program's first file is another
// one: the replay stops at that open.
TEST_F(Recording, ReplayStopsAtACallOfAnotherKind)
{
  static std::string bytes;
  bytes.clear();
  auto write = [](uint32_t at, const uint8_t *b, uint32_t n) {
    if (bytes.size() < at + n) bytes.resize(at + n);
    std::memcpy(bytes.data() + at, b, n);
  };
  std::string self = program();
  char *argv[] = {self.data()};
  ASSERT_TRUE(rec::start(rec::Store{write, 1 << 20, nullptr}, "sim", "cdrwflash 5.0 00000000", 1, argv));
  rec::clrscr();
  const std::string banner = BANNER + std::string("\n");
  rec::text(rec::PRINTF, banner.c_str(), (unsigned)banner.size());
  rec::in8(0x1F7, 0x50);
  rec::exit(0);
  bytes.resize(rec::finish());
  std::ofstream(path("hand.rec"), std::ios::binary) << bytes;
  const Outcome o = replay("hand.rec");
  EXPECT_EQ(o.status, 4);
  EXPECT_NE(o.err.find("warning: " + path("hand.rec") + " was recorded by cdrwflash 5.0 00000000 on sim; this is "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("at event 3 of 4"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("recorded: primary master     status 0x50 DRDY DSC"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("program:  open(\"" + self + "\", 0x8001)"), std::string::npos) << o.err;
}

// A recording that goes on after the program's exit: the program ended
// before the recorded run did, which the replay reports as a parting, not
// as a run followed to its end.
TEST_F(Recording, ReplayStopsWhenTheProgramEndsBeforeTheRecording)
{
  static std::string bytes;
  bytes.clear();
  auto write = [](uint32_t at, const uint8_t *b, uint32_t n) {
    if (bytes.size() < at + n) bytes.resize(at + n);
    std::memcpy(bytes.data() + at, b, n);
  };
  std::string self = program();
  std::string help = "/?";
  char *argv[] = {self.data(), help.data()};
  ASSERT_TRUE(rec::start(rec::Store{write, 1 << 20, nullptr}, "sim", "cdrwflash 5.0 00000000", 2, argv));
  rec::clrscr();
  std::string text = BANNER + std::string("\n");
  for (const std::string &line : kit::text::usage(self)) text += line + "\n";
  rec::text(rec::PRINTF, text.c_str(), (unsigned)text.size());
  rec::exit(0);
  rec::in8(0x1F7, 0x50);
  bytes.resize(rec::finish());
  std::ofstream(path("longer.rec"), std::ios::binary) << bytes;
  const Outcome o = replay("longer.rec");
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_NE(o.err.find("recorded: primary master     status 0x50 DRDY DSC"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("program:  the program had ended with exit(0)"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("followed the recording to its end"), std::string::npos) << o.err;
}

// Recordings that are not whole ones: a clear message, status 2, and the
// program never starts.
TEST_F(Recording, BadRecordingsAreRefused)
{
  record("good.rec", "", {});
  const std::string good = slurp(path("good.rec"));
  std::string version = good;
  version[8] = 9;
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"cut short", good.substr(0, good.size() / 2), "cut short"},
      {"empty", "", "not a recording"},
      {"another version", version, "format version 9"},
      {"junk", slurp(program()).substr(0, 4096), "not a recording"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path("bad.rec"), std::ios::binary) << c.bytes;
    const Outcome o = replay_raw(path("bad.rec"));
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("cdrwflash: replay: " + path("bad.rec") + ": "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // Neither an endless device nor a FIFO no one writes to is read.
  ASSERT_EQ(::mkfifo(path("fifo.rec").c_str(), 0600), 0);
  for (const std::string &file : {std::string("/dev/zero"), path("fifo.rec")}) {
    SCOPED_TRACE(file);
    const Outcome o = replay_raw(file);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(file + ": not a regular file"), std::string::npos) << o.err;
  }
}

// ---- cdrwtrace --------------------------------------------------------------------

TEST_F(Recording, ShowDecodesTheUpgrade)
{
  record("run.rec", "", {});
  const Outcome o = run_tool({cdrwtrace(), "show", path("run.rec")});
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char *line : {
           "primary slave      device selected (0xB0)",
           "primary slave      DEVICE RESET",
           "primary slave      PACKET",
           "primary slave      packet INQUIRY, 38 bytes [12 00 00 00 26 00 00 00 00 00 00 00]",
           "primary slave      data in 36 bytes, checksum ",
           ": \"ATAPI   \" \"CD-R/RW 52X24   \" \"1.20\"",
           "primary slave      interrupt reason 0x03 status",
           "primary slave      status 0x58 DRDY DSC DRQ",
           "primary channel    interrupt: IRQ 14",
           "8259 slave         end of interrupt",
           "packet MODE SENSE(10) page ",
           "packet MODE SELECT(10) bank 0, checksum 0x",
           "packet MODE SELECT(10) last bank, checksum 0xE6AA, 40960 bytes",
           "primary slave      data out 40960 bytes, checksum ",
           "program            exit(0)",
       })
    EXPECT_NE(o.out.find(line), std::string::npos) << line;
  for (int bank = 0; bank < 6; ++bank)
    EXPECT_EQ(count_of(o.out, "MODE SELECT(10) bank " + std::to_string(bank) + ","), 1) << bank;
  const Outcome raw = run_tool({cdrwtrace(), "show", "--raw", path("run.rec")});
  EXPECT_NE(raw.out.find("outportb(0x1F7, 0xA0)"), std::string::npos);
  EXPECT_NE(raw.out.find("outport(0x1F0) x20480, checksum "), std::string::npos);
}

// Tags that open and close in order, attributes quoted, no stray markup.
bool well_formed_xml(const std::string &text, std::string &why)
{
  std::vector<std::string> open;
  size_t i = 0;
  const std::regex attributes(R"((\s+[A-Za-z_:][-A-Za-z0-9_:.]*="[^"<&]*")*\s*)");
  while ((i = text.find('<', i)) != std::string::npos) {
    const size_t end = text.find('>', i);
    if (end == std::string::npos) return why = "a tag without its end", false;
    std::string tag = text.substr(i + 1, end - i - 1);
    const size_t next = text.find('<', i + 1);
    if (next != std::string::npos && next < end) return why = "a '<' inside a tag", false;
    const std::string between = text.substr(end + 1, (next == std::string::npos ? text.size() : next) - end - 1);
    if (std::regex_search(between, std::regex("&(?!(lt|gt|amp|quot|apos);)"))) return why = "a bare '&'", false;
    i = end + 1;
    if (tag.rfind("?xml", 0) == 0) continue;
    const bool closing = !tag.empty() && tag[0] == '/';
    const bool empty = !tag.empty() && tag.back() == '/';
    if (closing) tag = tag.substr(1);
    if (empty) tag.pop_back();
    const size_t name_end = tag.find_first_of(" \t\n");
    const std::string name = tag.substr(0, name_end);
    if (!std::regex_match(name, std::regex("[A-Za-z][-A-Za-z0-9_:]*"))) return why = "a bad tag name " + name, false;
    if (name_end != std::string::npos && !std::regex_match(tag.substr(name_end), attributes))
      return why = "bad attributes in <" + tag + ">", false;
    if (closing) {
      if (open.empty() || open.back() != name) return why = "</" + name + "> closes nothing open", false;
      open.pop_back();
    } else if (!empty) {
      open.push_back(name);
    }
  }
  if (!open.empty()) return why = "<" + open.back() + "> is never closed", false;
  return true;
}

TEST_F(Recording, TimelineHasOneBarPerCommand)
{
  record("run.rec", "two-drives.toml", {}, "0\nq\n");
  const Outcome o = run_tool({cdrwtrace(), "timeline", path("run.rec"), "-o", path("run.svg")});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string svg = slurp(path("run.svg"));
  std::string why;
  EXPECT_TRUE(well_formed_xml(svg, why)) << why;
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  rec::Recording r;
  std::string error;
  ASSERT_TRUE(rec::load(path("run.rec"), r, error)) << error;
  size_t commands = 0, page_writes = 0;
  rec::Cursor c(r);
  bool after_command = false;
  while (const rec::Event *e = c.next()) {
    if (e->type == rec::OUT8 && (e->port == 0x1F7 || e->port == 0x177)) {
      ++commands;
      after_command = e->value == 0xA0;
    } else if (e->type == rec::OUT16 && after_command) {
      page_writes += (e->words[0] & 0xFF) == 0x55;
      after_command = false;
    }
  }
  EXPECT_EQ(page_writes, 7u);
  EXPECT_EQ(size_t(count_of(svg, "<rect class=\"command")), commands);
  EXPECT_EQ(count_of(svg, "<title>primary slave: PACKET MODE SELECT(10)"), 7);
  EXPECT_GE(count_of(svg, "<line class=\"interrupt\""), 14);

  const Outcome bad = run_tool({cdrwtrace(), "timeline", program(), "-o", path("bad.svg")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_FALSE(fs::exists(path("bad.svg")));
}

TEST_F(Recording, DiffComparesCommandsNotTime)
{
  record("a.rec", "two-drives.toml", {}, "0\nq\n");
  // The same run on a drive that programs its flash faster: other times,
  // the same conversation.
  std::string toml = slurp(source_file("platform/sim/machines/two-drives.toml"));
  toml.replace(toml.find("revision = \"1.20\""), 17, "revision = \"1.20\"\nflash_time = 20.0");
  const Outcome faster = run(machine("faster.toml", toml), {}, "0\nq\n", "", {"CDRWFLASH_RECORD=" + path("same.rec")});
  EXPECT_NE(faster.out.find(text::ELAPSED + std::string("20.")), std::string::npos) << faster.out;
  record("b.rec", "two-drives.toml", {}, "1\nq\n");
  const Outcome same = run_tool({cdrwtrace(), "diff", path("a.rec"), path("same.rec")});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("the recordings agree"), std::string::npos);
  const Outcome other = run_tool({cdrwtrace(), "diff", path("a.rec"), path("b.rec")});
  EXPECT_EQ(other.status, 1) << other.err;
  EXPECT_TRUE(std::regex_search(other.out, std::regex("the recordings differ at command [0-9]+:"))) << other.out;
  // The first command that differs is the first one to the chosen drive:
  // the primary slave in one, the secondary master in the other.
  EXPECT_TRUE(std::regex_search(other.out, std::regex(">\\s+[0-9]+  primary slave: PACKET MODE SENSE"))) << other.out;
  EXPECT_TRUE(std::regex_search(other.out, std::regex(">\\s+[0-9]+  secondary master: PACKET MODE SENSE")))
      << other.out;
  const Outcome bad = run_tool({cdrwtrace(), "diff", path("a.rec"), program()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("not a recording"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The simulated PC's own recordings kept in tests/recordings (README.md
// there names the command that made each): each replays to its end with
// the transcript it was recorded with.  One that stops shows where the
// program's conversation changed; when that is meant, record.sh there
// records them again.
class Fixtures : public Recording {};

TEST_F(Fixtures, ReplayToTheirEnd)
{
  const fs::path folder = source_file("tests/recordings");
  fs::copy_file(external_image(), path("FW.IMG"));
  fs::copy_file(build_file("firmware/anyrev.img"), path("ANYREV.IMG"));
  int replayed = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".rec") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    fs::copy_file(entry.path(), path(name + ".rec"), fs::copy_options::overwrite_existing);
    rec::Recording r;
    std::string error;
    ASSERT_TRUE(rec::load(path(name + ".rec"), r, error)) << error;
    const Outcome o = replay(name + ".rec");
    EXPECT_NE(o.err.find("followed the recording to its end"), std::string::npos)
        << o.err << "\n(if the program's conversation changed on purpose: bash tests/recordings/record.sh)";
    EXPECT_EQ(o.out, slurp((folder / (name + ".out")).string()));
    int recorded_status = -1;
    for (const rec::Event &e : r.events)
      if (e.type == rec::EXIT) recorded_status = e.a;
    EXPECT_EQ(o.status, recorded_status);
    ++replayed;
  }
  EXPECT_GE(replayed, 5);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A recording's END checksum made to fit its bytes again, so that a change
// inside reaches the replay instead of the reader's check.
void fit_checksum(std::string &bytes)
{
  for (size_t k = 1; k <= 5 && bytes.size() >= 5 + k; ++k) {
    const size_t at = bytes.size() - 4 - k - 1;
    if (uint8_t(bytes[at]) != rec::END || (uint8_t(bytes[bytes.size() - 5]) & 0x80)) continue;
    const uint32_t sum = rec::checksum(bytes.data(), uint32_t(at));
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = char(sum >> (8 * i));
    return;
  }
}

// Recordings changed a byte at a time, their checksum fitted: whatever a
// change does (another value read, another event, a count that no longer
// fits), the replay ends by itself with the program's status, its own or the
// bad file's, and never dies of a signal.
TEST_F(Fixtures, AlteredRecordingsEndCleanly)
{
  const std::string original = slurp(source_file("tests/recordings/two-drives.rec"));
  fs::copy_file(external_image(), path("FW.IMG"));
  int left = 0;
  for (size_t step = 1; step <= 40; ++step) {
    std::string bytes = original;
    const size_t at = 40 + step * (original.size() - 80) / 41;
    bytes[at] = char(uint8_t(bytes[at]) ^ (step % 2 ? 0x01 : 0x80));
    fit_checksum(bytes);
    std::ofstream(path("altered.rec"), std::ios::binary) << bytes;
    const Outcome o = replay_raw(path("altered.rec"));
    SCOPED_TRACE("byte " + std::to_string(at));
    EXPECT_TRUE(o.status == 0 || o.status == 2 || o.status == 4) << o.status << "\n" << o.err;
    left += o.status == 4;
  }
  EXPECT_GE(left, 5);  // most changes reach the program, not only the reader
}

}  // namespace
}  // namespace e2e
