// The recorder: the program's conversation with the machine, written as it
// happens into storage the backend supplies.  Every backend calls these
// hooks from its implementation of platform/platform.h, after each call has
// done its work, so the program's own code knows nothing of them.  The file
// format is described in platform/record/README.md.
//
// Freestanding: no heap, no C library beyond memcpy/memset and the backend's
// storage function; the state is a few hundred bytes of statics.  Not
// reentrant: a backend whose interrupts come between any two instructions
// calls the hooks of its main flow with interrupts disabled, so that the
// events of an interrupt handler come whole before or after them.
#ifndef PLATFORM_RECORD_RECORD_H
#define PLATFORM_RECORD_RECORD_H

#include <cstdarg>
#include <cstdint>

namespace rec {

constexpr uint8_t MAGIC[8] = {'C', 'D', 'R', 'W', 'R', 'E', 'C', 0x1A};
constexpr uint8_t VERSION = 1;

// Event types: the first byte of every event.
enum Type : uint8_t {
  IN8 = 0x01,            // port, value
  OUT8 = 0x02,           // port, value
  IN16 = 0x03,           // port, count, every word: a run of word reads from one port
  OUT16 = 0x04,          // port, count, checksum, the first words: a run of word writes to one port
  TIME = 0x05,           // microseconds since the last TIME, from the backend's own clock
  CLOCK = 0x10,          // clock()'s result
  DELAY = 0x11,          // delay()'s milliseconds
  PEEK = 0x12,           // segment, offset, value read
  POKE = 0x13,           // segment, offset, value written
  GETVECT = 0x20,        // vector
  SETVECT = 0x21,        // vector, handler kind
  CHAIN = 0x22,          // handler kind
  INTERRUPT = 0x23,      // IRQ, where it was taken; the program's handler starts
  INTERRUPT_END = 0x24,  // the handler has returned
  OPEN = 0x30,           // flags, result, name
  READ = 0x31,           // handle, count, result, checksum of the bytes read
  LSEEK = 0x32,          // handle, offset, whence, result
  FILELENGTH = 0x33,     // handle, result
  CLOSE = 0x34,          // handle, result
  CLRSCR = 0x40,
  GOTOXY = 0x41,     // column, row
  WHEREX = 0x42,     // result
  WHEREY = 0x43,     // result
  TEXTCOLOR = 0x44,  // colour
  CPRINTF = 0x45,    // text written straight to the screen
  PRINTF = 0x46,     // text written to standard output
  SCANF = 0x47,      // format, result, the words converted
  ARGS = 0x50,       // the command line the program started with
  EXIT = 0x51,       // status
  REPEAT = 0x60,     // period, count: the period's events before this one come count times more
  FULL = 0x7E,       // the storage was full: events dropped
  END = 0x7F,        // literal events before it, checksum of every byte before it
};

// Kinds of interrupt handler in SETVECT and CHAIN.
constexpr uint8_t HANDLER_PROGRAM = 0;  // one of the program's own functions
constexpr uint8_t HANDLER_OTHER = 1;    // a handler found in the vector table (BIOS, DOS, a driver)

// Where an interrupt was taken.
constexpr uint8_t DURING_CALL = 0;    // while a platform call was under way: before that call's own event
constexpr uint8_t BETWEEN_CALLS = 1;  // after the previous call had returned

// The first words of an OUT16 run kept as they are: a whole ATAPI packet.
constexpr unsigned KEPT_WORDS = 8;
// Word reads per IN16 event; a longer run goes on in the next event.
constexpr unsigned READ_WORDS = 64;
// Characters per text event; the longest string an event keeps.
constexpr unsigned TEXT_BYTES = 120;

// The checksum of the recording: 32-bit FNV-1a over bytes, words low byte
// first.  Start with CHECKSUM_START and feed the bytes in order.
constexpr uint32_t CHECKSUM_START = 0x811C9DC5u;
inline uint32_t checksum_byte(uint32_t sum, uint8_t byte) { return (sum ^ byte) * 0x01000193u; }
uint32_t checksum(const void *bytes, uint32_t n, uint32_t sum = CHECKSUM_START);

// Where the recording goes.  `write` puts n bytes at offset `at` of the
// recording; the recorder writes each byte once, in order, except that it
// may go back over its last few events (a repeated pattern then replaces
// them), so the recording is the bytes [0, size) at the end.  `capacity`
// is the most it may hold.  `now_us`, when not null, is a clock of the
// backend's own in microseconds, finer than clock(), for the timeline.
struct Store {
  void (*write)(uint32_t at, const uint8_t *bytes, uint32_t n);
  uint32_t capacity;
  uint32_t (*now_us)();
};

// True while a recording is being made; the backends test it before each
// hook, so that recording off costs one test per call.
extern bool active;

// Starts a recording: the header names the platform ("sim", "dos", "pc")
// and the build, then the command line.  False when the store cannot even
// hold that (nothing is recorded then).
bool start(const Store &store, const char *platform, const char *build, int argc, char *const argv[]);
// Ends it: what is still held back, the FULL marker when events were
// dropped, the END event.  The recording's size in bytes.
uint32_t finish();
// Events dropped because the store was full (0 when everything fits).
uint32_t dropped();

void in8(uint16_t port, uint8_t value);
void in16(uint16_t port, uint16_t value);
void out8(uint16_t port, uint8_t value);
void out16(uint16_t port, uint16_t value);
void getvect(uint8_t vector);
void setvect(uint8_t vector, uint8_t kind);
void chain(uint8_t kind);
void interrupt(uint8_t irq, uint8_t where);
void interrupt_end();
void peek(uint16_t segment, uint16_t offset, uint8_t value);
void poke(uint16_t segment, uint16_t offset, uint8_t value);
void clock(uint32_t ticks);
void delay(unsigned milliseconds);
void open(const char *path, int flags, int result);
// `bytes` are the `result` bytes read (when result > 0): only their checksum is kept.
void read(int handle, unsigned count, int result, const void *bytes);
void lseek(int handle, int32_t offset, int whence, int32_t result);
void filelength(int handle, int32_t result);
void close(int handle, int result);
void exit(int status);
void clrscr();
void gotoxy(int column, int row);
void wherex(int result);
void wherey(int result);
void textcolor(int colour);
// Text as the console got it (kind CPRINTF or PRINTF); consecutive text of
// one kind is kept as one event, so a backend may hand it over in pieces.
void text(uint8_t kind, const char *text, unsigned n);
// A scanf call that made `made` conversions: `args` (a copy of the call's
// arguments) point at what they stored.  Only " %Ns", "%s" and "%c" store
// anything the recording keeps.
void scan(const char *format, int made, va_list args);

}  // namespace rec

#endif
