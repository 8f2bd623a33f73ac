/*
 * Notes the first ending signal in a flag that SimMachine checks as virtual time passes, and lets
 * a second one end the process from inside the handler. Both ways go through die_of, so the parent
 * sees a death by signal.
 */
#include "platform/sim/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "platform/sim/terminal.h"

namespace sim::signals {

namespace {

volatile sig_atomic_t g_pending = 0;

void on_signal(int signal_number)
{
  if (g_pending == 0) {
    g_pending = signal_number;
    return;
  }
  die_of(signal_number);
}

}  // namespace

void catch_ending()
{
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous {};
    // A signal already ignored at start, as SIGHUP is under nohup, gets no handler.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a keyboard wait returns and looks
    sigaction(s, &action, nullptr);
  }
}

int pending() { return g_pending; }

const char *name(int signal_number)
{
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: {
      static char text[24];
      std::snprintf(text, sizeof text, "signal %d", signal_number);
      return text;
    }
  }
}

void die_of(int signal_number)
{
  terminal::restore();
  ::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // The signal is blocked inside its own handler: without this, raise would leave it pending and
  // _exit would return 130 for SIGINT.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace sim::signals
