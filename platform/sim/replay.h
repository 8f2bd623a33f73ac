// Replay on the simulated PC: CDRWFLASH_REPLAY=FILE runs the program against
// a recording instead of the machine's devices.  Every port read is answered
// from the recording, interrupts reach the program's handlers where they were
// taken, clock() readings, file results and the keyboard's words come from
// it; what the program writes, and the bytes of the files it reads, must be
// what the recording holds.  The console is the machine's, so the screen and
// standard output are those of the recorded run.
//
// The replay's own messages go to standard error.  Exit status: the
// program's own when it follows the recording to its end; REPLAY_BAD_FILE
// when the recording cannot be replayed (a bad file, or a file it names not
// found); REPLAY_LEFT when the program does something the recording does not
// hold (the report names the event).
#ifndef PLATFORM_SIM_REPLAY_H
#define PLATFORM_SIM_REPLAY_H

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim::replay {

constexpr int REPLAY_BAD_FILE = 2;
// 3 is the simulated PC's own: a report or flash file it could not write.
constexpr int REPLAY_LEFT = 4;

// True while the program runs against a recording.
extern bool on;

// Loads CDRWFLASH_REPLAY's recording and starts the replay; the recorded
// command line goes to `args`.  False with a message on standard error when
// it cannot be replayed.
bool start(std::vector<std::string> &args);

uint8_t in8(uint16_t port);
uint16_t in16(uint16_t port);
void out8(uint16_t port, uint8_t value);
void out16(uint16_t port, uint16_t value);
plat::isr_t getvect(uint8_t vector);
void setvect(uint8_t vector, plat::isr_t handler);
void chain(plat::isr_t handler);
uint8_t peek(uint16_t segment, uint16_t offset);
void poke(uint16_t segment, uint16_t offset, uint8_t value);
uint32_t clock();
void delay(unsigned milliseconds);
int open(const char *path, int flags);
int read(int handle, void *buffer, unsigned count);
int32_t lseek(int handle, int32_t offset, int whence);
int32_t filelength(int handle);
int close(int handle);
// The program ends: the recording must end here too.
void exit(int status);
void clrscr();
void gotoxy(int column, int row);
int wherex();
int wherey();
void textcolor(int colour);
void text(uint8_t kind, const std::string &text);
int scan(const char *format, va_list args);

}  // namespace sim::replay

#endif
