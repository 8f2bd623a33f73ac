// The BIOS's own interrupt handlers, as a PC/AT BIOS installs them at POST.
// They run on the simulated CPU like any handler: their EOIs go out on the
// I/O bus (marked as BIOS accesses in the trace), their data-area updates
// are plain memory stores.
#include <array>
#include <utility>

#include "platform/sim/sim_machine.h"

namespace sim {

namespace {

constexpr uint16_t MASTER_COMMAND = 0x20;
constexpr uint16_t SLAVE_COMMAND = 0xA0;
constexpr uint8_t END_OF_INTERRUPT = 0x20;   // OCW2 non-specific EOI
constexpr uint8_t USER_TIMER_VECTOR = 0x1C;  // INT 1Ch, called on every tick

void eoi_master() { plat::outportb(MASTER_COMMAND, END_OF_INTERRUPT); }
void eoi_slave() { plat::outportb(SLAVE_COMMAND, END_OF_INTERRUPT); }

uint32_t load32(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void store32(uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// INT 08h, IRQ 0: counts the ticks since midnight, lets INT 1Ch see the
// tick, then acknowledges the master.
void bios_timer()
{
  SimMachine &m = current();
  SimMachine::BiosScope scope(m);
  uint8_t *bda = m.ram() + BDA;
  uint32_t ticks = load32(bda + BDA_TICK_COUNT) + 1;
  if (ticks >= TICKS_PER_DAY) {
    ticks = 0;
    bda[BDA_MIDNIGHT] = 1;
  }
  store32(bda + BDA_TICK_COUNT, ticks);
  if (plat::isr_t user = m.vector(USER_TIMER_VECTOR)) user();
  eoi_master();
}

// INT 76h, IRQ 14: the hard-disk interrupt.  Records it in 0040:008E for the
// disk services that wait on it, then acknowledges slave and master.
void bios_disk_interrupt()
{
  SimMachine &m = current();
  SimMachine::BiosScope scope(m);
  m.ram()[BDA + BDA_DISK_INTERRUPT] = 0xFF;
  eoi_slave();
  eoi_master();
}

// INT 77h, IRQ 15: acknowledged; a BIOS that serves the DOS disk on the
// secondary channel records it in 0040:008E as it does for IRQ 14.
void bios_irq15()
{
  SimMachine &m = current();
  SimMachine::BiosScope scope(m);
  if (m.dos_disk_channel() == 1) m.ram()[BDA + BDA_DISK_INTERRUPT] = 0xFF;
  eoi_slave();
  eoi_master();
}

// The other hardware interrupts: acknowledged at the controllers involved.
template <int Irq>
void bios_unexpected_irq()
{
  SimMachine::BiosScope scope(current());
  if (Irq >= 8) eoi_slave();
  eoi_master();
}

// Every other vector: an interrupt return.
void bios_iret() {}

template <int... Irq>
constexpr std::array<plat::isr_t, 16> unexpected_handlers(std::integer_sequence<int, Irq...>)
{
  return {&bios_unexpected_irq<Irq>...};
}
constexpr std::array<plat::isr_t, 16> UNEXPECTED = unexpected_handlers(std::make_integer_sequence<int, 16>{});

}  // namespace

void install_bios_vectors(plat::isr_t (&vectors)[256])
{
  for (auto &v : vectors) v = &bios_iret;
  for (int irq = 0; irq < 16; ++irq) vectors[irq < 8 ? 0x08 + irq : 0x70 + irq - 8] = UNEXPECTED[irq];
  vectors[0x08] = &bios_timer;
  vectors[0x76] = &bios_disk_interrupt;
  vectors[0x77] = &bios_irq15;
}

const char *bios_handler_name(plat::isr_t handler)
{
  if (handler == nullptr) return "none";
  if (handler == &bios_timer) return "bios timer";
  if (handler == &bios_disk_interrupt) return "bios disk interrupt";
  if (handler == &bios_irq15) return "bios irq 15";
  if (handler == &bios_iret) return "bios iret";
  for (plat::isr_t h : UNEXPECTED)
    if (handler == h) return "bios unexpected interrupt";
  return "program";
}

}  // namespace sim
