// The DOS backend's own interface between its parts: calls of DOS and the
// BIOS, far memory, and the start-up of each part.  Only platform/dos code
// includes this header.
//
// The program is a small-model real-mode executable: code in one segment,
// data, bss and the stack in a second one, DS = ES = SS throughout.  The
// compiler's 32-bit code runs there through operand and address prefixes,
// so every pointer is a 16-bit offset with its upper half zero.
#ifndef PLATFORM_DOS_DOS_H
#define PLATFORM_DOS_DOS_H

#include <cstdint>

#include "platform/platform.h"

namespace dos {

// The registers of a DOS or BIOS call, in and out.  The call saves and
// restores every 32-bit register around the interrupt: DOS and the BIOS keep
// only the 16-bit halves they document.
struct Regs {
  uint32_t eax, ebx, ecx, edx, esi, edi;
  uint16_t ds, es;
  uint16_t flags;  // after the call
};
static_assert(__builtin_offsetof(Regs, flags) == 28, "the layout the call's assembly reads");
constexpr uint16_t CARRY = 0x0001;

// Registers with DS and ES at the program's data segment.
Regs regs(uint32_t eax);
extern "C" void dos_int21(Regs *regs);
extern "C" void dos_int10(Regs *regs);
extern "C" void dos_int2f(Regs *regs);

uint16_t data_segment();  // DS = ES = SS
uint16_t code_segment();
uint16_t psp_segment();

// ---- far memory ----------------------------------------------------------------
inline uint8_t far_peekb(uint16_t segment, uint16_t offset)
{
  uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(segment), "r"(static_cast<uint32_t>(offset)));
  return v;
}
inline void far_pokeb(uint16_t segment, uint16_t offset, uint8_t v)
{
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(v)
               : "memory");
}
inline uint16_t far_peekw(uint16_t segment, uint16_t offset)
{
  uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(segment), "r"(static_cast<uint32_t>(offset)));
  return v;
}
inline void far_pokew(uint16_t segment, uint16_t offset, uint16_t v)
{
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(v)
               : "memory");
}

// ---- ports ---------------------------------------------------------------------
inline uint8_t inb(uint16_t port)
{
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// Interrupts off, and back as they were.
inline uint32_t save_flags_cli()
{
  uint32_t flags;
  asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}
inline void restore_flags(uint32_t flags) { asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc"); }

// ---- start-up of each part -------------------------------------------------------
void machine_init();                          // timer, clock start, Ctrl-C and critical-error handlers,
                                              // the disks flushed
int command_line(char **argv, int max_args);  // argv from the environment block and the PSP's tail
// The value of the environment variable `name` into `out` (cut to `size`);
// false when it is not set.
bool environment(const char *name, char *out, int size);

// ---- recording (CDRWREC) -----------------------------------------------------------
void record_start(int argc, char *const argv[]);  // before the program starts
void record_finish(int status);                   // when it has ended, before the exit
// Whether one of the program's functions still handles an interrupt vector.
bool handlers_installed();

// ---- disks -----------------------------------------------------------------------
// Writes DOS's buffers and a write-behind disk cache's dirty blocks to the
// disks now, so that none of them goes out later through an IDE channel
// while the program is driving it.
void flush_disks();

// ---- exit ----------------------------------------------------------------------
[[noreturn]] void terminate(int status);

}  // namespace dos

#endif
