/*
 * Holds the drive's flash and a second buffer, image_, in which a new image is collected bank by
 * bank. A page write first goes through check_packet, which looks at the packet alone, and then
 * take_bank, which copies the data in and moves sum_ and next_bank_ forward. Once the final bank
 * has been accepted, program copies the buffer over the flash, picks up the revision from the
 * marker and saves the file. Dropping an image just sets next_bank_ back to 0; the collected bytes
 * stay in image_ until later banks overwrite them.
 */
#include "platform/sim/ide/firmware_flash.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/sim/host_files.h"
#include "platform/sim/ide/ata.h"

namespace sim::ide {
namespace {

const uint8_t SIGNATURE[4] = {0x2B, 'Q', 'E', 'V'};
const char MARKER[4] = {'R', 'E', 'V', ':'};

std::string hex4(uint16_t v)
{
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace

uint16_t sum16(const uint8_t *data, size_t length, uint16_t sum)
{
  // The cast wraps the sum at 65,536. Feeding one call's result into the next gives the same value
  // as one pass over all the bytes, which is what lets a per-bank running sum be compared with the
  // sum of a whole image.
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
  return sum;
}

FirmwareFlash::FirmwareFlash(const std::string &revision, const std::string &flash_file, uint32_t seed)
    : flash_(ata::FLASH_SIZE), image_(ata::FLASH_SIZE), revision_(revision), file_(flash_file)
{
  std::string bytes, error;
  ReadResult read = ReadResult::MISSING;
  // With no file name, read stays MISSING and the constructor falls through to the generated
  // firmware.
  if (!flash_file.empty()) {
    // The file is replaced through a temporary file beside it, so its folder
    // must take one; that is known now rather than after an upgrade.
    if (!folder_writable(flash_file))
      throw std::runtime_error("flash_file " + flash_file + ": its folder does not exist or cannot be written");
    read = read_file(flash_file, ata::FLASH_SIZE, bytes, error);
    if (read == ReadResult::REFUSED) throw std::runtime_error("flash_file " + flash_file + " " + error);
    if (read == ReadResult::READ && bytes.size() != ata::FLASH_SIZE)
      throw std::runtime_error("flash_file " + flash_file + " holds " + std::to_string(bytes.size()) +
                               " bytes, not 262144");
  }
  if (read == ReadResult::READ) {
    flash_.assign(bytes.begin(), bytes.end());
    std::string marked = marker_revision(flash_);
    // A file without the marker is still loaded, and the configured revision stays in force.
    if (!marked.empty()) revision_ = marked;
  } else {
    // The present firmware: code-like filler with the revision marker.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (uint8_t &b : flash_) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x >> 24);
    }
    std::memcpy(&flash_[ata::REVISION_MARKER], MARKER, 4);
    // The marker holds exactly four characters: "1.2" is stored as "1.2 " and a longer revision is
    // cut after the fourth.
    for (int i = 0; i < 4; ++i)
      flash_[ata::REVISION_MARKER + 4 + i] = static_cast<uint8_t>(i < (int)revision.size() ? revision[i] : ' ');
  }
  revision_at_start_ = revision_;
  checksum_at_start_ = sum16(flash_.data(), flash_.size());
}

std::string FirmwareFlash::marker_revision(const std::vector<uint8_t> &image)
{
  if (std::memcmp(&image[ata::REVISION_MARKER], MARKER, 4) != 0) return {};
  return std::string(reinterpret_cast<const char *>(&image[ata::REVISION_MARKER + 4]), 4);
}

// Changes nothing, even on a refusal; the caller has to drop the collected image itself.
uint8_t FirmwareFlash::check_packet(const uint8_t packet[12]) const
{
  if (std::memcmp(&packet[2], SIGNATURE, 4) != 0) return ata::ASC_BAD_SIGNATURE;
  if (packet[7] != 0xA0 || packet[8] != 0x00) return ata::ASC_BAD_LENGTH;
  uint8_t bank = packet[6];
  if (bank == 0) return 0;  // always starts a new image
  if (bank == ata::FINAL_BANK) return next_bank_ == ata::BANKS ? 0 : ata::ASC_BANK_ORDER;
  return bank == next_bank_ ? 0 : ata::ASC_BANK_ORDER;
}

uint8_t FirmwareFlash::take_bank(const uint8_t packet[12], const uint8_t *data, size_t length)
{
  uint8_t bank = packet[6];
  bool final_bank = bank == ata::FINAL_BANK;
  size_t image_bytes = final_bank ? ata::LAST_BANK_IMAGE : ata::BANK_SIZE;
  if (length < image_bytes) {
    abandon();
    return ata::ASC_BAD_LENGTH;
  }
  // A restart in the middle of an image must not carry over the sum of the banks it replaces.
  if (bank == 0) sum_ = 0;
  uint16_t expected = static_cast<uint16_t>(packet[9] << 8 | packet[10]);
  uint16_t sum = sum16(data, image_bytes, sum_);
  // Checked before the copy, so a bank with a wrong sum reaches neither image_ nor sum_. Packet
  // bytes 0x12 and 0x34 make the expected sum 0x1234.
  if (sum != expected) {
    abandon();
    return ata::ASC_BANK_CHECKSUM;
  }
  size_t offset = final_bank ? ata::BANKS * ata::BANK_SIZE : bank * ata::BANK_SIZE;
  std::memcpy(&image_[offset], data, image_bytes);
  sum_ = sum;
  if (!final_bank) {
    next_bank_ = bank + 1;
    return 0;
  }
  // Reset before the last check, so that whether the image passes or not, the next upload begins
  // at bank 0.
  next_bank_ = 0;
  // The whole image, as it now stands in bank memory, must carry the sum.
  if (sum16(image_.data(), image_.size()) != expected) return ata::ASC_IMAGE_CHECKSUM;
  return 0;
}

// Does not check that the image is complete: call it only after take_bank has returned 0 for the
// final bank.
void FirmwareFlash::program()
{
  flash_ = image_;
  std::string marked = marker_revision(flash_);
  if (!marked.empty()) revision_ = marked;
  state_ = State::PROGRAMMED;
  // The flash holds the image from now on, however the run ends.
  save();
}

void FirmwareFlash::program_failed()
{
  // The drive verifies what it wrote, finds it wrong and falls back on the
  // image it had: its flash and revision stay as they were.
  if (state_ == State::UNCHANGED) state_ = State::FAILED;
}

void FirmwareFlash::log(const uint8_t packet[12], uint32_t bytes, uint8_t sense_key, uint8_t asc)
{
  char sense[16];
  std::snprintf(sense, sizeof sense, "%X/%02X/00", sense_key, asc);
  log_.push_back({{"bank", packet[6]},
                  {"checksum", hex4(static_cast<uint16_t>(packet[9] << 8 | packet[10]))},
                  {"bytes", bytes},
                  {"result", sense_key == 0 ? "accepted" : "refused"},
                  {"sense", sense}});
}

// The upper four bits of the error register are the sense key, so 0x30 is logged as "3/00/00". It
// rewrites the newest entry, so the page write must have been logged first.
void FirmwareFlash::refused_at_completion(uint8_t error)
{
  abandon();
  if (log_.empty()) return;
  char sense[16];
  std::snprintf(sense, sizeof sense, "%X/00/00", error >> 4);
  log_.back()["result"] = "refused";
  log_.back()["sense"] = sense;
}

nlohmann::json FirmwareFlash::report() const
{
  nlohmann::json r;
  switch (state_) {
    case State::UNCHANGED: r["state"] = "unchanged"; break;
    case State::PROGRAMMED: r["state"] = "programmed"; break;
    case State::FAILED: r["state"] = "programming failed"; break;
  }
  // Summed afresh from the present flash, whereas checksum_at_start_ was fixed in the constructor;
  // the two can be compared to see a change.
  r["checksum"] = hex4(sum16(flash_.data(), flash_.size()));
  r["revision"] = revision_;
  r["checksum_at_start"] = hex4(checksum_at_start_);
  r["revision_at_start"] = revision_at_start_;
  if (!file_.empty()) r["file"] = file_;
  if (!save_error_.empty()) r["file_error"] = save_error_;
  r["page_writes"] = log_;
  return r;
}

void FirmwareFlash::save()
{
  if (file_.empty()) return;
  std::string error;
  if (write_whole_file(file_, flash_.data(), flash_.size(), error))
    save_error_.clear();
  else
    save_error_ = "cannot write the flash file " + file_ + ": " + error;
}

}  // namespace sim::ide
