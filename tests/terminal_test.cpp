// The program on a terminal, as a person runs it: a pseudo-terminal of a
// given size as its keyboard and screen, keys typed into it, the terminal's
// modes read back after the program has ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/kit/texts.h"

namespace {

namespace fs = std::filesystem;
namespace text = kit::text;
using kit::text::PROMPT;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto LIMIT = std::chrono::seconds(30);

std::string source_dir() { return std::getenv("CDRWFLASH_SOURCE_DIR"); }

// The program on a pseudo-terminal of its own.
class Terminal {
 public:
  Terminal(int columns, int rows, const std::vector<std::string> &env, const std::string &report)
  {
    winsize ws{};
    ws.ws_col = (unsigned short)columns;
    ws.ws_row = (unsigned short)rows;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      const rlimit no_core{0, 0};  // the crash cases leave no core file behind
      setrlimit(RLIMIT_CORE, &no_core);
      for (const char *name : {"CDRWFLASH_MACHINE", "CDRWFLASH_PACE", "CDRWFLASH_CONSOLE", "CDRWFLASH_TRACE"})
        unsetenv(name);
      setenv("CDRWFLASH_REPORT", report.c_str(), 1);
      setenv("TERM", "xterm", 1);
      for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
      const char *bin = std::getenv("CDRWFLASH_BIN");
      execl(bin, bin, (char *)nullptr);
      _exit(127);
    }
  }
  ~Terminal()
  {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string &output() const { return output_; }

  // Reads what the program writes until `done` holds; false on time-out.
  template <class Done>
  bool read_until(Done done)
  {
    const auto deadline = Clock::now() + LIMIT;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0)
          output_.append(buffer, size_t(n));
        else if (n < 0 && errno != EINTR)
          return done();  // the program has gone, its side closed
      }
    }
    return true;
  }
  bool wait_for(const std::string &text, size_t times = 1)
  {
    return read_until([&] {
      size_t n = 0;
      for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++n;
      return n >= times;
    });
  }
  void type(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  void resize(int columns, int rows)
  {
    winsize ws{};
    ws.ws_col = (unsigned short)columns;
    ws.ws_row = (unsigned short)rows;
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  termios modes() const
  {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  // Waits for the program to end, reading the rest of what it writes; its
  // wait status.
  int wait_end()
  {
    int wstatus = 0;
    bool reaped = false;
    const auto deadline = Clock::now() + LIMIT;
    while (!reaped && Clock::now() < deadline) {
      read_until([&] { return reaped = waitpid(pid_, &wstatus, WNOHANG) == pid_; });
      if (!reaped) usleep(1000);  // its side closed, not yet gone
    }
    if (!reaped) return -1;
    ended_ = true;
    read_until([] { return false; });  // what is left; ends when the program's side is closed
    return wstatus;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string output_;
};

bool echo_and_lines(const termios &t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON); }

// A machine without pseudo-terminals (no /dev/ptmx) cannot run these.
#define START_OR_SKIP(t) \
  if (!(t).started()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno)

class LiveScreen : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir_ = fs::temp_directory_path() / ("cdrwflash-terminal-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string report_path() const { return (dir_ / "report.json").string(); }
  json report() const
  {
    std::ifstream in(report_path());
    return json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), nullptr,
                       false);
  }
  static std::string two_drives()
  {
    return "CDRWFLASH_MACHINE=" + source_dir() + "/platform/sim/machines/two-drives.toml";
  }
  fs::path dir_;
};

TEST_F(LiveScreen, EndsWithTheCursorBelowTheLastRowAndTheTerminalAsItWas)
{
  Terminal t(80, 25, {}, report_path());
  START_OR_SKIP(t);
  const int wstatus = t.wait_end();
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_TRUE(echo_and_lines(t.modes()));
  // Thirteen rows written: the cursor is left on row 14, not row 25, so
  // nothing scrolls away; attributes reset, the cursor visible.
  const std::string out = t.output();
  const std::string closing = "\x1b[0m\x1b[?25h\x1b[14;1H";
  ASSERT_GE(out.size(), closing.size());
  EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
}

TEST_F(LiveScreen, KeysTypedAheadNeverAnswerTheQuestion)
{
  // Paced, so that detection lasts long enough for keys to come before the question.
  Terminal t(80, 25, {two_drives(), "CDRWFLASH_PACE=20"}, report_path());
  START_OR_SKIP(t);
  t.type("1\r");  // while the drives are being detected: dropped
  ASSERT_TRUE(t.wait_for(PROMPT));
  // At the question nothing typed shows until the program reads it.
  EXPECT_FALSE(t.modes().c_lflag & ECHO);
  EXPECT_FALSE(t.modes().c_lflag & ICANON);
  // The answer and, at once, keys the program has not asked for yet.
  t.type("0\rhello\r1\r");
  ASSERT_TRUE(t.wait_for(PROMPT, 2));
  t.type("q\r");
  const int wstatus = t.wait_end();
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_TRUE(echo_and_lines(t.modes()));

  const json r = report();
  ASSERT_TRUE(r.is_object());
  std::vector<int> writes(4, 0);
  for (const json &channel : r["ide"])
    for (const json &d : channel["devices"])
      writes[d["ide"].get<int>()] = int(d.value("page_writes", json::array()).size());
  EXPECT_EQ(writes, (std::vector<int>{0, 7, 0, 0})) << "drive 0 (IDE 1) once, drive 1 (IDE 2) never";
  std::string screen;
  for (const json &row : r["screen"]["rows"]) screen += row["text"].get<std::string>() + "\n";
  EXPECT_EQ(screen.find("hello"), std::string::npos) << screen;
  EXPECT_NE(screen.find(std::string(PROMPT) + "0 "), std::string::npos) << screen;
  EXPECT_NE(screen.find(std::string(PROMPT) + "q "), std::string::npos) << screen;
}

TEST_F(LiveScreen, EveryEndingSignalPutsTheTerminalBack)
{
  // SIGABRT and SIGSEGV stand for a crash; under the sanitizers a SIGSEGV
  // ends with their report and an exit status instead of the signal.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal_number));
    Terminal t(80, 25, {two_drives()}, report_path());
    START_OR_SKIP(t);
    ASSERT_TRUE(t.wait_for(PROMPT));
    ASSERT_FALSE(t.modes().c_lflag & ECHO);
    kill(t.pid(), signal_number);
    const int wstatus = t.wait_end();
    if (signal_number == SIGSEGV && WIFEXITED(wstatus)) {
      EXPECT_NE(WEXITSTATUS(wstatus), 0);
      EXPECT_TRUE(echo_and_lines(t.modes()));
      EXPECT_NE(t.output().find("\x1b[0m\x1b[?25h\x1b[9;1H"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    EXPECT_EQ(WTERMSIG(wstatus), signal_number);
    EXPECT_TRUE(echo_and_lines(t.modes()));
    // The prompt is row 8 and the cursor stands after it: left on row 9.
    const std::string closing = "\x1b[0m\x1b[?25h\x1b[9;1H";
    const std::string &out = t.output();
    ASSERT_GE(out.size(), closing.size());
    EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
  }
}

TEST_F(LiveScreen, ASmallTerminalGetsPlainRowsUntilItFitsAgain)
{
  // Too small from the start: one message, then rows of plain text.
  {
    Terminal t(80, 24, {two_drives()}, report_path());
    START_OR_SKIP(t);
    ASSERT_TRUE(t.wait_for(std::string("\r\n") + PROMPT));
    t.type("7\r");
    ASSERT_TRUE(t.wait_for(text::WRONG_NUMBER + std::string("\r\n") + PROMPT));
    t.type("q\r");
    t.wait_end();
    const std::string &out = t.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("the terminal is 80x24, smaller than the 80x25 screen"), std::string::npos) << out;
    EXPECT_NE(out.find(text::BANNER + std::string("\r\n") + text::DETECTING + "\r\n" + text::CHECK_IDE_1 + "\r\n" +
                       text::CHECK_IDE_2 + "\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string(PROMPT) + "7\r\n" + text::WRONG_NUMBER + "\r\n" + PROMPT + "q\r\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(echo_and_lines(t.modes()));
  }
  // Live, then larger (a whole redraw), then too small (plain rows), then
  // back to 80x25 (the live screen again, drawn whole).
  {
    Terminal t(80, 25, {two_drives()}, report_path());
    START_OR_SKIP(t);
    ASSERT_TRUE(t.wait_for(PROMPT));
    const size_t clears = 1;
    t.resize(100, 30);
    ASSERT_TRUE(t.wait_for("\x1b[H\x1b[2J", clears + 1));
    ASSERT_TRUE(t.wait_for(text::BANNER, 2));
    t.resize(60, 20);
    ASSERT_TRUE(t.wait_for("smaller than the 80x25 screen"));
    t.type("7\r");
    ASSERT_TRUE(t.wait_for(text::WRONG_NUMBER + std::string("\r\n") + PROMPT));
    const size_t grown = t.output().size();
    const std::string &out = t.output();
    const size_t plain = out.find("smaller than the 80x25 screen");
    EXPECT_EQ(out.substr(plain).find('\x1b'), std::string::npos) << out.substr(plain);
    EXPECT_NE(out.find(std::string(PROMPT) + "7\r\n" + text::WRONG_NUMBER + "\r\n", plain), std::string::npos)
        << out.substr(plain);

    t.resize(80, 25);
    ASSERT_TRUE(t.read_until([&] {
      const size_t clear = t.output().find("\x1b[H\x1b[2J", grown);
      return clear != std::string::npos && t.output().find(text::WRONG_NUMBER, clear) != std::string::npos;
    })) << t.output().substr(grown);
    t.type("q\r");
    t.wait_end();
    EXPECT_NE(t.output().find("\x1b[", grown), std::string::npos);
    EXPECT_TRUE(echo_and_lines(t.modes()));
  }
}

}  // namespace
