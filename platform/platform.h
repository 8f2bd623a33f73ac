// The services the upgrade program needs of the PC: I/O ports, interrupt
// vectors, the BIOS data area and tick clock, DOS files, the text console and
// the keyboard.  The program's own code reaches the machine through nothing
// else.  Three backends implement this header: the simulated PC
// (platform/sim), the bare PC (platform/pc) and DOS (platform/dos).
//
// Everything that would clash with the C library lives in namespace plat.
// The string and number functions the program uses (atol, toupper, strcmp,
// strncmp, strcpy, strncpy, strrchr, strlen, memcpy, memset) are the C
// library's own, from <cstring>, <cstdlib> and <cctype>.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if __STDC_HOSTED__
#include <cstdio>
#endif
// The hosted C library defines SEEK_SET as a macro, which would hide
// plat::SEEK_SET; <cstdio> is taken in first so that it cannot come back.
#ifdef SEEK_SET
#undef SEEK_SET
#endif

namespace plat {

// ---- I/O ports -----------------------------------------------------------
uint8_t inportb(uint16_t port);               // byte input
uint16_t inport(uint16_t port);               // word input
void outportb(uint16_t port, uint8_t value);  // byte output
void outport(uint16_t port, uint16_t value);  // word output, low byte first on the wire

// ---- Interrupt vectors ---------------------------------------------------
// A handler runs with interrupts disabled and returns with an interrupt
// return; the backend saves and restores the processor state around it.
using isr_t = void (*)();

isr_t getvect(uint8_t vector);
void setvect(uint8_t vector, isr_t handler);
// Passes the interrupt on to a handler saved from a vector, as an interrupt
// would reach it (flags pushed, far call).  Used from inside a handler.
void chain_interrupt(isr_t handler);

// ---- BIOS data area ------------------------------------------------------
// Byte access to real-mode memory segment:offset (the BIOS data area at
// segment 0x0040 is the only region the program touches).
uint8_t peekb(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);

// ---- Time ----------------------------------------------------------------
// BIOS timer ticks (18.2 per second) since the program started.
uint32_t clock();
void delay(unsigned milliseconds);

// ---- DOS files -----------------------------------------------------------
constexpr int O_RDONLY = 0x0001;
constexpr int O_BINARY = 0x8000;
constexpr int SEEK_SET = 0;

int open(const char *path, int flags);               // handle, or -1
int read(int handle, void *buffer, unsigned count);  // bytes read, 0 at end, -1 on failure
int32_t lseek(int handle, int32_t offset, int whence);
int32_t filelength(int handle);
int close(int handle);
[[noreturn]] void exit(int status);

// ---- Text console --------------------------------------------------------
// An 80x25 text screen with a cursor.  Output and cursor moves take effect in
// the order of the calls; nothing is held back.
constexpr int RED = 4;
constexpr int LIGHTGREEN = 10;
constexpr int BLINK = 128;

void clrscr();
void gotoxy(int column, int row);  // 1-based
int wherex();
int wherey();
void textcolor(int colour);
// Straight to the screen in the current colour; '\n' is a bare line feed.
int cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Standard output in the default colour; '\n' starts a new line.
int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Keyboard ------------------------------------------------------------
// Reads from the keyboard as the C library's scanf does, for the conversions
// " %Ns" (skip blanks, one word of at most N characters) and "%c" (one
// character, blanks included).  Returns the number of conversions made, or
// -1 (EOF) when the input has ended before the first one.
int scanf(const char *format, ...);
constexpr int END_OF_INPUT = -1;

}  // namespace plat

// The program's entry point: the backend starts the machine and calls it
// with argv[0] naming the program's own executable file.
int upgrade_main(int argc, char *argv[]);

#endif
