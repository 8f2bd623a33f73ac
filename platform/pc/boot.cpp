// Entry from a multiboot loader (QEMU's -kernel, GRUB's multiboot): the
// multiboot header, the stack, the interrupt entry stubs and the start of the
// program.
#include <cstdint>

#include "platform/pc/pc.h"

// The multiboot header asks for page-aligned modules and the memory map; the
// loader enters _start in 32-bit protected mode with EAX = magic, EBX = info.
// Each of the 256 interrupt entry stubs is 16 bytes long: it pushes a zero
// where the processor pushes no error code, then its vector, and joins the
// common path, which saves every register and the FPU state, calls
// pc_interrupt and returns with an interrupt return.
asm(R"(
    .section .multiboot, "a"
    .balign 4
    .long 0x1BADB002
    .long 0x00000003
    .long -(0x1BADB002 + 0x00000003)

    .section .bss
    .balign 16
pc_stack_bottom:
    .skip 65536
pc_stack_top:

    .section .text
    .global _start
_start:
    cli
    mov $pc_stack_top, %esp
    push $0
    popf
    push %ebx
    push %eax
    call pc_start
1:  cli
    hlt
    jmp 1b

    .altmacro
    .macro pc_stub n
    .balign 16
    .if (\n == 8) || ((\n >= 10) && (\n <= 14)) || (\n == 17) || (\n == 21) || (\n == 29) || (\n == 30)
    .else
    push $0
    .endif
    push $\n
    jmp pc_isr_common
    .endm

    .balign 16
    .global pc_isr_stubs
pc_isr_stubs:
    .set pc_vec, 0
    .rept 256
    pc_stub %pc_vec
    .set pc_vec, pc_vec + 1
    .endr
    .noaltmacro

pc_isr_common:
    pusha
    push %ds
    push %es
    push %fs
    push %gs
    mov $0x10, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    cld
    mov %esp, %ebx
    sub $108, %esp
    fnsave (%esp)
    push %ebx
    call pc_interrupt
    add $4, %esp
    frstor (%esp)
    add $108, %esp
    pop %gs
    pop %fs
    pop %es
    pop %ds
    popa
    add $8, %esp
    iret
)");

extern "C" {
using ctor_t = void (*)();
extern ctor_t __init_array_start[];
extern ctor_t __init_array_end[];

[[noreturn]] void pc_start(uint32_t magic, uint32_t info)
{
  // The FPU in its start state: the program's times are floats.
  uint32_t cr0;
  asm volatile("mov %%cr0, %0" : "=r"(cr0));
  cr0 = (cr0 & ~0x4u) | 0x22u;  // EM off, MP and NE on
  asm volatile("mov %0, %%cr0" : : "r"(cr0));
  asm volatile("fninit");

  for (ctor_t *c = __init_array_start; c != __init_array_end; ++c) (*c)();

  pc::console_init();
  constexpr int MAX_ARGS = 16;
  static char *argv[MAX_ARGS + 1];
  int argc = pc::boot_args(magic, info, argv, MAX_ARGS);
  pc::machine_init();
  pc::record_start(argc, argv);
  int status = upgrade_main(argc, argv);
  plat::exit(status);
}
}
