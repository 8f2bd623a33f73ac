// The program's executable on the simulated PC, run as a person would run
// it: argv[0], the machine file named by the environment, the transcript.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Result {
  int status = -1;
  std::string out;
};

Result shell(const std::string &command) {
  Result r;
  std::FILE *p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string program() {
  const char *bin = std::getenv("CDRWFLASH_BIN");
  return bin ? bin : "";
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program().empty() || access(program().c_str(), X_OK) != 0) GTEST_SKIP() << "CDRWFLASH_BIN not built";
    dir_ = ::testing::TempDir() + "exe_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    shell("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'");
  }
  std::string dir_;
};

TEST_F(Executable, Argv0IsTheRealPathEvenThroughPathAndALink) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(program().c_str(), real), nullptr);
  ASSERT_EQ(symlink(real, (dir_ + "/cdrwflash").c_str()), 0);
  const Result r = shell("cd / && env -u CDRWFLASH_MACHINE PATH='" + dir_ + ":/usr/bin:/bin' cdrwflash /? 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(std::string("Usage:   ") + real + " [port_id] [filename]\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // a transcript, not a terminal
}

TEST_F(Executable, ABadMachineFileOrVariableStopsBeforeTheProgramWithStatus2) {
  std::ofstream(dir_ + "/bad.toml") << "[machine]\nmaster_mask = 300\n";
  std::ofstream(dir_ + "/pace.toml") << "[machine]\npace = 1e-300\n";
  std::ofstream(dir_ + "/bank.toml") << "[[ide.primary.slave.faults]]\nkind = \"check\"\nphase = \"command\"\n"
                                       "bank = 6\nvalue = 0x24\n";
  struct Case {
    std::string env;
    const char *message;
  } cases[] = {
      {"CDRWFLASH_MACHINE='" + dir_ + "/bad.toml'", "machine.master_mask"},
      {"CDRWFLASH_MACHINE='" + dir_ + "/pace.toml'", "machine.pace"},
      {"CDRWFLASH_MACHINE='" + dir_ + "/bank.toml'", "faults[0]: bank must be 0 to 5, or 0xFF"},
      {"CDRWFLASH_MACHINE='" + dir_ + "/none.toml'", "cannot read the machine file"},
      {"CDRWFLASH_MACHINE='" + dir_ + "'", "cannot read the machine file"},
      {"CDRWFLASH_PACE=fast", "CDRWFLASH_PACE"},
      // Far too slow to be waited for, and a divisor that overflows.
      {"CDRWFLASH_PACE=1e-12", "CDRWFLASH_PACE"},
      {"CDRWFLASH_PACE=1e-300", "CDRWFLASH_PACE"},
      {"CDRWFLASH_PACE=2e6", "CDRWFLASH_PACE"},
      {"CDRWFLASH_CONSOLE=colour", "CDRWFLASH_CONSOLE"},
      {"CDRWFLASH_TRACE=2", "CDRWFLASH_TRACE"},
      {"CDRWFLASH_REPORT='" + dir_ + "/none/report.json'", "cannot write the machine report"},
      {"CDRWFLASH_REPORT='" + dir_ + "'", "cannot write the machine report"},
  };
  for (const Case &c : cases) {
    const Result out = shell("env " + c.env + " '" + program() + "' /? 2>/dev/null");
    EXPECT_EQ(out.status, 2) << c.env;
    EXPECT_EQ(out.out, "") << c.env;  // the program never started
    const Result err = shell("env " + c.env + " '" + program() + "' /? 2>&1 >/dev/null");
    EXPECT_NE(err.out.find(c.message), std::string::npos) << c.env << ": " << err.out;
  }
}

TEST_F(Executable, TheMachineFileAndReportComeFromTheEnvironment) {
  std::ofstream(dir_ + "/m.toml") << "[machine]\nmaster_mask = 0xB8\nslave_mask = 0xBF\n";
  const Result r = shell("env CDRWFLASH_MACHINE='" + dir_ + "/m.toml' CDRWFLASH_REPORT='" + dir_ +
                         "/report.json' '" + program() + "' a b c");
  EXPECT_EQ(r.status, 0);
  std::ifstream in(dir_ + "/report.json");
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("\"start\": 191"), std::string::npos) << report;
  EXPECT_NE(report.find("\"exit_status\": 0"), std::string::npos) << report;
}

}  // namespace
