// One device on an IDE cable: the task-file registers it latches, its
// interrupt request, and the timed steps it takes.  AtapiDrive and AtaDisk
// build on it; IdeChannel routes the port accesses to it.
#ifndef PLATFORM_SIM_IDE_DEVICE_H
#define PLATFORM_SIM_IDE_DEVICE_H

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/ide/ata.h"
#include "platform/sim/ide/config.h"
#include "platform/sim/machine.h"

namespace sim::ide {

// What a device sees of the cable it hangs on.
class IdeBus {
 public:
  virtual ~IdeBus() = default;
  virtual Board &machine() = 0;
  // The device's INTRQ changed; the channel recomputes its IRQ line.
  virtual void intrq_changed() = 0;
};

class IdeDevice {
 public:
  IdeDevice(IdeBus &bus, int position, DeviceConfig config);
  virtual ~IdeDevice() = default;
  IdeDevice(const IdeDevice &) = delete;
  IdeDevice &operator=(const IdeDevice &) = delete;

  // False once the device has stopped answering (a vanished drive).
  bool present() const { return present_; }
  bool busy() const { return (tf_.status & ata::BSY) != 0; }
  bool drq() const { return (tf_.status & ata::DRQ) != 0; }
  bool intrq() const { return intrq_; }

  // Register access by the host; `reg` is the offset 1-7 from the data port.
  // Reading the status register clears a pending interrupt.
  uint8_t read_register(uint16_t reg);
  uint8_t alternate_status() const { return tf_.status; }
  // A register as it reads, without the side effects of a read (the ATA-4
  // master answering for an absent slave).
  uint8_t peek_register(uint16_t reg) const;
  // Every device on the cable latches the writes of registers 1-6.
  void latch_register(uint16_t reg, uint8_t value);
  // A command written while this device is selected.
  virtual void command(uint8_t opcode) = 0;
  virtual uint16_t read_data() = 0;
  virtual void write_data(uint16_t word) = 0;
  // The device control register's SRST bit went high (true) or low (false).
  virtual void software_reset(bool asserted) = 0;

  virtual nlohmann::json report() const;
  // What went wrong with what the device keeps beyond the run; empty: nothing.
  virtual std::string at_exit() { return {}; }

  int position() const { return position_; }
  const DeviceConfig &config() const { return config_; }

 protected:
  // The registers as the device drives them (and latches the host's writes).
  struct TaskFile {
    uint8_t features = 0;
    uint8_t count = 1;  // sector count / interrupt reason
    uint8_t sector = 1;
    uint8_t byte_low = 0;   // cylinder low / byte count low
    uint8_t byte_high = 0;  // cylinder high / byte count high
    uint8_t device = 0;
    uint8_t status = 0;
    uint8_t error = 1;
  };

  void set_intrq(bool level);
  // Runs `step` after `seconds` of virtual time; at most one step is pending,
  // a new one replaces it.
  void after(double seconds, std::function<void()> step);
  void cancel_step();
  Nanos now() { return bus_.machine().now(); }
  Board &machine() { return bus_.machine(); }
  // An extra event that does not replace the pending step (interrupt pulses).
  void at_time(Nanos when, std::function<void()> action);
  void vanish();

  const char *position_name() const;

  IdeBus &bus_;
  const int position_;  // 0-3: primary master ... secondary slave
  DeviceConfig config_;
  TaskFile tf_;
  nlohmann::json ata_commands_ = nlohmann::json::array();

 private:
  bool present_ = true;
  bool intrq_ = false;
  bool step_pending_ = false;
  Board::EventId step_{};
};

}  // namespace sim::ide

#endif
