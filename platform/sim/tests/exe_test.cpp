// The program's executable on the simulated PC, run as a person would run
// it: argv[0], the machine file named by the environment, the transcript.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/kit/texts.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

Result shell(const std::string &command)
{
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

std::string program()
{
  const char *bin = std::getenv("CDRWFLASH_BIN");
  return bin ? bin : "";
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Every test is built after the program, so a program that is not there
    // is a fault of the build, never a reason to pass over these cases.
    ASSERT_FALSE(program().empty()) << "CDRWFLASH_BIN is not set";
    ASSERT_EQ(access(program().c_str(), X_OK), 0) << "the program " << program() << " cannot be run";
    dir_ = ::testing::TempDir() + "exe_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    shell("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'");
  }
  std::string dir_;
};

TEST_F(Executable, Argv0IsTheRealPathEvenThroughPathAndALink)
{
  char real[PATH_MAX];
  ASSERT_NE(realpath(program().c_str(), real), nullptr);
  ASSERT_EQ(symlink(real, (dir_ + "/cdrwflash").c_str()), 0);
  const Result r = shell("cd / && env -u CDRWFLASH_MACHINE PATH='" + dir_ + ":/usr/bin:/bin' cdrwflash /? 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(kit::text::usage(real)[0] + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // a transcript, not a terminal
}

TEST_F(Executable, ABadMachineFileOrVariableStopsBeforeTheProgramWithStatus2)
{
  std::ofstream(dir_ + "/bad.toml") << "[machine]\nmaster_mask = 300\n";
  std::ofstream(dir_ + "/pace.toml") << "[machine]\npace = 1e-300\n";
  std::ofstream(dir_ + "/bank.toml") << "[[ide.primary.slave.faults]]\nkind = \"check\"\nphase = \"command\"\n"
                                        "bank = 6\nvalue = 0x24\n";
  // Flash files that cannot be taken: a folder, a FIFO, a file of the wrong
  // size, one in a folder that does not exist.
  auto flash_machine = [&](const std::string &name, const std::string &flash) {
    std::ofstream(dir_ + "/" + name) << "[ide.primary.slave]\nflash_file = \"" + flash + "\"\n";
    return "CDRWFLASH_MACHINE='" + dir_ + "/" + name + "'";
  };
  shell("mkdir '" + dir_ + "/folder' && mkfifo '" + dir_ + "/fifo' && printf 12345 > '" + dir_ + "/short.bin'" +
        " && head -c 2000000 /dev/zero > '" + dir_ + "/large.toml'");
  struct Case {
    std::string env;
    std::string message;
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
      {"CDRWFLASH_REPORT=/dev/full", "(not a regular file)"},
      // Neither a FIFO nor an endless device is read, nor a huge file.
      {"CDRWFLASH_MACHINE='" + dir_ + "/fifo'", "machine file " + dir_ + "/fifo: it is not a regular file"},
      {"CDRWFLASH_MACHINE=/dev/zero", "machine file /dev/zero: it is not a regular file"},
      {"CDRWFLASH_MACHINE='" + dir_ + "/large.toml'", "is larger than 1048576 bytes"},
      {flash_machine("f1.toml", "folder"), "folder is not a regular file"},
      {flash_machine("f2.toml", "fifo"), "fifo is not a regular file"},
      {flash_machine("f3.toml", "/dev/zero"), "/dev/zero is not a regular file"},
      {flash_machine("f4.toml", "short.bin"), "short.bin holds 5 bytes, not 262144"},
      {flash_machine("f5.toml", "none/flash.bin"), "its folder does not exist or cannot be written"},
      // The report may overwrite neither the machine file nor a flash file.
      {flash_machine("f6.toml", "flash.bin") + " CDRWFLASH_REPORT='" + dir_ + "/f6.toml'", "it is the machine file"},
      {flash_machine("f7.toml", "flash.bin") + " CDRWFLASH_REPORT='" + dir_ + "/flash.bin'",
       "it is the flash file of the primary slave drive"},
  };
  for (const Case &c : cases) {
    // A start that fails leaves no report behind.
    const std::string env = "CDRWFLASH_REPORT='" + dir_ + "/fresh.json' " + c.env;
    const Result out = shell("timeout 20 env " + env + " '" + program() + "' /? 2>/dev/null");
    EXPECT_EQ(out.status, 2) << c.env;
    EXPECT_EQ(out.out, "") << c.env;  // the program never started
    EXPECT_NE(access((dir_ + "/fresh.json").c_str(), F_OK), 0) << c.env << ": a report was left";
    EXPECT_NE(access((dir_ + "/flash.bin").c_str(), F_OK), 0) << c.env << ": a flash file was made";
    const Result err = shell("timeout 20 env " + env + " '" + program() + "' /? 2>&1 >/dev/null");
    EXPECT_NE(err.out.find(c.message), std::string::npos) << c.env << ": " << err.out;
  }
}

TEST_F(Executable, TheMachineFileAndReportComeFromTheEnvironment)
{
  std::ofstream(dir_ + "/m.toml") << "[machine]\nmaster_mask = 0xB8\nslave_mask = 0xBF\n";
  const Result r = shell("env CDRWFLASH_MACHINE='" + dir_ + "/m.toml' CDRWFLASH_REPORT='" + dir_ + "/report.json' '" +
                         program() + "' a b c");
  EXPECT_EQ(r.status, 0);
  std::ifstream in(dir_ + "/report.json");
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("\"start\": 191"), std::string::npos) << report;
  EXPECT_NE(report.find("\"exit_status\": 0"), std::string::npos) << report;
}

// The report tells how the run ended: at the program's own exit, or by the
// signal that stopped it, with the machine as the signal found it (here in
// the middle of the flash programming).  A kill -9 leaves the report of the
// run before, whole; its start time tells it from this run's.
TEST_F(Executable, TheReportSaysHowTheRunEndedAndAKillLeavesTheLastOneWhole)
{
  const std::string report = dir_ + "/report.json";
  auto read_report = [&] {
    std::ifstream in(report);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto flash_state = [](const nlohmann::json &r) {
    for (const nlohmann::json &channel : r["ide"])
      for (const nlohmann::json &d : channel["devices"])
        if (d.contains("flash")) return d["flash"]["state"].get<std::string>();
    return std::string("?");
  };
  // The program runs ten times faster than real time with the live screen
  // going to a file; half a second after the screen shows the wait for the
  // programming (the final bank goes out after that line, then the drive
  // programs for 2.5 s), the signal is sent.  Prints the program's wait status as the shell has it.
  auto run_until_programming = [&](const char *signal) {
    const std::string screen = dir_ + "/screen-" + signal;  // a fresh one: no earlier run's screen is seen
    return shell("bash -c 'set -m; env CDRWFLASH_CONSOLE=terminal CDRWFLASH_PACE=10 CDRWFLASH_REPORT=\"" + report +
                 "\" \"" + program() + "\" </dev/null >\"" + screen + "\" 2>&1 & pid=$!; " +
                 "for i in $(seq 300); do grep -qs \"need about 30 secs\" \"" + screen +
                 "\" && break; sleep 0.05; done; sleep 0.5; " + "kill -" + signal +
                 " $pid; wait $pid; echo $?' 2>/dev/null");
  };

  ASSERT_EQ(shell("env CDRWFLASH_REPORT='" + report + "' '" + program() + "' </dev/null >/dev/null").status, 0);
  const std::string finished = read_report();
  nlohmann::json r = nlohmann::json::parse(finished, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << finished;
  EXPECT_EQ(r["ended_by"], "exit");
  EXPECT_EQ(r["exit_status"], 0);
  EXPECT_EQ(flash_state(r), "programmed");
  EXPECT_EQ(r["started"].get<std::string>().size(), 20u) << r["started"];  // 2026-12-24T10:00:00Z

  const struct {
    const char *signal;
    int number;
  } endings[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto &e : endings) {
    EXPECT_EQ(run_until_programming(e.signal).out, std::to_string(128 + e.number) + "\n") << e.signal;
    r = nlohmann::json::parse(read_report(), nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << e.signal << ": " << read_report();
    EXPECT_EQ(r["ended_by"], std::string("SIG") + e.signal);
    EXPECT_TRUE(r["exit_status"].is_null()) << r["exit_status"];
    EXPECT_EQ(flash_state(r), "programming unfinished") << e.signal;
  }

  ASSERT_EQ(shell("env CDRWFLASH_REPORT='" + report + "' '" + program() + "' </dev/null >/dev/null").status, 0);
  const std::string before = read_report();
  EXPECT_EQ(run_until_programming("KILL").out, "137\n");
  EXPECT_EQ(read_report(), before);
}

}  // namespace
