// The PC under DOS: I/O ports, interrupt vectors through DOS with the
// program's own real-mode entry code, the BIOS data area, the tick clock, a
// delay timed on the PIT, and the exit.  While a recording is made
// (CDRWREC, recording.cpp), each call is recorded once it is done.
#include <cstdint>

#include "platform/common/common.h"
#include "platform/common/recorded.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"

// The entry code of the program's interrupt handlers.  Each slot's stub
// pushes its slot number and joins the common path, which saves every
// register, points DS and ES at the program's data segment, moves to the
// program's interrupt stack unless the interrupt came while the program ran
// on its own (DOS and the BIOS run on their own stacks), saves the FPU state,
// calls dos_interrupt(slot) and returns with IRET.
//
// Ctrl-C (int 23h) is ignored and a critical error (int 24h) fails the DOS
// call: either would otherwise end the program through DOS with the IDE
// vectors still pointing into its memory.  Where DOS does not allow Fail
// for an error (bit 3 of AH clear), it would turn Fail into Abort: the
// handler then puts back every vector the program took over, straight into
// the vector table, and the 8259 masks found at start (through slot 4's
// path, on the program's stack), and answers Abort itself.
asm(R"(
    .pushsection .text, "ax"
    .code16
    .macro dos_stub n
dos_isr_\n:
    pushw $\n
    jmp dos_isr_common
    .endm
    dos_stub 0
    dos_stub 1
    dos_stub 2
    dos_stub 3
    dos_stub 4

dos_isr_common:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs:dos_data_seg, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %sp, %bp
    movzwl 40(%bp), %esi
    movw %ss, %dx
    movl %esp, %ecx
    cmpw %ax, %dx
    je 1f
    movw %ax, %ss
    movl $dos_irq_stack_top, %esp
1:  pushw %dx
    pushl %ecx
    subl $108, %esp
    fnsave (%esp)
    cld
    pushl %esi
    calll dos_interrupt
    addl $4, %esp
    frstor (%esp)
    addl $108, %esp
    popl %ecx
    popw %dx
    movw %dx, %ss
    movl %ecx, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    addw $2, %sp
    iret

    .global dos_ctrl_c
dos_ctrl_c:
    iret

    .global dos_critical_error
dos_critical_error:
    testb $0x08, %ah
    jz 1f
    movb $3, %al
    iret
1:  pushfw
    pushw %cs
    call dos_isr_4
    movb $2, %al
    iret

    .code16gcc
    .popsection

    .pushsection .bss
    .balign 16
dos_irq_stack:
    .skip 2048
dos_irq_stack_top:
    .popsection

    .pushsection .rodata
    .balign 4
dos_isr_entries:
    .long dos_isr_0, dos_isr_1, dos_isr_2, dos_isr_3
    .popsection
)");

namespace {

constexpr int SLOTS = 4;
constexpr uint32_t ABORT_SLOT = 4;  // the critical error's way out, not a vector's
struct Slot {
  bool used;
  uint8_t vector;
  plat::isr_t handler;
  uint16_t found_segment, found_offset;  // the vector before the program first took it
};
Slot slots[SLOTS];

uint8_t start_master_mask, start_slave_mask;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;

// A handler is one of the program's functions when its value is a 16-bit
// code offset; anything else is a far vector seg:off as getvect found it,
// the segment in the upper half (no handler lives in segment 0, the vector
// table's own).
bool is_own(plat::isr_t handler)
{
  uint32_t v = reinterpret_cast<uint32_t>(handler);
  return v != 0 && (v >> 16) == 0;
}

void dos_setvect(uint8_t vector, uint16_t segment, uint16_t offset)
{
  dos::Regs r = dos::regs(0x2500 | vector);
  r.ds = segment;
  r.edx = offset;
  dos::dos_int21(&r);
}

// The same written straight into the vector table, for the critical-error
// handler: DOS is inside a call then, and a DOS call from the handler other
// than the character functions would run on the stack that call is using.
void table_setvect(uint8_t vector, uint16_t segment, uint16_t offset)
{
  constexpr uint16_t VECTOR_TABLE = 0x0000;
  uint16_t at = static_cast<uint16_t>(vector * 4);
  uint32_t flags = dos::save_flags_cli();
  dos::far_pokew(VECTOR_TABLE, at, offset);
  dos::far_pokew(VECTOR_TABLE, static_cast<uint16_t>(at + 2), segment);
  dos::restore_flags(flags);
}

// ---- timer ---------------------------------------------------------------
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint8_t PIT_CH0_LATCH = 0x00;   // latch channel 0's count
constexpr uint8_t PIT_CH0_STATUS = 0xE2;  // read-back: channel 0's status, not its count

constexpr uint16_t BDA = 0x0040;
constexpr uint16_t BDA_TICKS = 0x006C;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;  // the BIOS counts back to 0 at midnight

// Count units per input clock: the BIOS runs channel 0 as a square wave
// (mode 3), whose count goes down by two each clock, twice per tick.
uint32_t pit_step = 2;
uint32_t start_ticks;
uint32_t last_ticks;
uint32_t past_days;

uint16_t pit_count()
{
  uint32_t flags = dos::save_flags_cli();
  dos::outb(PIT_COMMAND, PIT_CH0_LATCH);
  uint8_t low = dos::inb(PIT_CHANNEL0);
  uint8_t high = dos::inb(PIT_CHANNEL0);
  dos::restore_flags(flags);
  return static_cast<uint16_t>(low | high << 8);
}

uint32_t bios_ticks()
{
  uint32_t flags = dos::save_flags_cli();
  uint32_t t = dos::far_peekw(BDA, BDA_TICKS) | static_cast<uint32_t>(dos::far_peekw(BDA, BDA_TICKS + 2)) << 16;
  dos::restore_flags(flags);
  return t;
}

}  // namespace

extern "C" {
extern const uint32_t dos_isr_entries[SLOTS];
void dos_ctrl_c();
void dos_critical_error();

void dos_interrupt(uint32_t slot)
{
  if (slot == ABORT_SLOT) {
    for (Slot &s : slots)
      if (s.used) {
        table_setvect(s.vector, s.found_segment, s.found_offset);
        s.used = false;
      }
    dos::outb(PIC_MASTER_MASK, start_master_mask);
    dos::outb(PIC_SLAVE_MASK, start_slave_mask);
    return;
  }
  plat::isr_t handler = slots[slot].handler;
  if (handler == nullptr) return;
  common::recorded_interrupt(common::irq_of_vector(slots[slot].vector, 0x08), handler);
}
}

namespace dos {

void machine_init()
{
  dos_setvect(0x23, code_segment(), static_cast<uint16_t>(reinterpret_cast<uint32_t>(dos_ctrl_c)));
  dos_setvect(0x24, code_segment(), static_cast<uint16_t>(reinterpret_cast<uint32_t>(dos_critical_error)));
  uint32_t flags = save_flags_cli();
  outb(PIT_COMMAND, PIT_CH0_STATUS);
  uint8_t status = inb(PIT_CHANNEL0);
  restore_flags(flags);
  uint8_t mode = (status >> 1) & 0x07;
  pit_step = status != 0xFF && mode != 3 && mode != 7 ? 1 : 2;
  start_ticks = last_ticks = bios_ticks();
  past_days = 0;
  start_master_mask = inb(PIC_MASTER_MASK);
  start_slave_mask = inb(PIC_SLAVE_MASK);
  flush_disks();
}

bool handlers_installed()
{
  for (const Slot &s : slots)
    if (s.used) return true;
  return false;
}

}  // namespace dos

namespace plat {

uint8_t inportb(uint16_t port)
{
  common::call_begins();
  uint8_t v = dos::inb(port);
  common::call_ends([&] { rec::in8(port, v); });
  return v;
}

uint16_t inport(uint16_t port)
{
  common::call_begins();
  uint16_t v;
  asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  common::call_ends([&] { rec::in16(port, v); });
  return v;
}

void outportb(uint16_t port, uint8_t value)
{
  common::call_begins();
  dos::outb(port, value);
  common::call_ends([&] { rec::out8(port, value); });
}

void outport(uint16_t port, uint16_t value)
{
  common::call_begins();
  asm volatile("outw %0, %1" : : "a"(value), "Nd"(port));
  common::call_ends([&] { rec::out16(port, value); });
}

namespace {

isr_t dos_getvect(uint8_t vector)
{
  dos::Regs r = dos::regs(0x3500 | vector);
  dos::dos_int21(&r);
  uint16_t segment = r.es;
  uint16_t offset = static_cast<uint16_t>(r.ebx);
  if (segment == dos::code_segment())
    for (const Slot &s : slots)
      if (s.used && s.vector == vector && dos_isr_entries[&s - slots] == offset) return s.handler;
  return reinterpret_cast<isr_t>(static_cast<uint32_t>(segment) << 16 | offset);
}

void set_vector(uint8_t vector, isr_t handler)
{
  int found = -1;
  for (int i = 0; i < SLOTS; ++i)
    if (slots[i].used && slots[i].vector == vector) found = i;
  if (is_own(handler)) {
    for (int i = 0; i < SLOTS && found < 0; ++i)
      if (!slots[i].used) found = i;
    if (found < 0) return;  // more vectors than slots: the vector stays as it was
    if (!slots[found].used) {
      dos::Regs r = dos::regs(0x3500 | vector);
      dos::dos_int21(&r);
      slots[found].found_segment = r.es;
      slots[found].found_offset = static_cast<uint16_t>(r.ebx);
    }
    uint32_t flags = dos::save_flags_cli();
    slots[found].used = true;
    slots[found].vector = vector;
    slots[found].handler = handler;
    dos::restore_flags(flags);
    dos_setvect(vector, dos::code_segment(), static_cast<uint16_t>(dos_isr_entries[found]));
    return;
  }
  uint32_t v = reinterpret_cast<uint32_t>(handler);
  dos_setvect(vector, static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v));
  if (found >= 0) slots[found].used = false;
}

// The far handler as an interrupt would reach it: flags pushed, far call;
// it returns with IRET.
void chain(isr_t handler)
{
  if (handler == nullptr) return;
  if (is_own(handler)) {
    uint32_t flags = dos::save_flags_cli();
    handler();
    dos::restore_flags(flags);
    return;
  }
  static uint16_t target[2];
  uint32_t v = reinterpret_cast<uint32_t>(handler);
  target[0] = static_cast<uint16_t>(v);
  target[1] = static_cast<uint16_t>(v >> 16);
  asm volatile(
      "pushal\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "pushfw\n\t"
      "lcallw *%0\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popal"
      :
      : "m"(target)
      : "memory", "cc");
}

uint8_t handler_kind(isr_t handler) { return is_own(handler) ? rec::HANDLER_PROGRAM : rec::HANDLER_OTHER; }

}  // namespace

isr_t getvect(uint8_t vector)
{
  common::call_begins();
  isr_t handler = dos_getvect(vector);
  common::call_ends([&] { rec::getvect(vector); });
  return handler;
}

void setvect(uint8_t vector, isr_t handler)
{
  common::call_begins();
  set_vector(vector, handler);
  common::call_ends([&] { rec::setvect(vector, handler_kind(handler)); });
}

// The CHAIN event comes before the events of the handler it calls.
void chain_interrupt(isr_t handler)
{
  common::call_begins();
  common::call_ends([&] { rec::chain(handler_kind(handler)); });
  chain(handler);
}

uint8_t peekb(uint16_t segment, uint16_t offset)
{
  common::call_begins();
  uint8_t v = dos::far_peekb(segment, offset);
  common::call_ends([&] { rec::peek(segment, offset, v); });
  return v;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value)
{
  common::call_begins();
  dos::far_pokeb(segment, offset, value);
  common::call_ends([&] { rec::poke(segment, offset, value); });
}

// Ticks since the start; the BIOS count goes back to 0 at midnight, which
// shows as a count lower than the last one read.
uint32_t clock()
{
  common::call_begins();
  uint32_t now = bios_ticks();
  if (now < last_ticks) past_days += TICKS_PER_DAY;
  last_ticks = now;
  uint32_t ticks = past_days + now - start_ticks;
  common::call_ends([&] { rec::clock(ticks); });
  return ticks;
}

void delay(unsigned milliseconds)
{
  common::call_begins();
  common::pit_delay(milliseconds, pit_step, pit_count);
  common::call_ends([&] { rec::delay(milliseconds); });
}

// The recording is finished and written once the program is done with the
// machine: it has put the vectors and masks back by the time it ends.
void exit(int status)
{
  dos::record_finish(status);
  dos::terminate(status);
}

}  // namespace plat
