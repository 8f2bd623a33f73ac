// Entry from DOS: the start-up code that the MZ header points at, the calls
// of DOS and the BIOS, and the start of the program.
//
// DOS enters with CS:IP and SS:SP from the header (SS is the data segment)
// and DS = ES = the PSP.  The start-up code points DS and ES at the data
// segment, clears the upper half of ESP, zeroes the bss (DOS leaves the
// memory beyond the file as it was), checks for an FPU and initialises it.
#include <cstdint>

#include "platform/dos/dos.h"

asm(R"(
    .pushsection .text.dos_start, "ax"
    .code16
    .global _start
_start:
    cli
    movw %ss, %ax
    movw %ds, %bx
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    sti
    movw %ax, %cs:dos_data_seg
    cld
    movw $__bss_start, %di
    movw $__bss_end_static, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw %bx, dos_psp
    /* An FPU answers FNINIT and FNSTSW with a zero status word. */
    fninit
    movw $0x5A5A, dos_fpu_status
    fnstsw dos_fpu_status
    calll dos_start
1:  hlt
    jmp 1b

    .global dos_data_seg
dos_data_seg:
    .word 0

    /* The registers of a DOS or BIOS call: dos_intNN(Regs *).  Every 32-bit
       register and DS, ES are saved around the interrupt; the results are
       stored back into the Regs. */
    .macro dos_intcall name, n
    .global \name
\name:
    pushal
    pushw %ds
    pushw %es
    movl 40(%esp), %ebx
    movl %ebx, dos_call_regs
    movw 26(%ebx), %es
    pushw 24(%ebx)
    movl (%ebx), %eax
    movl 8(%ebx), %ecx
    movl 12(%ebx), %edx
    movl 16(%ebx), %esi
    movl 20(%ebx), %edi
    movl 4(%ebx), %ebx
    popw %ds
    int $\n
    pushfw
    pushw %ds
    pushl %ebx
    movw %ss, %bx
    movw %bx, %ds
    movl dos_call_regs, %ebx
    movl %eax, (%ebx)
    popl %eax
    movl %eax, 4(%ebx)
    movl %ecx, 8(%ebx)
    movl %edx, 12(%ebx)
    movl %esi, 16(%ebx)
    movl %edi, 20(%ebx)
    popw %ax
    movw %ax, 24(%ebx)
    movw %es, 26(%ebx)
    popw %ax
    movw %ax, 28(%ebx)
    popw %es
    popw %ds
    popal
    retl
    .endm

    dos_intcall dos_int21, 0x21
    dos_intcall dos_int10, 0x10
    dos_intcall dos_int2f, 0x2F

    .code16gcc
    .popsection
)");

extern "C" {
uint16_t dos_psp;
uint16_t dos_fpu_status;
dos::Regs *dos_call_regs;

using ctor_t = void (*)();
extern ctor_t __init_array_start[];
extern ctor_t __init_array_end[];
}

namespace {

// Writes a message to standard output before anything else works.
void early_message(const char *text)
{
  dos::Regs r = dos::regs(0x4000);
  r.ebx = 1;
  r.ecx = strlen(text);
  r.edx = reinterpret_cast<uint32_t>(text);
  dos::dos_int21(&r);
}

}  // namespace

namespace dos {

uint16_t data_segment()
{
  uint16_t s;
  asm volatile("movw %%ds, %0" : "=r"(s));
  return s;
}

uint16_t code_segment()
{
  uint16_t s;
  asm volatile("movw %%cs, %0" : "=r"(s));
  return s;
}

uint16_t psp_segment() { return dos_psp; }

Regs regs(uint32_t eax)
{
  Regs r = {};
  r.eax = eax;
  r.ds = r.es = data_segment();
  return r;
}

void terminate(int status)
{
  Regs r = regs(0x4C00 | static_cast<uint8_t>(status));
  dos_int21(&r);
  for (;;) asm volatile("hlt");
}

}  // namespace dos

extern "C" [[noreturn]] void dos_start()
{
  if (dos_fpu_status != 0) {
    // The program's times are floating-point arithmetic.
    early_message("This program needs a floating-point unit: a 486DX or later, or a 386 with a 387.\r\n");
    dos::terminate(1);
  }
  for (ctor_t *c = __init_array_start; c != __init_array_end; ++c) (*c)();
  dos::machine_init();
  constexpr int MAX_ARGS = 64;
  static char *argv[MAX_ARGS + 1];
  int argc = dos::command_line(argv, MAX_ARGS);
  dos::record_start(argc, argv);
  int status = upgrade_main(argc, argv);
  plat::exit(status);
}
