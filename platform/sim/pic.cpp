#include "platform/sim/pic.h"

namespace sim {

namespace {
// ICW1 and the command-word selector bits of the command port.
constexpr uint8_t ICW1 = 0x10;
constexpr uint8_t ICW1_NEED_ICW4 = 0x01;
constexpr uint8_t ICW1_SINGLE = 0x02;
constexpr uint8_t OCW3 = 0x08;
constexpr uint8_t OCW3_POLL = 0x04;
constexpr uint8_t OCW3_READ_REGISTER = 0x02;
constexpr uint8_t OCW3_READ_ISR = 0x01;
constexpr uint8_t OCW3_SET_SPECIAL_MASK = 0x40;
constexpr uint8_t OCW3_SPECIAL_MASK = 0x20;
// ICW4 bits.
constexpr uint8_t ICW4_AUTO_EOI = 0x02;
constexpr uint8_t ICW4_FULLY_NESTED = 0x10;
}  // namespace

void Pic8259::reset()
{
  imr = 0;
  irr = 0;
  isr = 0;
  priority_add = 0;
  init_state = 0;
  expect_icw4 = false;
  single = false;
  auto_eoi = false;
  rotate_on_auto_eoi = false;
  special_fully_nested = false;
  special_mask = false;
  read_isr = false;
  poll = false;
}

void Pic8259::set_line(int line, bool high)
{
  const uint8_t bit = uint8_t(1u << line);
  if (high && !(line_levels & bit)) irr |= bit;
  line_levels = high ? uint8_t(line_levels | bit) : uint8_t(line_levels & ~bit);
}

// Rank (0 highest) of the highest-priority line set in `mask`; 8 when none.
int Pic8259::priority_of(uint8_t mask) const
{
  if (mask == 0) return 8;
  int priority = 0;
  while (!(mask & (1u << ((priority + priority_add) & 7)))) ++priority;
  return priority;
}

int Pic8259::pending() const
{
  const int request = priority_of(uint8_t(irr & ~imr));
  if (request == 8) return -1;
  // In special mask mode a masked in-service level does not block others.
  uint8_t in_service = isr;
  if (special_mask) in_service &= uint8_t(~imr);
  // A master in special fully nested mode lets the slave interrupt its own
  // in-service cascade level.
  if (special_fully_nested) in_service &= uint8_t(~(1u << InterruptControllers::CASCADE_LINE));
  const int current = priority_of(in_service);
  return request < current ? (request + priority_add) & 7 : -1;
}

void Pic8259::acknowledge(int line)
{
  const uint8_t bit = uint8_t(1u << line);
  irr &= uint8_t(~bit);
  if (auto_eoi) {
    if (rotate_on_auto_eoi) priority_add = uint8_t((line + 1) & 7);
  } else {
    isr |= bit;
  }
}

void Pic8259::write_command(uint8_t value)
{
  if (value & ICW1) {
    // ICW1 starts the initialisation sequence; the edge latches restart.
    reset();
    line_levels = 0;
    init_state = 1;
    expect_icw4 = value & ICW1_NEED_ICW4;
    single = value & ICW1_SINGLE;
    return;
  }
  if (value & OCW3) {
    if (value & OCW3_POLL) poll = true;
    if (value & OCW3_READ_REGISTER) read_isr = value & OCW3_READ_ISR;
    if (value & OCW3_SET_SPECIAL_MASK) special_mask = value & OCW3_SPECIAL_MASK;
    return;
  }
  // OCW2: end of interrupt and priority commands.
  const int line = value & 7;
  switch (value >> 5) {
    case 0:  // clear rotate in automatic EOI mode
    case 4:  // set rotate in automatic EOI mode
      rotate_on_auto_eoi = (value >> 5) == 4;
      break;
    case 1:    // non-specific EOI: clears the highest-priority in-service level
    case 5: {  // rotate on non-specific EOI
      const int priority = priority_of(isr);
      if (priority != 8) {
        const int served = (priority + priority_add) & 7;
        isr &= uint8_t(~(1u << served));
        if ((value >> 5) == 5) priority_add = uint8_t((served + 1) & 7);
      }
      break;
    }
    case 3:  // specific EOI
      isr &= uint8_t(~(1u << line));
      break;
    case 6:  // set priority: `line` becomes the lowest
      priority_add = uint8_t((line + 1) & 7);
      break;
    case 7:  // rotate on specific EOI
      isr &= uint8_t(~(1u << line));
      priority_add = uint8_t((line + 1) & 7);
      break;
    default:  // 2: no operation
      break;
  }
}

void Pic8259::write_data(uint8_t value)
{
  switch (init_state) {
    case 1:  // ICW2
      vector_base = value & 0xF8;
      init_state = single ? (expect_icw4 ? 3 : 0) : 2;
      break;
    case 2:  // ICW3: cascade wiring, fixed on a PC/AT
      init_state = expect_icw4 ? 3 : 0;
      break;
    case 3:  // ICW4
      auto_eoi = value & ICW4_AUTO_EOI;
      special_fully_nested = value & ICW4_FULLY_NESTED;
      init_state = 0;
      break;
    default:  // OCW1
      imr = value;
      break;
  }
}

uint8_t Pic8259::read_command()
{
  if (poll) {
    // Poll command: acts as an acknowledge and reports the level.
    poll = false;
    const int line = pending();
    if (line < 0) return 0;
    acknowledge(line);
    return uint8_t(0x80 | line);
  }
  return read_isr ? isr : irr;
}

void InterruptControllers::bios_init(uint8_t master_mask, uint8_t slave_mask)
{
  // ICW1 edge-triggered, cascade, ICW4 needed; ICW2 vector base; ICW3
  // slave on IR2 / slave identity 2; ICW4 8086 mode.
  master_.write_command(0x11);
  master_.write_data(0x08);
  master_.write_data(0x04);
  master_.write_data(0x01);
  slave_.write_command(0x11);
  slave_.write_data(0x70);
  slave_.write_data(0x02);
  slave_.write_data(0x01);
  master_.write_data(master_mask);
  slave_.write_data(slave_mask);
  update();
}

void InterruptControllers::set_irq_line(int irq, bool high)
{
  if (irq < 0 || irq > 15) return;
  if (irq == CASCADE_LINE) irq = 9;
  if (irq < 8)
    master_.set_line(irq, high);
  else
    slave_.set_line(irq - 8, high);
  update();
}

void InterruptControllers::update()
{
  const uint8_t cascade = uint8_t(1u << CASCADE_LINE);
  if (slave_.pending() >= 0)
    master_.irr |= cascade;
  else
    master_.irr &= uint8_t(~cascade);
  intr_ = master_.pending() >= 0;
}

uint8_t InterruptControllers::acknowledge()
{
  const int line = master_.pending();
  uint8_t vector;
  if (line < 0) {
    // INTR fell before the acknowledge: the 8259 answers with IR7.
    vector = uint8_t(master_.vector_base + 7);
  } else if (line == CASCADE_LINE) {
    master_.acknowledge(line);
    const int slave_line = slave_.pending();
    if (slave_line < 0) {
      vector = uint8_t(slave_.vector_base + 7);
    } else {
      slave_.acknowledge(slave_line);
      vector = uint8_t(slave_.vector_base + slave_line);
    }
  } else {
    master_.acknowledge(line);
    vector = uint8_t(master_.vector_base + line);
  }
  update();
  return vector;
}

uint8_t InterruptControllers::in8(uint16_t port)
{
  uint8_t value = 0xFF;
  switch (port) {
    case MASTER_COMMAND: value = master_.read_command(); break;
    case MASTER_DATA: value = master_.read_data(); break;
    case SLAVE_COMMAND: value = slave_.read_command(); break;
    case SLAVE_DATA: value = slave_.read_data(); break;
    default: break;
  }
  update();
  return value;
}

void InterruptControllers::out8(uint16_t port, uint8_t value)
{
  switch (port) {
    case MASTER_COMMAND: master_.write_command(value); break;
    case MASTER_DATA: master_.write_data(value); break;
    case SLAVE_COMMAND: slave_.write_command(value); break;
    case SLAVE_DATA: slave_.write_data(value); break;
    default: break;
  }
  update();
}

uint16_t InterruptControllers::in16(uint16_t port)
{
  const uint8_t low = in8(port);
  return uint16_t(low | (in8(uint16_t(port + 1)) << 8));
}

void InterruptControllers::out16(uint16_t port, uint16_t value)
{
  out8(port, uint8_t(value));
  out8(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace sim
