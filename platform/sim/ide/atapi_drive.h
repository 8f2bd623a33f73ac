// An ATAPI optical drive (CD-R/RW or DVD-ROM): the packet protocol on the
// task-file registers, a small MMC command set, sense data, and for the
// CD-R/RW drive the firmware page write into its flash.
//
// Protocol of one packet command, as the host sees it:
//   PACKET (0xA0) written      BSY for ready_time
//   packet wanted              status 0x58, reason 1, interrupt if packet_irq
//   six words written          BSY
//   each data block            BSY for block_time, then status 0x58,
//                              reason 2 (in) or 0 (out), byte count = block
//                              size, interrupt
//   completion                 BSY for completion_time, then status 0x50 or
//                              0x41 (CHECK, error = sense key << 4), reason 3,
//                              interrupt
#ifndef PLATFORM_SIM_IDE_ATAPI_DRIVE_H
#define PLATFORM_SIM_IDE_ATAPI_DRIVE_H

#include <cstdint>
#include <vector>

#include "platform/sim/ide/device.h"
#include "platform/sim/ide/firmware_flash.h"

namespace sim::ide {

class AtapiDrive : public IdeDevice {
 public:
  AtapiDrive(IdeBus &bus, int position, DeviceConfig config);

  void command(uint8_t opcode) override;
  uint16_t read_data() override;
  void write_data(uint16_t word) override;
  void software_reset(bool asserted) override;
  nlohmann::json report() const override;
  std::string at_exit() override;

 private:
  enum class State {
    IDLE,
    BUSY,           // BSY: the next step is scheduled
    PACKET_WANTED,  // DRQ for the 12-byte packet
    DATA_IN,        // DRQ, a block for the host
    DATA_OUT,       // DRQ, a block from the host
    ATA_DATA_IN,    // DRQ, IDENTIFY PACKET DEVICE data
    PROGRAMMING,    // BSY while the flash is written: deaf to everything
    STUCK,          // BSY or DRQ stuck by a fault: deaf to everything
  };
  using Handler = void (AtapiDrive::*)();
  struct CommandRow {
    uint8_t opcode;
    Handler handler;
  };
  static const CommandRow COMMANDS[];

  // ---- protocol steps ----
  void device_reset();
  void reset_done();
  void begin_packet();
  void request_packet();
  void packet_received();
  void execute();
  void send_data(std::vector<uint8_t> data, uint32_t allocation);
  void present_in_block();
  void in_block_done();
  void receive_data(uint32_t length, Handler done);
  void request_out_block();
  void out_block_done();
  uint32_t block_size(uint32_t remaining);
  void complete_good() { finish(ata::STATUS_GOOD, 0); }
  void refuse(uint8_t key, uint8_t asc, uint8_t ascq = 0);
  void complete_check(uint8_t key, uint8_t asc, uint8_t ascq = 0);
  void finish(uint8_t status, uint8_t error);
  void ata_abort();
  void ata_identify();
  void set_signature();
  void extra_interrupts(Phase phase);
  // Raises INTRQ `delay` seconds from now (at once for 0), as a drive whose
  // firmware asserts it a little after setting the status.  A new command or
  // a reset before then takes it back.
  void raise_intrq(double delay);
  void storm_pulse(uint32_t left, double period);

  // ---- commands ----
  void cmd_test_unit_ready();
  void cmd_request_sense();
  void cmd_inquiry();
  void cmd_start_stop_unit();
  void cmd_mode_sense();
  void cmd_mode_select();
  void mode_select_done();
  void page_write_done();
  void programming_done();

  bool supported(uint8_t opcode) const;
  const Fault *strike(FaultKind kind, Phase phase);
  int current_bank() const;
  std::string model() const { return config_.vendor + config_.product; }

  State state_ = State::IDLE;
  uint8_t packet_[12] = {};
  int packet_bytes_ = 0;
  int packet_commands_ = 0;             // PACKET commands taken since power-on
  std::vector<size_t> packet_strikes_;  // faults_struck_ entries of this PACKET command's request
  bool have_packet_ = false;            // packet_ holds the current command
  uint16_t limit_ = 0;                  // byte-count limit of the current command
  uint64_t intrq_epoch_ = 0;            // counts commands and resets, for late INTRQs

  std::vector<uint8_t> xfer_;  // data of the current data phase
  uint32_t xfer_pos_ = 0;      // bytes done in whole blocks
  uint32_t block_ = 0;         // size of the block on offer
  uint32_t block_pos_ = 0;     // bytes of it moved
  Handler out_done_ = nullptr;

  uint8_t sense_key_ = 0, asc_ = 0, ascq_ = 0;
  bool tray_open_ = false;
  bool unit_attention_ = false;  // UNIT ATTENTION waits for the next command

  FirmwareFlash flash_;

  uint64_t bytes_to_host_ = 0;
  uint64_t bytes_from_host_ = 0;
  nlohmann::json packets_ = nlohmann::json::array();
  nlohmann::json faults_struck_ = nlohmann::json::array();
};

}  // namespace sim::ide

#endif
