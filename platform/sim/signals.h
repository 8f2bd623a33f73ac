// The signals that ask the program to stop (Ctrl-C, SIGTERM, SIGHUP,
// SIGQUIT) while it runs as its own executable.
//
// The first of them is only noted: the run ends at the program's next call
// to the machine (or in a keyboard wait), where the machine report can be
// written with the state at that moment, and the process then dies of the
// signal as it would have.  A second one, when the first is not taken up,
// ends the process at once (the terminal put back).
#ifndef PLATFORM_SIM_SIGNALS_H
#define PLATFORM_SIM_SIGNALS_H

namespace sim::signals {

// Installs the handlers (signals the caller ignores stay ignored).  Once
// per process, after terminal::take when the screen is live.
void catch_ending();

// The signal that asks the run to end; 0 while none came.
int pending();

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", or "signal N".
const char *name(int signal_number);

// Ends the process by `signal_number`, the terminal put back first.
[[noreturn]] void die_of(int signal_number);

}  // namespace sim::signals

#endif
