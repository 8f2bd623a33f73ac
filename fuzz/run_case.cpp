// Whole runs of the program on simulated PCs whose drives come from the fuzz
// input.
//
// Input: the command-line form and firmware source, the masks the BIOS
// leaves, then for each of the four IDE positions the device there and, for
// a packet drive, its INQUIRY identity and length, timing, page write and
// flash behaviour and up to three misbehaviour knobs; whatever is left is
// typed at the keyboard.  Inputs that describe no valid machine are skipped.
//
// The program's static state lives on from one run to the next in this
// process, as it never does on a PC, so only what holds whatever an earlier
// run left behind is checked: the run ends, with status 0 (255 only after
// "Read file error"), the masks and both vectors are back as the BIOS left
// them, no file is left open, and a flash that was programmed holds an image
// whose checksum is the one its source's trailer gives.
#include "fuzz/cases.h"
#include "fuzz/input.h"

#include "firmware/firmware.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "tests/kit/kit.h"
#include "tests/kit/texts.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

using fuzzcase::Input;

const char *const VENDORS[] = {"ATAPI   ", "ATAPI   ", "ATAPI", "atapi   ", "GENERIC "};
const char *const PRODUCTS[] = {"CD-R/RW 52X24   ", "CD-R/RW", "CD-RW 52X", "DVD-ROM 16X     "};
const char REVISION_CHARS[] = "0123456789.ABCabc \x7e";
const char *const POSITIONS[] = {"0", "1", "2", "3", "4", "-1", "256", "x", "99999999999999999999"};
const int MAX_BLOCKS[] = {512, 2048, 8192, 65534};
const char *const FLASH_TIMES[] = {"0.01", "0.5", "25.0", "49.0", "60.0"};
const char *const SHORT_TIMES[] = {"0.0", "0.00005", "0.0002", "0.01", "0.3"};

struct Kind {
  const char *name;
  std::vector<const char *> phases;
  bool value;
};
const Kind KINDS[] = {
    {"bsy_stuck", {"command", "reset", "packet", "completion"}, false},
    {"drq_stuck", {"completion", "reset"}, false},
    {"no_packet_answer", {"packet"}, false},
    {"wrong_reason", {"completion", "packet", "data"}, true},
    {"check", {"completion", "command"}, true},
    {"no_irq", {"completion", "packet", "data"}, false},
    {"oversize_block", {"data"}, true},
    {"extra_data", {"data"}, true},
    {"spurious_irq", {"completion", "reset", "packet", "data"}, false},
    {"irq_storm", {"completion", "reset", "packet", "data"}, false},
    {"vanish", {"command"}, false},
    {"flash_fault", {"programming"}, false},
};
const int OPCODES[] = {-1, -1, 0x12, 0x5A, 0x55};
const int BANKS[] = {-1, 0, 1, 2, 3, 4, 5, 0xFF};
const int COUNTS[] = {-1, 1, 2};
// Block sizes: from many small blocks per bank (tiny ones only slow the
// simulation down) to one block beyond the limit.
const int OVERSIZE[] = {256, 38, 4096, 40960, 65534};
const char *const DELAYS[] = {"0.0", "0.0001", "0.001", "0.05", "2.5"};

// A TOML basic string of printable characters from the input.
std::string text_of(Input &in, size_t length)
{
  std::string s = "\"";
  for (size_t i = 0; i < length; i++) {
    char c = (char)(0x20 + in.byte() % 0x5F);
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string packet_drive(Input &in, const std::string &table, bool cdrw)
{
  std::ostringstream t;
  t << "type = \"" << (cdrw ? "cdrw" : "dvd") << "\"\n";
  t << "vendor = \"" << in.pick(VENDORS) << "\"\n";
  t << "product = \"" << in.pick(PRODUCTS) << "\"\n";
  std::string revision;
  for (int i = 0; i < 4; i++) revision += REVISION_CHARS[in.byte() % (sizeof REVISION_CHARS - 1)];
  t << "revision = \"" << revision << "\"\n";
  t << "inquiry_length = " << in.byte() % 97 << "\n";
  t << "inquiry_tail = " << text_of(in, in.byte() % 8) << "\n";
  uint8_t flags = in.byte();
  t << "packet_irq = " << ((flags & 1) ? "true" : "false") << "\n";
  t << "page_write = " << ((flags & 6) ? "true" : "false") << "\n";
  t << "mode_sense_defaults = " << ((flags & 8) ? "false" : "true") << "\n";
  t << "max_block = " << in.pick(MAX_BLOCKS) << "\n";
  t << "flash_time = " << in.pick(FLASH_TIMES) << "\n";
  t << "ready_time = " << in.pick(SHORT_TIMES) << "\n";
  t << "block_time = " << in.pick(SHORT_TIMES) << "\n";
  t << "completion_time = " << in.pick(SHORT_TIMES) << "\n";
  t << "reset_time = " << in.pick(SHORT_TIMES) << "\n";

  int faults = in.byte() % 4;
  for (int i = 0; i < faults; i++) {
    const Kind &kind = in.pick(KINDS);
    const char *phase = kind.phases[in.byte() % kind.phases.size()];
    t << "[[" << table << ".faults]]\n";
    t << "kind = \"" << kind.name << "\"\nphase = \"" << phase << "\"\n";
    bool knows_command = std::string(phase) != "reset" && std::string(phase) != "packet";
    int opcode = in.pick(OPCODES);
    int bank = in.pick(BANKS);
    if (knows_command && bank >= 0)
      t << "bank = " << bank << "\n";
    else if (knows_command && opcode >= 0)
      t << "opcode = " << opcode << "\n";
    t << "skip = " << in.byte() % 4 << "\n";
    // A storm on every data block of a page write would be millions of
    // pulses: slow to simulate, and no harder for the program than a few.
    int count = in.pick(COUNTS);
    if (std::string(kind.name) == "irq_storm" && count < 0) count = 2;
    t << "count = " << count << "\n";
    uint8_t value = in.byte();
    if (std::string(kind.name) == "oversize_block")
      t << "value = " << OVERSIZE[value % 5] << "\n";
    else if (std::string(kind.name) == "irq_storm")
      t << "value = " << 1 + value * 4 << "\n";
    else if (kind.value)
      t << "value = " << (int)value << "\n";
    t << "delay = " << in.pick(DELAYS) << "\n";
    if (std::string(kind.name) == "irq_storm") t << "period = " << (in.byte() % 2 ? "0.0001" : "0.01") << "\n";
  }
  return t.str();
}

std::string machine_file(Input &in)
{
  std::ostringstream t;
  // The timer (IRQ 0) stays open: with it masked the BIOS clock stands
  // still, and so would every time-out.
  t << "[machine]\nmaster_mask = " << (in.byte() & 0xFE) << "\nslave_mask = " << (int)in.byte() << "\n";
  const char *const tables[] = {"ide.primary.master", "ide.primary.slave", "ide.secondary.master",
                                "ide.secondary.slave"};
  for (const char *table : tables) {
    switch (in.byte() % 5) {
      case 0: break;
      case 1:
      case 2: t << "[" << table << "]\n" << packet_drive(in, table, true); break;
      case 3: t << "[" << table << "]\n" << packet_drive(in, table, false); break;
      case 4: t << "[" << table << "]\ntype = \"disk\"\n"; break;
    }
  }
  return t.str();
}

uint16_t sum_of(const std::vector<uint8_t> &bytes, size_t from, size_t count)
{
  uint16_t sum = 0;
  for (size_t i = from; i < from + count && i < bytes.size(); i++) sum = (uint16_t)(sum + bytes[i]);
  return sum;
}

uint16_t digits_of(const std::vector<uint8_t> &bytes, size_t at)
{
  char text[5] = {};
  for (size_t i = 0; i < 4 && at + i < bytes.size(); i++) text[i] = (char)bytes[at + i];
  return (uint16_t)std::strtoul(text, nullptr, 16);
}

// What failed, with the machine it failed on shown on standard error.
const char *failed(const char *what, const std::string &machine)
{
  std::fprintf(stderr, "--- machine ---\n%s\n", machine.c_str());
  return what;
}

std::vector<uint8_t> g_anyrev;  // the carried image, four-blank pattern
std::string g_dir, g_image, g_exe, g_report;

void remove_files()
{
  unlink(g_image.c_str());
  unlink(g_exe.c_str());
  unlink(g_report.c_str());
  rmdir(g_dir.c_str());
}

}  // namespace

const char *fuzzcase::run_case(const uint8_t *data, size_t size)
{
  if (g_dir.empty()) {
    char dir[] = "/tmp/cdrwflash-run-XXXXXX";
    if (!mkdtemp(dir)) return "no temporary folder";
    g_dir = dir;
    g_image = g_dir + "/FW IMAGE.bin";
    g_exe = g_dir + "/CDRWFLASH.EXE";
    g_report = g_dir + "/report.json";
    std::atexit(remove_files);
    g_anyrev = kit::read_bytes(CDRW_ANYREV_IMAGE);
    if (g_anyrev.size() != IMAGE_SIZE) return "the carried image with the four-blank pattern is not a whole image";
    setenv("CDRWFLASH_REPORT", g_report.c_str(), 1);
  }
  Input in{data, size};
  uint8_t form = in.byte();
  std::vector<std::string> args{CDRWFLASH_BIN};
  uint16_t trailer_sum = 0;
  bool trailer_from_run = false;  // the sum to hold a programmed flash to
  switch (form % 6) {
    case 0: {  // the program's own executable: its trailer carries the image's sum
      static const uint16_t carried = [] {
        std::vector<uint8_t> image = kit::read_bytes(CDRW_CARRIED_IMAGE);
        return sum_of(image, 0, image.size());
      }();
      trailer_sum = carried;
      break;
    }
    case 1:  // the carried image as a file of its own
    case 2:  // the same, cut short or with a byte changed
    case 3:
    case 4: {  // the known-position form
      std::vector<uint8_t> image = g_anyrev;
      if (form % 6 == 2) {
        uint32_t keep = in.u24() & 0x3FFFF;
        image.resize(std::min<size_t>(keep, image.size()));
      } else if (form % 6 == 3 && !image.empty()) {
        uint32_t at = in.u24() % image.size();
        image[at] = in.byte();
      }
      std::ofstream(g_image, std::ios::binary).write((const char *)image.data(), (std::streamsize)image.size());
      trailer_sum = digits_of(image, 0);
      if (form % 6 == 4) args.push_back(in.pick(POSITIONS));
      args.push_back(g_image);
      break;
    }
    case 5: {  // an "executable" of a few bytes from the input: no payload, or none at all
      std::vector<uint8_t> exe;
      for (uint8_t n = in.byte() % 64; n > 0; n--) exe.push_back(in.byte());
      std::ofstream(g_exe, std::ios::binary).write((const char *)exe.data(), (std::streamsize)exe.size());
      args[0] = g_exe;
      // Without a header the trailer is read where an earlier run left
      // AGID_ptr, so the digits are the ones this run read.
      trailer_from_run = true;
      break;
    }
  }

  std::string machine = machine_file(in);
  sim::Machine *m;
  try {
    m = &sim::boot(machine);
  } catch (const std::runtime_error &) {
    return nullptr;  // no valid machine: nothing to run
  }
  m->set_trace_enabled(false);
  m->set_input(std::string((const char *)data + in.at, size - in.at));
  unlink(g_report.c_str());

  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = sim::run_main((int)args.size(), argv.data());

  // CDRWFLASH_FUZZ_SHOW=1 shows each run, for looking into an input.
  if (const char *show = std::getenv("CDRWFLASH_FUZZ_SHOW"); show && *show == '1')
    std::fprintf(stderr, "--- machine ---\n%s--- screen, status %d ---\n%s\n", machine.c_str(), status,
                 m->screen_text().c_str());

  std::ifstream report_file(g_report);
  json r = json::parse(report_file, nullptr, false);
  if (r.is_discarded()) return failed("no machine report", machine);
  if (status != 0 && !(status == 255 && m->screen_text().find(kit::text::READ_FILE_ERROR) != std::string::npos))
    return failed("the run ended with a status other than 0", machine);
  // The bank locator's read failure leaves its file for DOS to close.
  if (std::string faults = kit::left_as_found(r, status == 255 ? kit::Files::MAY_STAY_OPEN : kit::Files::CLOSED);
      !faults.empty()) {
    static std::string what;  // the case's answer outlives this call
    what = "the machine is not left as the BIOS left it: " + faults;
    return failed(what.c_str(), machine);
  }
  if (trailer_from_run) {
    // The trailer's digits as the upgrade run reads them.
    trailer_sum = 0;
    for (uint32_t i = 0; i < CHKSUM_DIGITS; i++) {
      int c = toupper(CHKSUM[i]);
      trailer_sum = (uint16_t)(trailer_sum * 16 + (uint8_t)(c >= 0x40 ? c - 55 : c - 48));
    }
  }
  for (const json &channel : r["ide"])
    for (const json &device : channel["devices"])
      if (device.contains("flash") && device["flash"]["state"] == "programmed") {
        uint16_t flash = (uint16_t)std::strtoul(device["flash"]["checksum"].get<std::string>().c_str(), nullptr, 16);
        if (flash != trailer_sum)
          return failed("a flash was programmed with an image whose checksum does not match", machine);
      }
  return nullptr;
}
