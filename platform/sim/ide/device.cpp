#include "platform/sim/ide/device.h"

#include <cmath>

namespace sim::ide {

IdeDevice::IdeDevice(IdeBus &bus, int position, DeviceConfig config)
    : bus_(bus), position_(position), config_(std::move(config))
{
  tf_.device = (position_ & 1) ? ata::kDev : 0;
}

uint8_t IdeDevice::read_register(uint16_t reg)
{
  uint8_t value = peek_register(reg);
  // Reading the status acknowledges the device's interrupt.
  if (reg == ata::kRegStatus) set_intrq(false);
  return value;
}

// While busy every register reads as the status.
uint8_t IdeDevice::peek_register(uint16_t reg) const
{
  if (busy() || reg == ata::kRegStatus) return tf_.status;
  switch (reg) {
    case ata::kRegError: return tf_.error;
    case ata::kRegCount: return tf_.count;
    case ata::kRegSector: return tf_.sector;
    case ata::kRegByteLow: return tf_.byte_low;
    case ata::kRegByteHigh: return tf_.byte_high;
    case ata::kRegDevice: return tf_.device;
    default: return 0;
  }
}

void IdeDevice::latch_register(uint16_t reg, uint8_t value)
{
  if (busy()) return;
  switch (reg) {
    case ata::kRegError: tf_.features = value; break;
    case ata::kRegCount: tf_.count = value; break;
    case ata::kRegSector: tf_.sector = value; break;
    case ata::kRegByteLow: tf_.byte_low = value; break;
    case ata::kRegByteHigh: tf_.byte_high = value; break;
    case ata::kRegDevice: tf_.device = value; break;
    default: break;
  }
}

void IdeDevice::set_intrq(bool level)
{
  if (intrq_ == level) return;
  intrq_ = level;
  bus_.intrq_changed();
}

void IdeDevice::after(double seconds, std::function<void()> step)
{
  cancel_step();
  Nanos when = now() + static_cast<Nanos>(std::llround(seconds * 1e9));
  step_pending_ = true;
  step_ = machine().schedule(when, [this, step = std::move(step)] {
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
    if (present_) action();
  });
}

void IdeDevice::vanish()
{
  cancel_step();
  set_intrq(false);
  present_ = false;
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
    case DeviceType::Cdrw: r["type"] = "cdrw"; break;
    case DeviceType::Dvd: r["type"] = "dvd"; break;
    case DeviceType::Disk: r["type"] = "disk"; break;
  }
  r["present_at_exit"] = present_;
  r["status_at_exit"] = tf_.status;
  r["ata_commands"] = ata_commands_;
  return r;
}

}  // namespace sim::ide
