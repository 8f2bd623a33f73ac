/*
 * Keeps the register, interrupt and timing state common to the simulated drives. Host accesses
 * read or latch the task file, and interrupt changes are passed to the bus, which works out its
 * line. Timed behaviour runs as events on the machine: one replaceable step, plus independent
 * actions that lapse once the device has vanished.
 */
#include "platform/sim/ide/device.h"

#include <cmath>

namespace sim::ide {

IdeDevice::IdeDevice(IdeBus &bus, int position, DeviceConfig config)
    : bus_(bus), position_(position), config_(std::move(config))
{
  // Odd positions are the slaves, so they start with the DEV bit set.
  tf_.device = (position_ & 1) ? ata::DEV : 0;
}

uint8_t IdeDevice::read_register(uint16_t reg)
{
  uint8_t value = peek_register(reg);
  // Reading the status acknowledges the device's interrupt.
  if (reg == ata::REG_STATUS) set_intrq(false);
  return value;
}

// While busy every register reads as the status.
uint8_t IdeDevice::peek_register(uint16_t reg) const
{
  if (busy() || reg == ata::REG_STATUS) return tf_.status;
  switch (reg) {
    case ata::REG_ERROR: return tf_.error;
    case ata::REG_COUNT: return tf_.count;
    case ata::REG_SECTOR: return tf_.sector;
    case ata::REG_BYTE_LOW: return tf_.byte_low;
    case ata::REG_BYTE_HIGH: return tf_.byte_high;
    case ata::REG_DEVICE: return tf_.device;
    default: return 0;
  }
}

void IdeDevice::latch_register(uint16_t reg, uint8_t value)
{
  if (busy()) return;
  switch (reg) {
    case ata::REG_ERROR: tf_.features = value; break;
    case ata::REG_COUNT: tf_.count = value; break;
    case ata::REG_SECTOR: tf_.sector = value; break;
    case ata::REG_BYTE_LOW: tf_.byte_low = value; break;
    case ata::REG_BYTE_HIGH: tf_.byte_high = value; break;
    case ata::REG_DEVICE: tf_.device = value; break;
    default: break;
  }
}

void IdeDevice::set_intrq(bool level)
{
  // The bus hears only of real changes.
  if (intrq_ == level) return;
  intrq_ = level;
  bus_.intrq_changed();
}

void IdeDevice::after(double seconds, std::function<void()> step)
{
  cancel_step();
  // Rounded to whole nanoseconds: 50e-6 seconds becomes 50000.
  Nanos when = now() + static_cast<Nanos>(std::llround(seconds * 1e9));
  step_pending_ = true;
  step_ = machine().schedule(when, [this, step = std::move(step)] {
    // Cleared before the step runs, so a step that calls after does not cancel the event already
    // being carried out.
    step_pending_ = false;
    step();
  });
}

void IdeDevice::cancel_step()
{
  if (step_pending_) machine().cancel(step_);
  step_pending_ = false;
}

void IdeDevice::at_time(Nanos when, std::function<void()> action)
{
  machine().schedule(when, [this, action = std::move(action)] {
    // No event id is kept for these actions, so they cannot be cancelled and must check on firing.
    if (present_) action();
  });
}

void IdeDevice::vanish()
{
  cancel_step();
  set_intrq(false);
  present_ = false;
  // Repeated because set_intrq stays silent if the line was already low, and presence has changed
  // since.
  bus_.intrq_changed();
}

const char *IdeDevice::position_name() const
{
  static const char *const names[4] = {"primary master", "primary slave", "secondary master", "secondary slave"};
  return names[position_ & 3];
}

nlohmann::json IdeDevice::report() const
{
  nlohmann::json r;
  r["position"] = position_name();
  r["ide"] = position_;
  switch (config_.type) {
    case DeviceType::CDRW: r["type"] = "cdrw"; break;
    case DeviceType::DVD: r["type"] = "dvd"; break;
    case DeviceType::DISK: r["type"] = "disk"; break;
  }
  r["present_at_exit"] = present_;
  r["status_at_exit"] = tf_.status;
  r["ata_commands"] = ata_commands_;
  return r;
}

}  // namespace sim::ide
