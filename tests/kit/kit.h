// What the tests share: reading and writing files, a test's scratch folder,
// made-up bytes and the carried image, the lines and counts of a
// transcript, running a program as a process with a time limit, and
// reading the machine report (the devices, what they received, whether the
// machine was left as the BIOS left it).  No test framework here: the fuzz
// cases use it too.
#ifndef TESTS_KIT_KIT_H
#define TESTS_KIT_KIT_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kit {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- files and text -----------------------------------------------------

// The whole file (empty when it cannot be read).
std::string slurp(const fs::path &path);
std::vector<uint8_t> read_bytes(const fs::path &path);
void write_text(const fs::path &path, const std::string &text);
void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes);

// A fresh, empty folder for one test in the host's temporary folder:
// "cdrwflash-", `what`, this process's id and `name` (a '/' in it becomes
// '_'), so that test processes running side by side never share one.  The
// caller removes it.
fs::path scratch_dir(const std::string &what, const std::string &name);

// `size` bytes of pseudo-random noise from `seed`, the same on every run:
// contents that hold no header or marker by chance.
std::vector<uint8_t> noise(size_t size, uint32_t seed);

// The image the program carries (firmware/default.img of the build) and its
// 16-bit sum.
std::vector<uint8_t> carried_image();
unsigned carried_checksum();

// The lines of `text` without their line ends.  With TRIMMED, blanks at the
// ends of lines and empty lines at the end go too: the rows a screen shows.
enum class Lines { EXACT, TRIMMED };
std::vector<std::string> lines_of(const std::string &text, Lines how = Lines::EXACT);
// Occurrences of `what` in `text`, overlapping ones included.
int count_of(const std::string &text, const std::string &what);

// ---- processes ----------------------------------------------------------

// A program started as a process: `argv[0]` is its path; `env` entries
// (NAME=value) are added to this process's environment, from which every
// CDRWFLASH_ variable but the build's paths (CDRWFLASH_BIN,
// CDRWFLASH_SOURCE_DIR, CDRWFLASH_BINARY_DIR) is taken out first, so a run
// sees only what the test sets.  Standard input, output and error are the
// named files; `dir`, when given, is its working folder.
struct Process {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  fs::path in, out, err;
  fs::path dir;
  std::chrono::seconds limit{60};  // a run still going then has hung: it is killed
};

struct Ended {
  int status = -1;         // exit status; -1 when killed or ended by a signal
  bool started = false;    // false: the program could not be started
  bool timed_out = false;  // killed at the limit
};

Ended run_process(const Process &p);

// ---- the machine report -------------------------------------------------

// The device at IDE position 0-3 in a report (null when there is none).
json device(const json &report, int position);
// Every packet device's packets and every device's ATA commands, in one count.
size_t commands_received(const json &report);
// The banks of the page writes the device at `position` saw, in order.
std::vector<int> banks_written(const json &report, int position);

// What every ending leaves on the machine: both interrupt masks and the
// vectors 0x76 and 0x77 back as the BIOS left them and, with CLOSED, no
// file open.  Empty when all holds, else what does not (a missing report
// included).
enum class Files { CLOSED, MAY_STAY_OPEN };
std::string left_as_found(const json &report, Files files = Files::CLOSED);

}  // namespace kit

#endif
