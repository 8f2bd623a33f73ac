// The bare PC backend's own interface between its parts: port access, the
// start-up of each part, the serial line and the exit path.  Only
// platform/pc code includes this header.
#ifndef PLATFORM_PC_PC_H
#define PLATFORM_PC_PC_H

#include <cstdarg>
#include <cstdint>

#include "platform/common/common.h"
#include "platform/platform.h"

namespace pc {

// ---- ports ---------------------------------------------------------------
inline uint8_t inb(uint16_t port)
{
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline uint16_t inw(uint16_t port)
{
  uint16_t v;
  asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline void outw(uint16_t port, uint16_t v) { asm volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }
inline void cli() { asm volatile("cli" ::: "memory"); }
inline void sti() { asm volatile("sti" ::: "memory"); }

// 8259 pair.
constexpr uint16_t PIC1_CMD = 0x20;    // master command / OCW2
constexpr uint16_t PIC1_DATA = 0x21;   // master mask
constexpr uint16_t PIC2_CMD = 0xA0;    // slave command
constexpr uint16_t PIC2_DATA = 0xA1;   // slave mask
constexpr uint8_t PIC_EOI = 0x20;      // non-specific end of interrupt
constexpr uint8_t MASTER_BASE = 0x20;  // IRQ 0-7 -> vectors 0x20-0x27
constexpr uint8_t SLAVE_BASE = 0x70;   // IRQ 8-15 -> vectors 0x70-0x77, as on a DOS PC
// Masks as a PC BIOS leaves them with a hard disk present: master IRQ 0
// (timer), 1 (keyboard), 2 (cascade) and 6 (floppy) open; slave IRQ 12, 13
// and 14 open.
constexpr uint8_t START_MASTER_MASK = 0xB8;
constexpr uint8_t START_SLAVE_MASK = 0x8F;

constexpr uint8_t IRQ14_VECTOR = 0x76;
constexpr uint8_t IRQ15_VECTOR = 0x77;

// QEMU's isa-debug-exit device as the tests place it: a byte written here
// ends the emulator with status value*2+1.
constexpr uint16_t DEBUG_EXIT_PORT = 0xF4;

// How a run ends after the platform's last line.  On a PC the machine halts
// and nothing else happens: the ports an emulator offers for its exit belong
// to other hardware there (0xF4 is the maths coprocessor's range).  Only a
// test setup asks for an emulator's exit, with the command line's first word:
//   pc.exit=isa-debug-exit   QEMU's isa-debug-exit at 0xF4 (status*2+1)
//   pc.exit=bochs            Bochs's magic breakpoint (xchg bx,bx), which stops
//                            the emulator in its debugger, there told to quit
// The word is the platform's and does not reach the program's argv.
enum EmulatorExit { NO_EMULATOR_EXIT, QEMU_DEBUG_EXIT, BOCHS_MAGIC_BREAK };
extern EmulatorExit emulator_exit;

// The status exit() is given when the processor raised an exception.
constexpr int EXCEPTION_STATUS = 3;

// ---- start-up of each part -------------------------------------------------
void machine_init();  // GDT, IDT, 8259 pair, PIT, BIOS handlers; leaves interrupts enabled
void console_init();  // VGA text screen and COM1
// Reads the multiboot information: modules become files; fills argv.
int boot_args(uint32_t magic, uint32_t info, char **argv, int max_args);

// ---- serial line (COM1) ----------------------------------------------------
void serial_putc(char c);
void serial_puts(const char *s);
int serial_getc();  // a received byte, or -1 when none is waiting

// ---- console ------------------------------------------------------------------
// Sends what the screen shows and COM1 has not had yet (at exit).
void console_flush_transcript();
// After the program's last line: `lines` on the screen below it, in white,
// and no longer sent to COM1 (the platform says its own words there).
void console_show_end(const char *const *lines, int count);
// A keystroke from the PS/2 keyboard handler (ASCII).
void keyboard_put(char c);

// ---- formatting (platform/common) ------------------------------------------------
using common::format_to;
using common::sink_t;
using common::vformat;

// ---- recording -------------------------------------------------------------------
// The command line's word pc.record=com1 asks for a recording of the run,
// sent over COM1 at the end (recording.cpp); like pc.exit it does not reach
// the program's argv.
extern bool record_requested;
void record_start(int argc, char *const argv[]);  // before the program starts
void record_send(int status);                     // when it has ended
// Whether `handler` is one of the platform's own BIOS handlers rather than
// the program's.
bool is_bios_handler(plat::isr_t handler);
// Standard output for the platform's own messages, which a recording leaves
// out.
void platform_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- exit ---------------------------------------------------------------------
// The platform's report, the emulator's exit where asked for, then the end
// screen: the PC may be restarted, and Ctrl-Alt-Del restarts it.
[[noreturn]] void halt(int status);

}  // namespace pc

#endif
