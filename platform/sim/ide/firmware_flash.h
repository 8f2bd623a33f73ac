// The firmware side of the CD-R/RW drive: its 262,144-byte flash, the bank
// memory that collects an image sent with page writes, and the checks the
// drive makes before it programs the flash.
//
// A page write is a MODE SELECT(10) packet
//   55 00 2B 'Q' 'E' 'V' bank A0 00 sum_hi sum_lo 00
// with a 40,960-byte parameter list.  Banks come in the order 0, 1, ... 5 and
// then the final bank 0xFF; a bank 0 always starts a new image.  The checksum
// is the 16-bit sum of every image byte sent so far, this bank included; of
// the final bank only the first 16,384 bytes are image data.
//
// An image carries its revision as the marker "REV:" at offset 0x40 followed
// by four characters; after programming the drive reports that revision.
#ifndef PLATFORM_SIM_IDE_FIRMWARE_FLASH_H
#define PLATFORM_SIM_IDE_FIRMWARE_FLASH_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim::ide {

// The 16-bit sum of `length` bytes added to `sum`.
uint16_t sum16(const uint8_t *data, size_t length, uint16_t sum = 0);

class FirmwareFlash {
 public:
  // Loads `flash_file` when it exists, otherwise makes up the present
  // firmware carrying `revision`.  Throws std::runtime_error on a file that
  // is there but cannot be taken (not a regular file, unreadable, not
  // 262,144 bytes) and on one whose folder cannot be written.
  FirmwareFlash(const std::string &revision, const std::string &flash_file, uint32_t seed);

  // The revision the drive reports: the flash's marker, or the configured one.
  const std::string &revision() const { return revision_; }

  // The packet's own fields, checked before the data is taken: signature,
  // parameter list length and bank order.  0 when good, otherwise the
  // additional sense code (sense key 2).
  uint8_t check_packet(const uint8_t packet[12]) const;
  // The bank's data has arrived; checks the running checksum and keeps the
  // bank.  0 when good, otherwise the additional sense code (sense key 2).
  // For the final bank a good result means the image is complete and checked.
  uint8_t take_bank(const uint8_t packet[12], const uint8_t *data, size_t length);
  // Programs the flash with the collected image, and writes the flash file
  // (or fails to).
  void program();
  void program_failed();
  // A reset or a refused bank: the collected image is dropped.
  void abandon() { next_bank_ = 0; }

  // Records a page write for the report.
  void log(const uint8_t packet[12], uint32_t bytes, uint8_t sense_key, uint8_t asc);
  // The drive ended the last logged page write with CHECK after all: the
  // entry shows the refusal and the collected image is dropped.
  void refused_at_completion(uint8_t error);

  nlohmann::json report() const;
  // Why the flash file could not be written when the flash was programmed;
  // empty when it was (or there is none).
  const std::string &save_error() const { return save_error_; }

  const std::vector<uint8_t> &flash() const { return flash_; }

 private:
  static std::string marker_revision(const std::vector<uint8_t> &image);
  // Writes the flash to the flash file, whole or not at all.
  void save();

  std::vector<uint8_t> flash_;
  std::vector<uint8_t> image_;  // the banks collected so far
  int next_bank_ = 0;           // 0-5, or 6 for the final bank
  uint16_t sum_ = 0;            // of the banks accepted so far
  std::string revision_;
  std::string revision_at_start_;
  uint16_t checksum_at_start_;
  std::string file_;
  std::string save_error_;
  enum class State { UNCHANGED, PROGRAMMED, FAILED } state_ = State::UNCHANGED;
  nlohmann::json log_ = nlohmann::json::array();
};

}  // namespace sim::ide

#endif
