#include "platform/sim/ide/ata_disk.h"

#include <cstdio>

namespace sim::ide {
namespace {

void put_word(std::vector<uint8_t> &v, int word, uint16_t value)
{
  v[word * 2] = static_cast<uint8_t>(value);
  v[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

void put_string(std::vector<uint8_t> &v, int word, int words, const std::string &text)
{
  for (int i = 0; i < words * 2; ++i)
    v[word * 2 + (i ^ 1)] = static_cast<uint8_t>(i < static_cast<int>(text.size()) ? text[i] : ' ');
}

// Time the disk takes to abort a command or fetch its identify data.
constexpr double COMMAND_TIME = 20e-6;
// A read: the heads reach the first sector, then each further sector comes
// off the platter.
constexpr double SEEK_TIME = 2e-3;
constexpr double SECTOR_TIME = 100e-6;
constexpr size_t SECTOR_SIZE = 512;

}  // namespace

AtaDisk::AtaDisk(IdeBus &bus, int position, DeviceConfig config)
    : IdeDevice(bus, position, std::move(config)), identify_(512, 0)
{
  uint32_t sectors = config_.sectors;
  uint32_t cylinders = std::min<uint32_t>(16383, sectors / (16 * 63));
  put_word(identify_, 0, 0x0040);  // fixed disk
  put_word(identify_, 1, static_cast<uint16_t>(cylinders));
  put_word(identify_, 3, 16);
  put_word(identify_, 6, 63);
  put_string(identify_, 10, 10, config_.serial);
  put_string(identify_, 23, 4, config_.revision);
  put_string(identify_, 27, 20, config_.model);
  put_word(identify_, 47, 0x8010);  // up to 16 sectors per READ MULTIPLE
  put_word(identify_, 49, 0x0200);  // LBA
  put_word(identify_, 53, 0x0001);
  put_word(identify_, 54, static_cast<uint16_t>(cylinders));
  put_word(identify_, 55, 16);
  put_word(identify_, 56, 63);
  put_word(identify_, 60, static_cast<uint16_t>(sectors));
  put_word(identify_, 61, static_cast<uint16_t>(sectors >> 16));
  put_word(identify_, 80, 0x003E);  // ATA-1 to ATA-5
  set_signature();
  tf_.error = 0x01;  // power-on diagnostics passed
  tf_.status = ata::STATUS_GOOD;
}

void AtaDisk::set_signature()
{
  tf_.count = 1;
  tf_.sector = 1;
  tf_.byte_low = 0;
  tf_.byte_high = 0;
}

void AtaDisk::abort_command()
{
  tf_.error = ata::ABRT;
  tf_.status = ata::STATUS_CHECK;
  set_intrq(true);
}

void AtaDisk::command(uint8_t opcode)
{
  char hex[16];
  // Nothing is taken while BSY or DRQ shows.
  bool taken = !(busy() || drq());
  std::snprintf(hex, sizeof hex, taken ? "%02X" : "%02X ignored", opcode);
  ata_commands_.push_back(hex);
  if (!taken) return;
  cancel_step();
  set_intrq(false);
  data_phase_ = false;
  sectors_left_ = 0;
  write_left_ = 0;
  tf_.status = ata::STATUS_BUSY;
  if (opcode == ata::CMD_IDENTIFY) {
    after(COMMAND_TIME, [this] {
      data_pos_ = 0;
      data_phase_ = true;
      tf_.error = 0;
      tf_.status = ata::STATUS_READY_DATA;
      set_intrq(true);
    });
  } else if (opcode == ata::CMD_WRITE_SECTORS) {
    write_left_ = tf_.count ? tf_.count : 256;
    after(COMMAND_TIME, [this] {
      data_pos_ = 0;
      tf_.error = 0;
      tf_.status = ata::STATUS_READY_DATA;
    });
  } else if (opcode == ata::CMD_READ_SECTORS) {
    sectors_left_ = tf_.count ? tf_.count : 256;
    after(SEEK_TIME, [this] { next_sector(); });
  } else if (opcode == ata::CMD_DIAGNOSTIC) {
    after(COMMAND_TIME, [this] {
      set_signature();
      tf_.error = 0x01;
      tf_.status = ata::STATUS_GOOD;
      set_intrq(true);
    });
  } else {
    // DEVICE RESET, PACKET, IDENTIFY PACKET DEVICE and the rest: not for a disk.
    after(COMMAND_TIME, [this] { abort_command(); });
  }
}

void AtaDisk::write_data(uint16_t)
{
  if (write_left_ == 0 || !drq()) return;
  data_pos_ += 2;
  if (data_pos_ < SECTOR_SIZE) return;
  data_pos_ = 0;
  tf_.status = ata::STATUS_BUSY;
  after(SECTOR_TIME, [this] { sector_written(); });
}

// A sector of a WRITE SECTORS is on the platter: an interrupt, with DRQ for
// the next one.
void AtaDisk::sector_written()
{
  ++sectors_written_;
  tf_.status = --write_left_ > 0 ? ata::STATUS_READY_DATA : ata::STATUS_GOOD;
  set_intrq(true);
}

// A sector of a READ SECTORS is in the buffer: DRQ and an interrupt.  The
// data are blank: what DOS gets from its files comes from the host's files.
void AtaDisk::next_sector()
{
  data_pos_ = 0;
  data_phase_ = true;
  tf_.error = 0;
  tf_.status = ata::STATUS_READY_DATA;
  set_intrq(true);
}

uint16_t AtaDisk::read_data()
{
  if (!data_phase_) return 0;
  if (sectors_left_ > 0) {
    data_pos_ += 2;
    if (data_pos_ < SECTOR_SIZE) return 0;
    data_phase_ = false;
    ++sectors_read_;
    if (--sectors_left_ == 0) {
      tf_.status = ata::STATUS_GOOD;
    } else {
      tf_.status = ata::STATUS_BUSY;
      after(SECTOR_TIME, [this] { next_sector(); });
    }
    return 0;
  }
  uint16_t word = static_cast<uint16_t>(identify_[data_pos_] | identify_[data_pos_ + 1] << 8);
  data_pos_ += 2;
  if (data_pos_ >= identify_.size()) {
    data_phase_ = false;
    tf_.status = ata::STATUS_GOOD;
  }
  return word;
}

void AtaDisk::software_reset(bool asserted)
{
  cancel_step();
  set_intrq(false);
  data_phase_ = false;
  sectors_left_ = 0;
  write_left_ = 0;
  if (asserted) {
    tf_.status = ata::BSY;
    return;
  }
  after(config_.reset_time, [this] {
    set_signature();
    tf_.error = 0x01;
    tf_.status = ata::STATUS_GOOD;
  });
}

nlohmann::json AtaDisk::report() const
{
  nlohmann::json r = IdeDevice::report();
  r["model"] = config_.model;
  r["revision"] = config_.revision;
  r["sectors_read"] = sectors_read_;
  r["sectors_written"] = sectors_written_;
  return r;
}

}  // namespace sim::ide
