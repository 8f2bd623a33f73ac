#include "tests/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char **environ;

namespace e2e {

namespace {

// A run that takes longer than this has hung: the program is stopped.
constexpr auto kRunLimit = std::chrono::seconds(60);

std::string slurp(const std::string &file)
{
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `argv` with standard input, output and error on the named files and
// `env` in place of the matching variables of this process.  Returns the
// exit status, or -1 when it had to be stopped or died of a signal.
int spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::string &in, const std::string &out, const std::string &err)
{
  std::vector<std::string> environment;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("CDRWFLASH_", 0) == 0 && name != "CDRWFLASH_BIN" && name != "CDRWFLASH_SOURCE_DIR" &&
        name != "CDRWFLASH_BINARY_DIR")
      continue;
    environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());

  std::vector<char *> args, envp;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : environment)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return -1;
  }

  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << argv[0] << " did not end within " << kRunLimit.count() << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

std::string env_path(const char *name)
{
  const char *value = std::getenv(name);
  if (!value) {
    ADD_FAILURE() << name << " is not set";
    return "";
  }
  return value;
}

std::string program() { return env_path("CDRWFLASH_BIN"); }
std::string source_file(const std::string &relative) { return env_path("CDRWFLASH_SOURCE_DIR") + "/" + relative; }
std::string build_file(const std::string &relative) { return env_path("CDRWFLASH_BINARY_DIR") + "/" + relative; }

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

int count_of(const std::string &text, const std::string &what)
{
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
  std::string s = slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

json device(const json &report, int position)
{
  if (report.is_object() && report.contains("ide"))
    for (const json &channel : report["ide"])
      for (const json &d : channel.value("devices", json::array()))
        if (d["ide"] == position)
          return d;
  return json();
}

size_t commands_received(const json &report)
{
  size_t n = 0;
  for (int position = 0; position < 4; position++) {
    json d = device(report, position);
    if (d.is_null())
      continue;
    n += d["ata_commands"].size();
    if (d.contains("packets"))
      n += d["packets"].size();
  }
  return n;
}

std::vector<int> banks_written(const json &report, int position)
{
  std::vector<int> banks;
  json d = device(report, position);
  if (d.contains("page_writes"))
    for (const json &w : d["page_writes"])
      banks.push_back(w["bank"].get<int>());
  return banks;
}

void Session::SetUp()
{
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "." + t->name();
  for (char &c : name)
    if (c == '/')
      c = '_';
  dir_ = fs::temp_directory_path() / ("cdrwflash-e2e-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void Session::TearDown() { fs::remove_all(dir_); }

std::string Session::machine(const std::string &name, const std::string &toml)
{
  std::ofstream(path(name)) << toml;
  return path(name);
}

std::string Session::shipped_machine(const std::string &name)
{
  fs::copy_file(source_file("platform/sim/machines/" + name), path(name), fs::copy_options::overwrite_existing);
  return path(name);
}

void Session::fwpack(const std::vector<std::string> &args)
{
  std::vector<std::string> argv{build_file("tools/fwpack")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::ofstream(path("fwpack.in")).flush();
  int status = spawn(argv, {}, path("fwpack.in"), path("fwpack.out"), path("fwpack.err"));
  ASSERT_EQ(status, 0) << "fwpack failed: " << slurp(path("fwpack.err"));
}

Outcome Session::run(const std::string &machine_file, const std::vector<std::string> &args,
                 const std::string &input, const std::string &exe)
{
  std::vector<std::string> argv{exe.empty() ? program() : exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"CDRWFLASH_REPORT=" + path("report.json"), "CDRWFLASH_CONSOLE=transcript",
                               "CDRWFLASH_PACE=0"};
  if (!machine_file.empty())
    env.push_back("CDRWFLASH_MACHINE=" + machine_file);
  std::ofstream(path("stdin")) << input;
  fs::remove(path("report.json"));

  Outcome r;
  r.status = spawn(argv, env, path("stdin"), path("stdout"), path("stderr"));
  r.out = slurp(path("stdout"));
  r.err = slurp(path("stderr"));
  r.lines = lines_of(r.out);
  std::string report = slurp(path("report.json"));
  EXPECT_FALSE(report.empty()) << "no machine report; stderr: " << r.err;
  if (!report.empty())
    r.report = json::parse(report, nullptr, false);
  if (r.report.is_object() && r.report.contains("screen"))
    for (const json &row : r.report["screen"]["rows"])
      r.screen.push_back(row["text"].get<std::string>().substr(0, row.value("written", 0)));
  while (!r.screen.empty() && r.screen.back().empty())
    r.screen.pop_back();

  // After every ending: masks and vectors back as the BIOS left them.
  if (r.report.is_object()) {
    for (const char *mask : {"master_mask", "slave_mask"})
      EXPECT_TRUE(r.report["pic"][mask]["restored"].get<bool>()) << r.report["pic"].dump();
    for (const char *vector : {"0x76", "0x77"})
      EXPECT_TRUE(r.report["vectors"][vector]["restored"].get<bool>()) << r.report["vectors"].dump();
    EXPECT_EQ(r.report["open_files"], 0);
    EXPECT_EQ(r.report["exit_status"], r.status);
  }
  return r;
}

}  // namespace e2e
