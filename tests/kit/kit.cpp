/*
 * Files, process runs and machine reports for the tests, built on a few primitives. File contents
 * pass through slurp, which gives an empty string for an unreadable file, so a missing file shows
 * up as empty data and not as an exception. run_process cleans the environment, starts the child
 * with its streams on files and polls until it ends or the limit passes. The report readers go
 * through device(), whose null result they treat as nothing received or written.
 */
#include "tests/kit/kit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char **environ;

namespace kit {

std::string slurp(const fs::path &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_bytes(const fs::path &path)
{
  std::string s = slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_text(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

fs::path scratch_dir(const std::string &what, const std::string &name)
{
  std::string leaf = "cdrwflash-" + what + "-" + std::to_string(getpid()) + "-" + name;
  std::replace(leaf.begin(), leaf.end(), '/', '_');
  const fs::path dir = fs::temp_directory_path() / leaf;
  // Process ids come round again, so a folder of the same name may be left from an earlier
  // process.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<uint8_t> noise(size_t size, uint32_t seed)
{
  std::vector<uint8_t> bytes(size);
  for (uint8_t &b : bytes) {
    // Unsigned arithmetic wraps at 32 bits, which keeps the sequence the same on every host. The
    // byte comes from bits 16 to 23, as the low bits of such a generator repeat quickly: seed 1
    // becomes 0x41C67EA6 and gives 0xC6.
    seed = seed * 1103515245u + 12345u;
    b = (uint8_t)(seed >> 16);
  }
  return bytes;
}

std::vector<uint8_t> carried_image()
{
  const char *build = std::getenv("CDRWFLASH_BINARY_DIR");
  // Without the variable the image is looked for under the current folder.
  return read_bytes(fs::path(build ? build : ".") / "firmware" / "default.img");
}

unsigned carried_checksum()
{
  unsigned sum = 0;
  // The mask wraps the sum at 16 bits: 0xFFFF plus 2 gives 1. A missing image sums to 0.
  for (uint8_t b : carried_image()) sum = (sum + b) & 0xFFFF;
  return sum;
}

std::vector<std::string> lines_of(const std::string &text, Lines how)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the very end adds no empty line: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) {
    if (how == Lines::TRIMMED)
      while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  if (how == Lines::TRIMMED)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

int count_of(const std::string &text, const std::string &what)
{
  int n = 0;
  // Moving on by one character, not by the length of `what`, finds overlaps: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

Ended run_process(const Process &p)
{
  std::vector<std::string> environment;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("CDRWFLASH_", 0) == 0 && name != "CDRWFLASH_BIN" && name != "CDRWFLASH_SOURCE_DIR" &&
        name != "CDRWFLASH_BINARY_DIR")
      continue;
    environment.push_back(entry);
  }
  environment.insert(environment.end(), p.env.begin(), p.env.end());

  // These arrays point into the strings of `p.argv` and `environment`, so neither may change
  // before posix_spawn returns.
  std::vector<char *> args, envp;
  for (const std::string &a : p.argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  Ended ended;
  // args[0] would be null below; the caller sees `started` false.
  if (p.argv.empty()) return ended;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The working folder first: relative names of the files below are taken
  // from there.
  if (!p.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, p.dir.c_str());
  // The input file is not created, so a missing one makes the spawn fail. Output and error files
  // are emptied first.
  posix_spawn_file_actions_addopen(&actions, 0, p.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return ended;
  ended.started = true;

  const auto deadline = std::chrono::steady_clock::now() + p.limit;
  int wstatus = 0;
  // WNOHANG returns 0 while the child still runs, so the loop sleeps briefly and asks again.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped, so no zombie stays behind. The signal
      // goes to the child alone, not to processes it started.
      waitpid(pid, &wstatus, 0);
      ended.timed_out = true;
      return ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ended.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return ended;
}

json device(const json &report, int position)
{
  // A report that is null or has no "ide" entry falls through to the null result, and a channel
  // without devices is passed over.
  if (report.is_object() && report.contains("ide"))
    for (const json &channel : report["ide"])
      for (const json &d : channel.value("devices", json::array()))
        if (d["ide"] == position) return d;
  return json();
}

size_t commands_received(const json &report)
{
  size_t n = 0;
  for (int position = 0; position < 4; position++) {
    json d = device(report, position);
    if (d.is_null()) continue;
    // A device with 3 ATA commands and 2 packets adds 5.
    n += d["ata_commands"].size();
    if (d.contains("packets")) n += d["packets"].size();
  }
  return n;
}

std::vector<int> banks_written(const json &report, int position)
{
  std::vector<int> banks;
  json d = device(report, position);
  // contains() is false on a null device, so an absent device gives an empty list.
  if (d.contains("page_writes"))
    for (const json &w : d["page_writes"]) banks.push_back(w["bank"].get<int>());
  return banks;
}

namespace {

// Whether the report holds `true` at `pointer` (a missing entry does not).
bool holds_true(const json &r, const std::string &pointer)
{
  const json::json_pointer at(pointer);
  return r.contains(at) && r.at(at) == true;
}

std::string dump(const json &r, const std::string &pointer)
{
  const json::json_pointer at(pointer);
  return r.contains(at) ? r.at(at).dump() : "(missing)";
}

}  // namespace

std::string left_as_found(const json &r, Files files)
{
  if (!r.is_object()) return "no machine report";
  std::string faults;
  for (std::string mask : {"master_mask", "slave_mask"})
    if (!holds_true(r, "/pic/" + mask + "/restored")) faults += mask + " " + dump(r, "/pic/" + mask) + "; ";
  for (std::string vector : {"0x76", "0x77"})
    if (!holds_true(r, "/vectors/" + vector + "/restored"))
      faults += "vector " + vector + " " + dump(r, "/vectors/" + vector) + "; ";
  // The default of -1 makes a report without the entry count as a fault, not as zero open files.
  if (files == Files::CLOSED && r.value("open_files", -1) != 0)
    faults += "files left open: " + dump(r, "/open_files") + "; ";
  return faults;
}

}  // namespace kit
