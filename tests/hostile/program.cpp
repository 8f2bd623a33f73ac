#include "tests/hostile/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace hostile {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_text(const fs::path &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path &path, const std::string &text)
{
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

std::string program_path()
{
  const char *bin = std::getenv("CDRWFLASH_BIN");
  if (!bin || !*bin)
    throw std::runtime_error("CDRWFLASH_BIN is not set");
  return bin;
}

std::vector<unsigned char> carried_image()
{
  const char *binary = std::getenv("CDRWFLASH_BINARY_DIR");
  std::string path = std::string(binary ? binary : ".") + "/firmware/default.img";
  std::string bytes = read_text(path);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

unsigned carried_checksum()
{
  unsigned sum = 0;
  for (unsigned char b : carried_image())
    sum = (sum + b) & 0xFFFF;
  return sum;
}

fs::path scratch_dir(const std::string &name)
{
  fs::path dir = fs::temp_directory_path() / ("cdrwflash-hostile-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Run run_program(const fs::path &dir, const std::string &machine, const std::vector<std::string> &args,
                const std::string &input, const std::string &program, int seconds)
{
  fs::create_directories(dir);
  const fs::path machine_file = dir / "machine.toml";
  const fs::path report_file = dir / "report.json";
  const fs::path in_file = dir / "keyboard.txt";
  const fs::path out_file = dir / "screen.txt";
  const fs::path err_file = dir / "errors.txt";
  write_text(machine_file, machine);
  write_text(in_file, input);
  fs::remove(report_file);

  std::vector<std::string> env_text = {"CDRWFLASH_MACHINE=" + machine_file.string(),
                                       "CDRWFLASH_REPORT=" + report_file.string(),
                                       "CDRWFLASH_CONSOLE=transcript", "CDRWFLASH_PACE=0"};
  std::vector<char *> env;
  for (std::string &e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_file.c_str(), O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv.data(), env.data());
    _exit(127);
  }

  Run run;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid)
      break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!run.timed_out && WIFEXITED(wstatus))
    run.status = WEXITSTATUS(wstatus);
  run.screen = read_text(out_file);
  run.errors = read_text(err_file);
  std::string report = read_text(report_file);
  run.report = report.empty() ? json() : json::parse(report, nullptr, false);
  if (run.report.is_discarded())
    run.report = json();
  return run;
}

std::string interrupt_state_faults(const json &r)
{
  if (r.is_null())
    return "no machine report";
  std::string faults;
  for (const char *mask : {"master_mask", "slave_mask"})
    if (!r["pic"][mask]["restored"].get<bool>())
      faults += std::string(mask) + " " + r["pic"][mask].dump() + "; ";
  for (const char *vector : {"0x76", "0x77"})
    if (!r["vectors"][vector]["restored"].get<bool>())
      faults += std::string("vector ") + vector + " " + r["vectors"][vector].dump() + "; ";
  if (r["open_files"] != 0)
    faults += "files left open; ";
  return faults;
}

std::string flash_faults(const json &r, unsigned expected)
{
  if (r.is_null())
    return "";
  std::string faults;
  for (const json &channel : r["ide"])
    for (const json &d : channel["devices"])
      if (d.contains("flash") && d["flash"]["state"] == "programmed" &&
          std::stoul(d["flash"]["checksum"].get<std::string>(), nullptr, 16) != expected)
        faults += d["position"].get<std::string>() + " holds " + d["flash"]["checksum"].get<std::string>() + "; ";
  return faults;
}

json device(const json &r, int position)
{
  if (r.is_null())
    return json();
  for (const json &channel : r["ide"])
    for (const json &d : channel["devices"])
      if (d["ide"] == position)
        return d;
  return json();
}

}  // namespace hostile
