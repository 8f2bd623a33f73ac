// The person's terminal, while the program's screen is shown live on it.
//
// DOS shows nothing of a key until the program reads the keyboard, so the
// keyboard terminal is put in character mode without echo: only the
// keyboard read of the simulated PC echoes (keyboard.cpp).  Whatever way the
// program ends - its exit, Ctrl-C, SIGTERM, SIGHUP, a crash - the terminal
// is put back as it was: echo and line mode, attributes reset, the cursor
// visible and below the last row the program wrote.
#ifndef PLATFORM_SIM_TERMINAL_H
#define PLATFORM_SIM_TERMINAL_H

namespace sim::terminal {

// Puts the keyboard (standard input, when it is a terminal) in character
// mode without echo and installs the handlers that put everything back.
// `screen_fd` is where the live screen goes.  Once per process.
void take(int screen_fd);

// True while the keyboard is in character mode.
bool keyboard_taken();

// Puts the keyboard back and writes the closing sequence to the screen.
// Safe to call more than once and from a signal handler.
void restore();

// What restore() writes to the screen: attributes back, the cursor visible
// and where it should be left.  The console keeps it up to date.
void set_closing(const char *sequence);

// The size of the terminal at `fd`; false when it is not a terminal.
bool size(int fd, int &columns, int &rows);

// True once after each change of the terminal's size (SIGWINCH).
bool take_resize();
// Readable after a change of size until take_resize(): a keyboard wait
// polls it beside the keyboard.  -1 before take().
int wake_fd();

// Discards what was typed and not yet read.
void discard_typed();

}  // namespace sim::terminal

#endif
