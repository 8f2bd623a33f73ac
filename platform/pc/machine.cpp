// The bare PC's processor and board: GDT and IDT, the 8259 pair, the PIT,
// the part of the BIOS the program relies on (tick count, the IRQ 14 and
// IRQ 15 handlers, the data area), interrupt vectors, time and the exit path.
// While a recording is made (pc.record=com1, recording.cpp), each call is
// recorded once it is done; the BIOS's handlers here reach the ports
// directly and are left out.
#include <cstdint>

#include "platform/common/common.h"
#include "platform/common/recorded.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

// ---- descriptor tables ---------------------------------------------------
struct __attribute__((packed)) TableRegister {
  uint16_t limit;
  uint32_t base;
};

struct __attribute__((packed)) Gate {
  uint16_t offset_low;
  uint16_t selector;
  uint8_t zero;
  uint8_t type;  // 0x8E: present, ring 0, 32-bit interrupt gate
  uint16_t offset_high;
};
static_assert(sizeof(Gate) == 8, "an IDT gate is 8 bytes");

constexpr uint16_t CODE_SELECTOR = 0x08;
constexpr uint16_t DATA_SELECTOR = 0x10;
constexpr uint8_t INTERRUPT_GATE = 0x8E;
constexpr int VECTORS = 256;
constexpr int STUB_SIZE = 16;
constexpr int EXCEPTIONS = 32;

// Null, flat 32-bit code, flat data.
alignas(8) const uint64_t gdt[3] = {
    0,
    0x00CF9A000000FFFFull,
    0x00CF92000000FFFFull,
};
alignas(8) Gate idt[VECTORS];

// The handler each vector's entry stub calls.
volatile plat::isr_t vectors[VECTORS];

// ---- timer ---------------------------------------------------------------
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint8_t PIT_CH0_RATE = 0x34;   // channel 0, low then high byte, mode 2
constexpr uint8_t PIT_CH0_LATCH = 0x00;  // latch channel 0's count

constexpr uint32_t BDA = 0x400;
constexpr uint32_t BDA_TICKS = BDA + 0x6C;      // 32-bit tick count
constexpr uint32_t BDA_DISK_FLAG = BDA + 0x8E;  // hard-disk interrupt flag

volatile uint32_t ticks;
volatile uint32_t irq14_taken;  // calls of the BIOS's IRQ 14 and IRQ 15 handlers
volatile uint32_t irq15_taken;

uint8_t start_master_mask;
uint8_t start_slave_mask;
plat::isr_t start_irq14;
plat::isr_t start_irq15;

// A pointer to physical memory; the compiler is not told the address, so it
// does not take low memory for a null pointer's neighbourhood.
volatile uint8_t *physical(uint32_t address)
{
  volatile uint8_t *p;
  asm("" : "=r"(p) : "0"(address));
  return p;
}

void eoi_master() { pc::outb(pc::PIC1_CMD, pc::PIC_EOI); }
void eoi_both()
{
  pc::outb(pc::PIC2_CMD, pc::PIC_EOI);
  pc::outb(pc::PIC1_CMD, pc::PIC_EOI);
}

// ---- the BIOS's handlers ---------------------------------------------------
void bios_timer()
{
  ticks = ticks + 1;
  volatile uint32_t *bda_ticks = reinterpret_cast<volatile uint32_t *>(physical(BDA_TICKS));
  *bda_ticks = *bda_ticks + 1;
  eoi_master();
}

// IRQ 14: the hard-disk interrupt; the BIOS records it in its data area.
void bios_irq14()
{
  irq14_taken = irq14_taken + 1;
  *physical(BDA_DISK_FLAG) = 0xFF;
  eoi_both();
}

void bios_irq15()
{
  irq15_taken = irq15_taken + 1;
  eoi_both();
}

constexpr uint16_t KBD_DATA = 0x60;
constexpr uint16_t KBD_STATUS = 0x64;

// Scancode set 1, unshifted and shifted, for the keys a user types at the
// prompt.
const char keymap[0x3A] = {
    0,    27,  '1', '2',  '3', '4', '5', '6', '7',  '8', '9', '0', '-', '=', '\b', '\t', 'q', 'w', 'e', 'r',
    't',  'y', 'u', 'i',  'o', 'p', '[', ']', '\r', 0,   'a', 's', 'd', 'f', 'g',  'h',  'j', 'k', 'l', ';',
    '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v', 'b',  'n', 'm', ',', '.', '/', 0,    '*',  0,   ' ',
};
const char keymap_shift[0x3A] = {
    0,   27,  '!', '@', '#', '$', '%', '^', '&',  '*', '(', ')', '_', '+', '\b', '\t', 'Q', 'W', 'E', 'R',
    'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', '\r', 0,   'A', 'S', 'D', 'F', 'G',  'H',  'J', 'K', 'L', ':',
    '"', '~', 0,   '|', 'Z', 'X', 'C', 'V', 'B',  'N', 'M', '<', '>', '?', 0,    '*',  0,   ' ',
};
volatile bool shift_down;
volatile bool ctrl_down;

void bios_keyboard()
{
  if (pc::inb(KBD_STATUS) & 0x01) {
    uint8_t code = pc::inb(KBD_DATA);
    bool release = code & 0x80;
    uint8_t key = code & 0x7F;
    if (key == 0x2A || key == 0x36) {
      shift_down = !release;
    } else if (key == 0x1D) {
      ctrl_down = !release;
    } else if (!release && key < sizeof keymap) {
      char c = shift_down ? keymap_shift[key] : keymap[key];
      if (ctrl_down && c >= 'a' && c <= 'z') c = static_cast<char>(c & 0x1F);  // Ctrl-D, Ctrl-Z end the input
      if (c != 0) pc::keyboard_put(c);
    }
  }
  eoi_master();
}

void bios_master_irq() { eoi_master(); }

void bios_ignore() {}

void set_gate(int vector, uint32_t entry)
{
  idt[vector].offset_low = entry & 0xFFFF;
  idt[vector].selector = CODE_SELECTOR;
  idt[vector].zero = 0;
  idt[vector].type = INTERRUPT_GATE;
  idt[vector].offset_high = entry >> 16;
}

void load_tables()
{
  TableRegister g = {sizeof gdt - 1, reinterpret_cast<uint32_t>(gdt)};
  asm volatile(
      "lgdt %0\n\t"
      "ljmp %1, $1f\n"
      "1:\n\t"
      "mov %2, %%ax\n\t"
      "mov %%ax, %%ds\n\t"
      "mov %%ax, %%es\n\t"
      "mov %%ax, %%fs\n\t"
      "mov %%ax, %%gs\n\t"
      "mov %%ax, %%ss\n\t"
      :
      : "m"(g), "i"(CODE_SELECTOR), "i"(DATA_SELECTOR)
      : "eax", "memory");
  TableRegister i = {sizeof idt - 1, reinterpret_cast<uint32_t>(idt)};
  asm volatile("lidt %0" : : "m"(i) : "memory");
}

// ICW1-ICW4 for the master at 0x20 and the slave at 0x70, cascaded on IRQ 2.
void init_pics()
{
  pc::outb(pc::PIC1_CMD, 0x11);
  pc::outb(pc::PIC2_CMD, 0x11);
  pc::outb(pc::PIC1_DATA, pc::MASTER_BASE);
  pc::outb(pc::PIC2_DATA, pc::SLAVE_BASE);
  pc::outb(pc::PIC1_DATA, 0x04);
  pc::outb(pc::PIC2_DATA, 0x02);
  pc::outb(pc::PIC1_DATA, 0x01);
  pc::outb(pc::PIC2_DATA, 0x01);
  pc::outb(pc::PIC1_DATA, pc::START_MASTER_MASK);
  pc::outb(pc::PIC2_DATA, pc::START_SLAVE_MASK);
}

uint16_t pit_count()
{
  pc::outb(PIT_COMMAND, PIT_CH0_LATCH);
  uint8_t low = pc::inb(PIT_CHANNEL0);
  uint8_t high = pc::inb(PIT_CHANNEL0);
  return static_cast<uint16_t>(low | high << 8);
}

const char *const exception_names[EXCEPTIONS] = {
    "divide error",
    "debug",
    "NMI",
    "breakpoint",
    "overflow",
    "bound range",
    "invalid opcode",
    "no FPU",
    "double fault",
    "FPU segment overrun",
    "invalid TSS",
    "segment not present",
    "stack fault",
    "general protection",
    "page fault",
    "reserved",
    "FPU error",
    "alignment check",
    "machine check",
    "SIMD error",
    "virtualisation",
    "control protection",
    "reserved",
    "reserved",
    "reserved",
    "reserved",
    "reserved",
    "reserved",
    "hypervisor injection",
    "VMM communication",
    "security",
    "reserved",
};

// Restarts the PC: the keyboard controller's reset line, then the reset
// control register at 0xCF9 (a hard reset), and where neither is there, a
// processor shutdown (an exception with no interrupt table), which the board
// turns into a reset.
[[noreturn]] void restart()
{
  for (int i = 0; i < 100000 && (pc::inb(KBD_STATUS) & 0x02); ++i) {
  }
  pc::outb(KBD_STATUS, 0xFE);
  for (int i = 0; i < 100000; ++i) pc::inb(KBD_STATUS);
  pc::outb(0xCF9, 0x02);
  pc::outb(0xCF9, 0x06);
  for (int i = 0; i < 100000; ++i) pc::inb(KBD_STATUS);
  TableRegister none = {0, 0};
  asm volatile("lidt %0; int $3" : : "m"(none) : "memory");
  for (;;) asm volatile("cli; hlt");
}

// With interrupts off, reads the keyboard controller until Ctrl-Alt-Del
// (either Ctrl, either Alt, Del on the keypad or beside it) and restarts.
// Bytes from the mouse port are not keys.
[[noreturn]] void wait_for_restart()
{
  bool ctrl = false, alt = false;
  for (;;) {
    uint8_t status = pc::inb(KBD_STATUS);
    if (!(status & 0x01) || status == 0xFF) {  // nothing, or no controller
      asm volatile("pause");
      continue;
    }
    uint8_t code = pc::inb(KBD_DATA);
    if (status & 0x20) continue;
    bool release = code & 0x80;
    switch (code & 0x7F) {
      case 0x1D: ctrl = !release; break;
      case 0x38: alt = !release; break;
      case 0x53:
        if (!release && ctrl && alt) restart();
        break;
      default: break;
    }
  }
}

}  // namespace

// The stack frame the common entry path builds.
struct Frame {
  uint32_t gs, fs, es, ds;
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  uint32_t vector, error;
  uint32_t eip, cs, eflags;
};

extern "C" uint8_t pc_isr_stubs[];

extern "C" void pc_interrupt(Frame *frame)
{
  uint32_t v = frame->vector & 0xFF;
  if (v < EXCEPTIONS) {
    char line[120];
    pc::format_to(line, sizeof line, "Exception %u (%s) at EIP %08X, error code %04X\n", static_cast<unsigned>(v),
                  exception_names[v], static_cast<unsigned>(frame->eip), static_cast<unsigned>(frame->error));
    pc::platform_printf("%s", line);
    plat::exit(pc::EXCEPTION_STATUS);
  }
  plat::isr_t handler = vectors[v];
  if (handler == nullptr) return;
  if (pc::is_bios_handler(handler))
    handler();
  else
    common::recorded_interrupt(common::irq_of_vector(static_cast<uint8_t>(v), pc::MASTER_BASE), handler);
}

namespace pc {

EmulatorExit emulator_exit = NO_EMULATOR_EXIT;

bool is_bios_handler(plat::isr_t handler)
{
  return handler == bios_timer || handler == bios_irq14 || handler == bios_irq15 || handler == bios_keyboard ||
         handler == bios_master_irq || handler == eoi_both || handler == bios_ignore;
}

void machine_init()
{
  for (int v = 0; v < VECTORS; ++v) {
    set_gate(v, reinterpret_cast<uint32_t>(pc_isr_stubs) + v * STUB_SIZE);
    vectors[v] = bios_ignore;
  }
  for (int irq = 0; irq < 8; ++irq) vectors[MASTER_BASE + irq] = bios_master_irq;
  for (int irq = 0; irq < 8; ++irq) vectors[SLAVE_BASE + irq] = eoi_both;
  vectors[MASTER_BASE + 0] = bios_timer;
  vectors[MASTER_BASE + 1] = bios_keyboard;
  vectors[IRQ14_VECTOR] = bios_irq14;
  vectors[IRQ15_VECTOR] = bios_irq15;
  load_tables();
  init_pics();

  // PIT channel 0 as the BIOS sets it: divisor 65536, 18.2 interrupts a second.
  outb(PIT_COMMAND, PIT_CH0_RATE);
  outb(PIT_CHANNEL0, 0);
  outb(PIT_CHANNEL0, 0);

  *physical(BDA_DISK_FLAG) = 0;
  ticks = 0;
  start_master_mask = inb(PIC1_DATA);
  start_slave_mask = inb(PIC2_DATA);
  start_irq14 = vectors[IRQ14_VECTOR];
  start_irq15 = vectors[IRQ15_VECTOR];
  // Keystrokes from before the start would hold the keyboard's IRQ 1 high
  // with no edge left for the 8259 to see.  Without a controller the status
  // reads 0xFF, hence the bound.
  for (int i = 0; i < 32 && (inb(KBD_STATUS) & 0x01); ++i) inb(KBD_DATA);
  sti();
}

// Reports on COM1 whether the masks and the IDE vectors are as they were at
// start, and how often the BIOS's IDE handlers ran, then ends: the
// emulator's exit where the test setup asked for one, and a halt.
void halt(int status)
{
  cli();
  console_flush_transcript();
  record_send(status);
  uint8_t master = inb(PIC1_DATA);
  uint8_t slave = inb(PIC2_DATA);
  bool masks_back = master == start_master_mask && slave == start_slave_mask;
  bool v76_back = vectors[IRQ14_VECTOR] == start_irq14;
  bool v77_back = vectors[IRQ15_VECTOR] == start_irq15;
  char line[200];
  format_to(line, sizeof line,
            "[pc] exit status %d; 8259 masks %02X %02X at start, %02X %02X now: %s; "
            "vector 0x76 %s; vector 0x77 %s; BIOS IRQ 14 taken %lu, IRQ 15 taken %lu\r\n",
            status, start_master_mask, start_slave_mask, master, slave, masks_back ? "restored" : "NOT restored",
            v76_back ? "restored" : "NOT restored", v77_back ? "restored" : "NOT restored",
            static_cast<unsigned long>(irq14_taken), static_cast<unsigned long>(irq15_taken));
  serial_puts(line);
  if (emulator_exit == QEMU_DEBUG_EXIT) outb(DEBUG_EXIT_PORT, static_cast<uint8_t>(status));
  if (emulator_exit == BOCHS_MAGIC_BREAK) asm volatile("xchg %%bx, %%bx" ::: "memory");

  // Nothing of the program runs any more: the user is told so, on the
  // screen and on COM1, and the keyboard restarts the PC.
  static const char *const words[] = {
      "The PC may now be restarted: take the CD or USB stick out first,",
      "then press Ctrl-Alt-Del (or switch the PC off).",
  };
  console_show_end(words, 2);
  serial_puts("[pc] ");
  serial_puts(words[0]);
  serial_puts(" ");
  serial_puts(words[1]);
  serial_puts("\r\n");
  wait_for_restart();
}

}  // namespace pc

namespace plat {

uint8_t inportb(uint16_t port)
{
  common::call_begins();
  uint8_t v = pc::inb(port);
  common::call_ends([&] { rec::in8(port, v); });
  return v;
}

uint16_t inport(uint16_t port)
{
  common::call_begins();
  uint16_t v = pc::inw(port);
  common::call_ends([&] { rec::in16(port, v); });
  return v;
}

void outportb(uint16_t port, uint8_t value)
{
  common::call_begins();
  pc::outb(port, value);
  common::call_ends([&] { rec::out8(port, value); });
}

void outport(uint16_t port, uint16_t value)
{
  common::call_begins();
  pc::outw(port, value);
  common::call_ends([&] { rec::out16(port, value); });
}

namespace {

uint8_t handler_kind(isr_t handler) { return pc::is_bios_handler(handler) ? rec::HANDLER_OTHER : rec::HANDLER_PROGRAM; }

}  // namespace

isr_t getvect(uint8_t vector)
{
  common::call_begins();
  isr_t handler = vectors[vector];
  common::call_ends([&] { rec::getvect(vector); });
  return handler;
}

void setvect(uint8_t vector, isr_t handler)
{
  common::call_begins();
  // The entry stub reads the table with interrupts off; no half-written
  // pointer is ever seen.
  uint32_t flags;
  asm volatile("pushf; pop %0; cli" : "=r"(flags) : : "memory");
  vectors[vector] = handler != nullptr ? handler : bios_ignore;
  asm volatile("push %0; popf" : : "r"(flags) : "memory", "cc");
  common::call_ends([&] { rec::setvect(vector, handler_kind(handler)); });
}

// The CHAIN event comes before the events of the handler it calls.
void chain_interrupt(isr_t handler)
{
  common::call_begins();
  common::call_ends([&] { rec::chain(handler_kind(handler)); });
  if (handler == nullptr) return;
  uint32_t flags;
  asm volatile("pushf; pop %0; cli" : "=r"(flags) : : "memory");
  handler();
  asm volatile("push %0; popf" : : "r"(flags) : "memory", "cc");
}

uint8_t peekb(uint16_t segment, uint16_t offset)
{
  common::call_begins();
  uint8_t v = *physical(static_cast<uint32_t>(segment) * 16 + offset);
  common::call_ends([&] { rec::peek(segment, offset, v); });
  return v;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value)
{
  common::call_begins();
  *physical(static_cast<uint32_t>(segment) * 16 + offset) = value;
  common::call_ends([&] { rec::poke(segment, offset, value); });
}

uint32_t clock()
{
  common::call_begins();
  uint32_t t = ticks;
  common::call_ends([&] { rec::clock(t); });
  return t;
}

// Channel 0 runs in the rate-generator mode set at start-up: one count per
// input clock.
void delay(unsigned milliseconds)
{
  common::call_begins();
  common::pit_delay(milliseconds, 1, pit_count);
  common::call_ends([&] { rec::delay(milliseconds); });
}

void exit(int status) { pc::halt(status); }

}  // namespace plat
