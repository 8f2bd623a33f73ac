// An ATA hard disk: not a packet device.  It aborts DEVICE RESET and the
// packet commands (status 0x41, error ABRT, with an interrupt, no signature),
// answers IDENTIFY DEVICE with 512 bytes, reads sectors (READ SECTORS: one
// interrupt with DRQ for each sector, the BIOS's disk reads for DOS), writes
// them (WRITE SECTORS: DRQ for the first sector at once, then an interrupt
// after each), and aborts everything else.
#ifndef PLATFORM_SIM_IDE_ATA_DISK_H
#define PLATFORM_SIM_IDE_ATA_DISK_H

#include <vector>

#include "platform/sim/ide/device.h"

namespace sim::ide {

class AtaDisk : public IdeDevice {
 public:
  AtaDisk(IdeBus &bus, int position, DeviceConfig config);

  void command(uint8_t opcode) override;
  uint16_t read_data() override;
  void write_data(uint16_t word) override;
  void software_reset(bool asserted) override;
  nlohmann::json report() const override;

 private:
  void set_signature();
  void abort_command();

  void next_sector();

  std::vector<uint8_t> identify_;
  size_t data_pos_ = 0;
  bool data_phase_ = false;
  void sector_written();

  unsigned sectors_left_ = 0;  // of a READ SECTORS, the one in the buffer included
  uint64_t sectors_read_ = 0;
  unsigned write_left_ = 0;  // of a WRITE SECTORS, the one being taken included
  uint64_t sectors_written_ = 0;
};

}  // namespace sim::ide

#endif
