// Building a machine from its machine file, and the current machine.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include "platform/sim/host_files.h"
#include "platform/sim/recording.h"
#include "platform/sim/sim_machine.h"

namespace sim {

extern const unsigned char DEFAULT_MACHINE_FILE[];
// The length goes with the pointer because default_machine_toml() builds its string from both, so
// the bytes need no terminating zero.
extern const size_t DEFAULT_MACHINE_FILE_SIZE;

namespace {

// Empty until the first boot() succeeds. A later boot() replaces the machine and destroys the old
// one, so references obtained earlier from boot(), machine() or current() must not be kept across
// it.
std::unique_ptr<SimMachine> g_machine;

// Ends every failed check in the readers below by throwing std::runtime_error; being noreturn, it
// lets read_choice() finish without a return value.
[[noreturn]] void bad(const std::string &what, const toml::node *at = nullptr)
{
  std::string message = what;
  // Source lines count from 1, so a line of 0 means the node has no known position and the message
  // goes out without one.
  if (at && at->source().begin.line) message += " (line " + std::to_string(at->source().begin.line) + ")";
  throw std::runtime_error(message);
}

// Takes only a TOML integer that fits a byte. The range is checked on the 64-bit value, before the
// narrowing cast, since 256 would otherwise turn into 0.
uint8_t read_mask(const toml::node &node, const std::string &key)
{
  const auto value = node.value<int64_t>();
  // value<int64_t>() may convert other types, such as 1.0, so the node's own type is tested as
  // well.
  if (!node.is_integer() || !value || *value < 0 || *value > 0xFF)
    bad("machine." + key + " must be an integer from 0 to 0xFF", &node);
  return uint8_t(*value);
}

// The pace divides virtual time to give the wall-clock time to wait for:
// 0 (no waiting) or a factor from a tenth of real time to a million times
// faster, so that the division neither overflows nor waits for ever.
constexpr double SLOWEST_PACE = 0.1;
constexpr double FASTEST_PACE = 1e6;
const char PACE_RANGE[] =
    " must be 0 (as fast as possible) or a number from 0.1 to 1000000 (1 real time, N times faster)";

// Zero is let through separately because it lies below the slowest pace. NaN fails all three
// comparisons and so counts as out of range.
bool pace_in_range(double value) { return value == 0 || (value >= SLOWEST_PACE && value <= FASTEST_PACE); }

// Accepts both `pace = 2` and `pace = 2.0`; `where` is the full key name that starts the error
// message.
double read_pace(const toml::node &node, const std::string &where)
{
  const auto value = node.value<double>();
  if (!(node.is_integer() || node.is_floating_point()) || !value || !pace_in_range(*value))
    bad(where + PACE_RANGE, &node);
  return *value;
}

double pace_from_environment(const char *text)
{
  char *end = nullptr;
  const double value = std::strtod(text, &end);
  // The whole text has to be one number: `end == text` means nothing was read, and anything left
  // over, as in "2x", is refused too.
  if (end == text || *end != '\0' || !pace_in_range(value))
    bad(std::string("CDRWFLASH_PACE") + PACE_RANGE + " (not \"" + text + "\")");
  return value;
}

// One of a few words.
int read_choice(const toml::node &node, const std::string &key, std::initializer_list<const char *> words)
{
  const auto value = node.value<std::string>();
  int i = 0;
  std::string list;
  for (const char *w : words) {
    if (node.is_string() && value && *value == w) return i;
    // The list for the error message grows while the words are compared, so it is complete exactly
    // when none matched. A node that is not a string matches nothing and ends there too.
    list += std::string(i ? ", " : "") + "\"" + w + "\"";
    ++i;
  }
  bad("machine." + key + " must be one of " + list, &node);
}

// Reads the [machine] section and picks out the four device tables.
MachineSettings read_machine_file(const toml::table &root, const toml::table *devices[2][2])
{
  // Keys the file leaves out keep the defaults that MachineSettings starts with.
  MachineSettings settings;
  for (const auto &[key, node] : root) {
    const std::string name(key.str());
    // Unknown names are errors here and at each level below, so a misspelt key is reported instead
    // of silently leaving a default in force.
    if (name != "machine" && name != "ide") bad("unknown section [" + name + "]; expected [machine] or [ide.*]", &node);
  }
  if (const toml::node *section = root.get("machine")) {
    const toml::table *machine = section->as_table();
    if (!machine) bad("machine must be a table", section);
    for (const auto &[key, node] : *machine) {
      const std::string name(key.str());
      if (name == "master_mask")
        settings.master_mask = read_mask(node, name);
      else if (name == "slave_mask")
        settings.slave_mask = read_mask(node, name);
      else if (name == "pace")
        settings.pace = read_pace(node, "machine.pace");
      else if (name == "absent_slave")
        settings.ide.absent_slave = IdeChannelRules::AbsentSlave(read_choice(node, name, {"zero", "master_answers"}));
      else if (name == "absent_master_abort")
        settings.ide.absent_master_abort =
            IdeChannelRules::AbsentMasterAbort(read_choice(node, name, {"never", "beside_slave", "always"}));
      else if (name == "dos_disk") {
        const auto value = node.value<int64_t>();
        if (!node.is_integer() || !value || *value < 0 || *value > 3)
          bad("machine.dos_disk must be the IDE position of a disk, 0 to 3", &node);
        settings.dos_disk = int(*value);
      } else if (name == "bios_disk")
        settings.bios_disk_polls = read_choice(node, name, {"irq", "poll"}) == 1;
      else if (name == "bios_disk_timeout") {
        const auto value = node.value<double>();
        // The isfinite test is what stops NaN, which would pass both `<= 0` and `> 3600` because
        // every comparison with it is false.
        if (!(node.is_integer() || node.is_floating_point()) || !value || !std::isfinite(*value) || *value <= 0 ||
            *value > 3600)
          bad("machine.bios_disk_timeout must be a number of seconds above 0, at most 3600", &node);
        settings.bios_disk_timeout = *value;
      } else if (name == "input")
        settings.input_from_file = read_choice(node, name, {"keyboard", "file"}) == 1;
      else if (name == "tick_phase") {
        const auto value = node.value<double>();
        // Written as a negated range so that NaN is refused as well; 0 is accepted, 1 is not.
        if (!(node.is_integer() || node.is_floating_point()) || !value || !(*value >= 0 && *value < 1))
          bad("machine.tick_phase must be a number from 0 to below 1: the part of a tick period gone when the "
              "program starts",
              &node);
        settings.tick_phase = *value;
      } else if (name == "nien") {
        // Stored as the word's index: none 0, primary 1, secondary 2, both 3.
        settings.ide.nien_at_start = read_choice(node, name, {"none", "primary", "secondary", "both"});
      } else if (name == "output") {
        settings.output_to_file = read_choice(node, name, {"screen", "file"}) == 1;
      } else
        bad("unknown key machine." + name +
                "; expected master_mask, slave_mask, pace, absent_slave, absent_master_abort, dos_disk, "
                "bios_disk, bios_disk_timeout, input, output, tick_phase or nien",
            &node);
    }
  }
  if (const toml::node *section = root.get("ide")) {
    const toml::table *ide = section->as_table();
    if (!ide) bad("ide must be a table", section);
    for (const auto &[key, node] : *ide) {
      const std::string channel(key.str());
      const int c = channel == "primary" ? 0 : channel == "secondary" ? 1 : -1;
      if (c < 0) bad("unknown IDE channel ide." + channel + "; expected primary or secondary", &node);
      const toml::table *positions = node.as_table();
      if (!positions) bad("ide." + channel + " must be a table", &node);
      for (const auto &[pkey, pnode] : *positions) {
        const std::string position(pkey.str());
        const int p = position == "master" ? 0 : position == "slave" ? 1 : -1;
        if (p < 0) bad("unknown IDE position ide." + channel + "." + position + "; expected master or slave", &pnode);
        const toml::table *device = pnode.as_table();
        if (!device) bad("ide." + channel + "." + position + " must be a table", &pnode);
        // The pointer refers into `root`, so the parsed table must outlive its use. Positions the
        // file does not name stay null, as the caller set them.
        devices[c][p] = device;
      }
    }
  }
  if (settings.dos_disk >= 0) {
    // Positions count channel first, then master or slave: 3 gives devices[1][1], the secondary
    // slave, and 2 gives devices[1][0], the secondary master. This runs after the ide section is
    // read because the two sections may come in either order.
    const toml::table *disk = devices[settings.dos_disk / 2][settings.dos_disk % 2];
    const toml::node *at = root.get("machine")->as_table()->get("dos_disk");
    // A `type` that is not a string yields an empty optional, which differs from "disk" and is
    // refused like a wrong word.
    if (!disk || disk->get("type") == nullptr || disk->get("type")->value<std::string>() != "disk")
      bad("machine.dos_disk names IDE position " + std::to_string(settings.dos_disk) +
              ", which holds no disk (type = \"disk\")",
          at);
  }
  return settings;
}

// A machine file is a few kilobytes; far more is not one.
constexpr size_t MACHINE_FILE_LIMIT = 1 << 20;

std::string directory_of(const std::string &path)
{
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/pc.toml" the slash is at 0 and the substring would be empty, hence the separate case;
  // "conf/pc.toml" gives "conf".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Returns the first problem found in the environment settings, or an empty string if there is
// none. Variables that are set but empty count as unset.
std::string environment_fault()
{
  if (const char *pace = std::getenv("CDRWFLASH_PACE"); pace && *pace) {
    try {
      // Only the check matters here and the number is dropped; boot() parses the variable again
      // when it applies it.
      pace_from_environment(pace);
    } catch (const std::runtime_error &e) {
      return e.what();
    }
  }
  if (const char *trace = std::getenv("CDRWFLASH_TRACE");
      trace && *trace && std::strcmp(trace, "0") != 0 && std::strcmp(trace, "1") != 0)
    return std::string("CDRWFLASH_TRACE must be 0 (no record of port accesses) or 1 (not \"") + trace + "\")";
  if (const std::string fault = record_fault(); !fault.empty()) return fault;
  if (const char *report = std::getenv("CDRWFLASH_REPORT"); report && *report) {
    // Checked now, so that a report that cannot be written is known before
    // the upgrade instead of after it; nothing is created until the end.
    const std::string cannot = std::string("CDRWFLASH_REPORT: cannot write the machine report to ") + report;
    struct stat st;
    // A failing stat is no fault in itself, as the report need not exist yet; the folder check
    // below then decides.
    if (::stat(report, &st) == 0) {
      if (S_ISDIR(st.st_mode)) return cannot + " (a folder)";
      if (!S_ISREG(st.st_mode)) return cannot + " (not a regular file)";
    }
    if (!folder_writable(report)) return cannot + " (its folder does not exist or cannot be written)";
    if (const char *machine = std::getenv("CDRWFLASH_MACHINE"); machine && *machine && same_file(report, machine))
      return cannot + ": it is the machine file";
  }
  return "";
}

// Complements environment_fault(): the flash files in use are known only from a built machine, so
// this comparison needs one. Returns an empty string when there is no clash or no report is asked
// for.
std::string report_fault(const SimMachine &machine)
{
  const char *report = std::getenv("CDRWFLASH_REPORT");
  if (!report || !*report) return "";
  const nlohmann::json r = machine.report();
  for (const nlohmann::json &channel : r["ide"]) {
    if (channel.is_null()) continue;
    // The optional keys are tested with contains() first, because operator[] on a const json must
    // not be given an absent key.
    for (const nlohmann::json &device : channel["devices"])
      if (device.contains("flash") && device["flash"].contains("file") &&
          same_file(report, device["flash"]["file"].get<std::string>()))
        return std::string("CDRWFLASH_REPORT: cannot write the machine report to ") + report +
               ": it is the flash file of the " + device["position"].get<std::string>() + " drive";
  }
  return "";
}

const std::string &default_machine_toml()
{
  static const std::string text(reinterpret_cast<const char *>(DEFAULT_MACHINE_FILE), DEFAULT_MACHINE_FILE_SIZE);
  return text;
}

// Builds a machine in full before making it the current one. If parsing, a setting or attach_ide()
// throws, g_machine still holds what it held before.
Machine &boot(const std::string &toml_text, const std::string &base_dir)
{
  toml::table root;
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error &e) {
    std::ostringstream message;
    message << "line " << e.source().begin.line << ", column " << e.source().begin.column << ": " << e.description();
    throw std::runtime_error(message.str());
  }
  const toml::table *devices[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
  MachineSettings settings = read_machine_file(root, devices);
  // Applied after the file is read, so a non-empty environment value overrides the file's pace.
  if (const char *pace = std::getenv("CDRWFLASH_PACE"); pace && *pace) settings.pace = pace_from_environment(pace);
  auto machine = std::make_unique<SimMachine>(settings);
  // Must run while `root` is alive, since `devices` points into it.
  machine->attach_ide(devices, base_dir);
  g_machine = std::move(machine);
  return *g_machine;
}

Machine &boot_default() { return boot(default_machine_toml(), "."); }

Machine &machine() { return current(); }

// Boots on first use, from the file named by CDRWFLASH_MACHINE or else from the built-in text.
// After a failure g_machine is still empty, so the next call tries again.
SimMachine &current()
{
  if (!g_machine) {
    const char *path = std::getenv("CDRWFLASH_MACHINE");
    if (path && *path) {
      std::string text, error;
      const ReadResult read = read_file(path, MACHINE_FILE_LIMIT, text, error);
      // The text completes the sentence "it ..." in the message below.
      if (read == ReadResult::MISSING) error = "does not exist";
      if (read != ReadResult::READ)
        throw std::runtime_error(std::string("cannot read the machine file ") + path + ": it " + error);
      try {
        // The file's own folder becomes the base directory handed to attach_ide(), whereas the
        // built-in machine gets ".".
        boot(text, directory_of(path));
      } catch (const std::runtime_error &e) {
        throw std::runtime_error(std::string("machine file ") + path + ": " + e.what());
      }
    } else {
      try {
        boot_default();
      } catch (const std::runtime_error &e) {
        throw std::runtime_error(std::string("built-in machine: ") + e.what());
      }
    }
  }
  return *g_machine;
}

}  // namespace sim
