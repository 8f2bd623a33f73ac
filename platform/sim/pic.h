// The two cascaded 8259A programmable interrupt controllers of a PC/AT.
//
// Master at 0x20/0x21 (IRQ 0-7), slave at 0xA0/0xA1 (IRQ 8-15), the slave's
// INT output wired to the master's IR2.  Each controller is a small state
// machine of three registers (IMR mask, IRR request, ISR in service) plus the
// initialisation sequence (ICW1-ICW4) and the operation commands (OCW2 end of
// interrupt and priority, OCW3 register select, poll and special mask).
//
// Requests are edge-triggered as a PC BIOS programs them: a rising edge of an
// IRQ line latches its IRR bit, which then stays pending (also while masked,
// also after the line falls again) until the CPU acknowledges it.  The
// cascade input IR2 follows the slave's INT output as a level, so the master
// sees a request there exactly while the slave has one to give.
#ifndef PLATFORM_SIM_PIC_H
#define PLATFORM_SIM_PIC_H

#include <cstdint>

#include "platform/sim/machine.h"

namespace sim {

// One 8259A.
struct Pic8259 {
  uint8_t imr = 0;           // interrupt mask register
  uint8_t irr = 0;           // interrupt request register
  uint8_t isr = 0;           // in-service register
  uint8_t line_levels = 0;   // present level of the eight IR inputs (edge detection)
  uint8_t vector_base = 0;   // ICW2: vector of IR0
  uint8_t priority_add = 0;  // IR line with the highest priority (rotation)
  uint8_t init_state = 0;    // 0 operating, 1-3 expecting ICW2-ICW4
  bool expect_icw4 = false;
  bool single = false;
  bool auto_eoi = false;
  bool rotate_on_auto_eoi = false;
  bool special_fully_nested = false;
  bool special_mask = false;
  bool read_isr = false;  // OCW3: command port reads ISR (else IRR)
  bool poll = false;      // OCW3 poll command: the next command-port read acknowledges

  // Latches a rising edge on IR input `line` (0-7).
  void set_line(int line, bool high);
  // The IR line that the controller would hand to the CPU now, or -1.
  int pending() const;
  // INTA: moves IR `line` from request to in service.
  void acknowledge(int line);
  void write_command(uint8_t value);
  void write_data(uint8_t value);
  uint8_t read_command();
  uint8_t read_data() const { return imr; }

 private:
  int priority_of(uint8_t mask) const;
  void reset();
};

// The master/slave pair on the I/O bus.
class InterruptControllers : public PortDevice {
 public:
  static constexpr uint16_t MASTER_COMMAND = 0x20;
  static constexpr uint16_t MASTER_DATA = 0x21;
  static constexpr uint16_t SLAVE_COMMAND = 0xA0;
  static constexpr uint16_t SLAVE_DATA = 0xA1;
  static constexpr int CASCADE_LINE = 2;

  // Programs both controllers as a PC/AT BIOS does at POST: edge-triggered,
  // cascaded, vectors 0x08 and 0x70, 8086 mode, then the given masks.
  void bios_init(uint8_t master_mask, uint8_t slave_mask);

  // Level of IRQ line 0-15.  IRQ 2 on the bus is wired to IRQ 9 on an AT.
  void set_irq_line(int irq, bool high);
  // True while the master drives INTR to the CPU.
  bool interrupt_requested() const { return intr_; }
  // INTA cycle: acknowledges the highest request and returns its vector.
  uint8_t acknowledge();

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  // An 8-bit device: the bus splits a word access into two byte cycles.
  uint16_t in16(uint16_t port) override;
  void out16(uint16_t port, uint16_t value) override;

  const Pic8259 &master() const { return master_; }
  const Pic8259 &slave() const { return slave_; }

 private:
  void update();

  Pic8259 master_;
  Pic8259 slave_;
  bool intr_ = false;
};

}  // namespace sim

#endif
