// An IDE channel: the cable with its two device positions behind one set of
// task-file registers, the device control / alternate status register, and
// the channel's interrupt line.
//
//  - Writes of registers 1-6 and of device control reach both devices, as on
//    the cable; each device latches them (a busy one ignores them).  While the
//    selected device shows BSY or DRQ, writes of registers 1-6 are ignored
//    altogether, and the selection does not change.
//  - Bit 4 of the device/head register selects the device that answers reads,
//    executes commands and drives INTRQ.
//  - INTRQ of the selected device, unless nIEN is set, is the IRQ line.
//  - An absent slave beside a present master: by default the master answers
//    for it with status 0x00 and zero registers, except the device/head
//    register, which reads back as written (as QEMU shows it); with the
//    ATA-4 rule the master answers register reads for it with its own
//    registers, status and alternate status 0x00.  Commands to it go
//    nowhere.  A channel with no device reads 0x00 everywhere (the data bus
//    pulled low).
//  - A command to an absent master goes nowhere, or is aborted with an
//    interrupt (beside a present slave, or always), as the rules say.
//  - 16-bit accesses to the 8-bit registers go out as two byte accesses.
#ifndef PLATFORM_SIM_IDE_CHANNEL_H
#define PLATFORM_SIM_IDE_CHANNEL_H

#include <memory>

#include "platform/sim/ide/device.h"
#include "platform/sim/machine.h"

namespace sim::ide {

class IdeChannel final : public Component, public IdeBus {
 public:
  IdeChannel(Board &machine, int channel, const IdeChannelRules &rules = {})
      : machine_(machine), channel_(channel), rules_(rules)
  {
    base_ = channel == 0 ? ata::PRIMARY_BASE : ata::SECONDARY_BASE;
    irq_ = channel == 0 ? ata::PRIMARY_IRQ : ata::SECONDARY_IRQ;
    if (rules.nien_at_start & (1 << channel)) control_ = 0x08 | ata::NIEN;
  }

  void attach(int slot, std::unique_ptr<IdeDevice> device) { devices_[slot] = std::move(device); }

  void map()
  {
    machine_.map_ports(base_, base_ + 7, this);
    machine_.map_ports(base_ + ata::REG_CONTROL, base_ + ata::REG_CONTROL, this);
  }

  // For tests: the level the channel drives on its IRQ line, and a device.
  bool irq_line() const { return line_; }
  IdeDevice *device(int slot) const { return devices_[slot & 1].get(); }

  // ---- IdeBus -------------------------------------------------------------
  Board &machine() override { return machine_; }
  void intrq_changed() override { update_irq(); }

  // ---- PortDevice ---------------------------------------------------------
  uint8_t in8(uint16_t port) override
  {
    if (port == base_ + ata::REG_DATA) return static_cast<uint8_t>(in16(port));
    uint16_t reg = static_cast<uint16_t>(port - base_);
    IdeDevice *dev = selected();
    if (port == base_ + ata::REG_CONTROL) return dev ? dev->alternate_status() : 0;
    if (reg > 7) return 0xFF;
    if (!dev) {
      if (reg == ata::REG_STATUS && absent_intrq_) {
        absent_intrq_ = false;
        update_irq();
      }
      if (IdeDevice *master = answering_master(); master && reg != ata::REG_STATUS) return master->peek_register(reg);
      return (reg == ata::REG_DEVICE && any_device()) ? device_reg_ : 0;
    }
    return dev->read_register(reg);
  }

  void out8(uint16_t port, uint8_t value) override
  {
    if (port == base_ + ata::REG_DATA) return out16(port, value);
    if (port == base_ + ata::REG_CONTROL) return device_control(value);
    uint16_t reg = static_cast<uint16_t>(port - base_);
    if (reg == 0 || reg > 7) return;
    if (reg == ata::REG_STATUS) {
      if (IdeDevice *dev = selected())
        dev->command(value);
      else
        absent_command();
      return;
    }
    // The task file of a device that is busy or moving data stays as it is.
    IdeDevice *current = selected();
    if (current && (current->busy() || current->drq())) return;
    if (reg == ata::REG_DEVICE) {
      device_reg_ = value;
      slave_ = (value & ata::DEV) != 0;
    }
    for (auto &d : devices_)
      if (d && d->present()) d->latch_register(reg, value);
    if (reg == ata::REG_DEVICE) update_irq();
  }

  uint16_t in16(uint16_t port) override
  {
    if (port != base_ + ata::REG_DATA) return static_cast<uint16_t>(in8(port) | in8(port + 1) << 8);
    IdeDevice *dev = selected();
    return dev ? dev->read_data() : 0;
  }

  void out16(uint16_t port, uint16_t value) override
  {
    if (port != base_ + ata::REG_DATA) {
      out8(port, static_cast<uint8_t>(value));
      out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
      return;
    }
    if (IdeDevice *dev = selected()) dev->write_data(value);
  }

  // ---- Component ------------------------------------------------------------
  nlohmann::json report() const override
  {
    nlohmann::json r;
    r["channel"] = channel_ == 0 ? "primary" : "secondary";
    r["irq"] = irq_;
    r["devices"] = nlohmann::json::array();
    for (const auto &d : devices_)
      if (d) r["devices"].push_back(d->report());
    return r;
  }

  std::string at_exit() override
  {
    std::string problems;
    for (auto &d : devices_)
      if (d)
        if (std::string p = d->at_exit(); !p.empty()) problems += (problems.empty() ? "" : "\n") + p;
    return problems;
  }

 private:
  IdeDevice *selected() const
  {
    IdeDevice *d = devices_[slave_ ? 1 : 0].get();
    return d && d->present() ? d : nullptr;
  }

  bool any_device() const
  {
    for (const auto &d : devices_)
      if (d && d->present()) return true;
    return false;
  }

  bool present(int slot) const { return devices_[slot] && devices_[slot]->present(); }

  // The master that answers register reads for the absent slave selected,
  // under the ATA-4 rule; null otherwise.
  IdeDevice *answering_master() const
  {
    if (!slave_ || rules_.absent_slave != IdeChannelRules::AbsentSlave::MASTER_ANSWERS || !present(0)) return nullptr;
    return devices_[0].get();
  }

  // A command written while the selected position holds no device.
  void absent_command()
  {
    absent_intrq_ = false;
    bool abort = false;
    if (!slave_) {
      switch (rules_.absent_master_abort) {
        case IdeChannelRules::AbsentMasterAbort::NEVER: break;
        case IdeChannelRules::AbsentMasterAbort::BESIDE_SLAVE: abort = present(1); break;
        case IdeChannelRules::AbsentMasterAbort::ALWAYS: abort = true; break;
      }
    }
    if (abort) {
      // Falls and rises again, so a request left pending still makes an edge.
      update_irq();
      absent_intrq_ = true;
    }
    update_irq();
  }

  void device_control(uint8_t value)
  {
    bool srst_was = (control_ & ata::SRST) != 0;
    bool srst = (value & ata::SRST) != 0;
    control_ = value;
    if (srst != srst_was)
      for (auto &d : devices_)
        if (d && d->present()) d->software_reset(srst);
    update_irq();
  }

  void update_irq()
  {
    IdeDevice *dev = selected();
    bool pending = dev ? dev->intrq() : (absent_intrq_ && !slave_);
    bool level = pending && !(control_ & ata::NIEN);
    if (level == line_) return;
    line_ = level;
    machine_.set_irq_line(irq_, level);
  }

  Board &machine_;
  int channel_;
  uint16_t base_;
  int irq_;
  std::unique_ptr<IdeDevice> devices_[2];
  bool slave_ = false;
  uint8_t device_reg_ = 0;
  uint8_t control_ = 0;
  bool line_ = false;
  IdeChannelRules rules_;
  bool absent_intrq_ = false;  // an aborted command to the absent master interrupts
};

}  // namespace sim::ide

#endif
