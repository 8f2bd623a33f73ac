#include "platform/sim/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__)
#define CDRW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CDRW_SANITIZED 1
#endif
#endif
#ifdef CDRW_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim::terminal {

namespace {

termios g_saved;
volatile sig_atomic_t g_taken = 0;   // the keyboard is in character mode
volatile sig_atomic_t g_active = 0;  // take() ran: the closing is owed
int g_screen_fd = -1;
// Two buffers, so that a signal never sees one half written.
char g_closing[2][96];
volatile sig_atomic_t g_closing_index = 0;
volatile sig_atomic_t g_resized = 0;
// Written on a resize, so that a keyboard wait wakes up however late the
// signal comes.
int g_wake[2] = {-1, -1};

void write_all(int fd, const char *text)
{
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

void on_ending_signal(int signal_number)
{
  restore();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void on_resize(int)
{
  const int saved = errno;
  g_resized = 1;
  if (g_wake[1] >= 0) {
    const ssize_t ignored = ::write(g_wake[1], "r", 1);
    (void)ignored;
  }
  errno = saved;
}

void on_exit() { restore(); }

void catch_signal(int signal_number, void (*handler)(int))
{
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a keyboard read that waits returns on a resize
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void take(int screen_fd)
{
  if (g_active) return;
  g_screen_fd = screen_fd;
  set_closing("\x1b[0m\x1b[?25h");
  g_active = 1;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
    termios keys = g_saved;
    keys.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl-Z is a key: DOS's end of input
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) g_taken = 1;
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) catch_signal(s, on_ending_signal);
#ifdef CDRW_SANITIZED
  // The sanitizers report a crash themselves and then call this.
  __sanitizer_set_death_callback(on_exit);
#else
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) catch_signal(s, on_ending_signal);
#endif
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  catch_signal(SIGWINCH, on_resize);
  std::atexit(on_exit);
}

bool keyboard_taken() { return g_taken != 0; }

void restore()
{
  if (g_taken) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_taken = 0;
  }
  if (g_active) {
    g_active = 0;
    if (g_screen_fd >= 0) write_all(g_screen_fd, g_closing[g_closing_index]);
  }
}

void set_closing(const char *sequence)
{
  const int next = 1 - g_closing_index;
  std::snprintf(g_closing[next], sizeof g_closing[next], "%s", sequence);
  g_closing_index = next;
}

bool size(int fd, int &columns, int &rows)
{
  winsize ws{};
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

int wake_fd() { return g_wake[0]; }

bool take_resize()
{
  if (!g_resized) return false;
  g_resized = 0;
  char drained[16];
  if (g_wake[0] >= 0)
    while (::read(g_wake[0], drained, sizeof drained) > 0) {
    }
  return true;
}

void discard_typed()
{
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace sim::terminal
