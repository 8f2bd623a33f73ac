// The main of every test binary.
//
// The program's code keeps its state in statics, so each test case needs a
// process of its own.  ctest starts one process per case; a binary started
// by hand on more than one case runs each of them in a fresh process of its
// own (itself again, with --gtest_filter naming the one case) and sums up.
//
// Each process works in a temporary folder of its own (TMPDIR), removed when
// it ends, so that nothing a case or a program it runs leaves behind stays.
// The paths a test needs default to this build's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char CHILD_MARK[] = "CDRW_TEST_CASE_PROCESS";

std::string self_path(const char *argv0)
{
  std::error_code error;
  fs::path p = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : p.string();
}

// Runs `args` with standard output and error into `output`; the exit status,
// or 128 + the signal that ended it.
int run_child(const std::vector<std::string> &args, std::string &output)
{
  int pipefd[2];
  if (pipe(pipefd) != 0) return 127;
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[1]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  output.clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) output.append(buffer, size_t(n));
  close(pipefd[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
}

// The full names of the cases `flags` select, as --gtest_list_tests gives them.
std::vector<std::string> selected_cases(const std::string &self, const std::vector<std::string> &flags,
                                        bool with_disabled)
{
  std::vector<std::string> args{self};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back("--gtest_list_tests");
  std::string listing;
  std::vector<std::string> cases;
  if (run_child(args, listing) != 0) return cases;
  std::string suite;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (const size_t comment = line.find("  #"); comment != std::string::npos) line.erase(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
      continue;
    }
    const std::string name = line.substr(line.find_first_not_of(' '));
    const bool disabled = suite.find("DISABLED_") != std::string::npos || name.rfind("DISABLED_", 0) == 0;
    if (!disabled || with_disabled) cases.push_back(suite + name);
  }
  return cases;
}

// Each case in a process of its own; the usual one-line outcome per case,
// the output of the cases that failed, and a summary.
int run_each_case(const std::string &self, const std::vector<std::string> &flags, const std::vector<std::string> &cases)
{
  std::printf("[==========] %zu cases, each in a process of its own\n", cases.size());
  std::vector<std::string> failed;
  size_t skipped = 0;
  for (const std::string &name : cases) {
    std::vector<std::string> args{self};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("--gtest_filter=" + name);
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    const int status = run_child(args, output);
    const long ms =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) {
      std::fwrite(output.data(), 1, output.size(), stdout);
      std::printf("[  FAILED  ] %s (%ld ms, exit status %d)\n", name.c_str(), ms, status);
      failed.push_back(name);
    } else if (output.find("[  SKIPPED ]") != std::string::npos) {
      std::printf("[  SKIPPED ] %s (%ld ms)\n", name.c_str(), ms);
      ++skipped;
    } else {
      std::printf("[       OK ] %s (%ld ms)\n", name.c_str(), ms);
    }
    std::fflush(stdout);
  }
  std::printf("[==========] %zu cases: %zu passed, %zu skipped, %zu failed\n", cases.size(),
              cases.size() - failed.size() - skipped, skipped, failed.size());
  for (const std::string &name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}

// A temporary folder for this process alone, as TMPDIR; removed at exit.
std::string g_private_tmp;

void remove_private_tmp()
{
  if (g_private_tmp.empty()) return;
  std::error_code error;
  fs::remove_all(g_private_tmp, error);
}

void make_private_tmp()
{
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/cdrw-test-XXXXXX";
  if (!mkdtemp(pattern.data())) return;
  g_private_tmp = pattern;
  setenv("TMPDIR", g_private_tmp.c_str(), 1);
  std::atexit(remove_private_tmp);
}

}  // namespace

int main(int argc, char **argv)
{
  setenv("CDRWFLASH_BIN", CDRW_TEST_PROGRAM, 0);
  setenv("CDRWFLASH_SOURCE_DIR", CDRW_TEST_SOURCE_DIR, 0);
  setenv("CDRWFLASH_BINARY_DIR", CDRW_TEST_BINARY_DIR, 0);

  // Flags as given (before gtest takes its own out of argv).
  std::vector<std::string> flags(argv + 1, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);

  // ctest names one case exactly: it runs here, without a look at the list.
  bool listing = false, with_disabled = false, one_case = false;
  for (const std::string &f : flags) {
    listing |= f == "--gtest_list_tests";
    with_disabled |= f == "--gtest_also_run_disabled_tests";
    if (f.rfind("--gtest_filter=", 0) == 0)
      one_case = f.find_first_of("*?:-", std::strlen("--gtest_filter=")) == std::string::npos;
  }
  if (!listing && !one_case && !std::getenv(CHILD_MARK)) {
    const std::string self = self_path(argv[0]);
    const std::vector<std::string> cases = selected_cases(self, flags, with_disabled);
    if (cases.size() > 1) {
      std::vector<std::string> own;  // the flags without a filter of their own
      for (const std::string &f : flags)
        if (f.rfind("--gtest_filter", 0) != 0) own.push_back(f);
      setenv(CHILD_MARK, "1", 1);
      make_private_tmp();
      return run_each_case(self, own, cases);
    }
  }
  if (!listing) make_private_tmp();
  const int status = RUN_ALL_TESTS();
  remove_private_tmp();
  return status;
}
