#include "platform/sim/ide/firmware_flash.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/sim/ide/ata.h"

namespace sim::ide {
namespace {

const uint8_t kSignature[4] = {0x2B, 'Q', 'E', 'V'};
const char kMarker[4] = {'R', 'E', 'V', ':'};

std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace

uint16_t sum16(const uint8_t *data, size_t length, uint16_t sum) {
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
  return sum;
}

FirmwareFlash::FirmwareFlash(const std::string &revision, const std::string &flash_file, uint32_t seed)
    : flash_(ata::kFlashSize), image_(ata::kFlashSize), revision_(revision), file_(flash_file) {
  std::ifstream in(flash_file, std::ios::binary);
  if (!flash_file.empty() && in) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != ata::kFlashSize)
      throw std::runtime_error("flash_file " + flash_file + " holds " + std::to_string(bytes.size()) +
                               " bytes, not 262144");
    flash_ = std::move(bytes);
    std::string marked = marker_revision(flash_);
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
    std::memcpy(&flash_[ata::kRevisionMarker], kMarker, 4);
    for (int i = 0; i < 4; ++i)
      flash_[ata::kRevisionMarker + 4 + i] = static_cast<uint8_t>(i < (int)revision.size() ? revision[i] : ' ');
  }
  revision_at_start_ = revision_;
  checksum_at_start_ = sum16(flash_.data(), flash_.size());
}

std::string FirmwareFlash::marker_revision(const std::vector<uint8_t> &image) {
  if (std::memcmp(&image[ata::kRevisionMarker], kMarker, 4) != 0) return {};
  return std::string(reinterpret_cast<const char *>(&image[ata::kRevisionMarker + 4]), 4);
}

uint8_t FirmwareFlash::check_packet(const uint8_t packet[12]) const {
  if (std::memcmp(&packet[2], kSignature, 4) != 0) return ata::kAscBadSignature;
  if (packet[7] != 0xA0 || packet[8] != 0x00) return ata::kAscBadLength;
  uint8_t bank = packet[6];
  if (bank == 0) return 0;   // always starts a new image
  if (bank == ata::kFinalBank) return next_bank_ == ata::kBanks ? 0 : ata::kAscBankOrder;
  return bank == next_bank_ ? 0 : ata::kAscBankOrder;
}

uint8_t FirmwareFlash::take_bank(const uint8_t packet[12], const uint8_t *data, size_t length) {
  uint8_t bank = packet[6];
  bool final_bank = bank == ata::kFinalBank;
  size_t image_bytes = final_bank ? ata::kLastBankImage : ata::kBankSize;
  if (length < image_bytes) {
    abandon();
    return ata::kAscBadLength;
  }
  if (bank == 0) sum_ = 0;
  uint16_t expected = static_cast<uint16_t>(packet[9] << 8 | packet[10]);
  uint16_t sum = sum16(data, image_bytes, sum_);
  if (sum != expected) {
    abandon();
    return ata::kAscBankChecksum;
  }
  size_t offset = final_bank ? ata::kBanks * ata::kBankSize : bank * ata::kBankSize;
  std::memcpy(&image_[offset], data, image_bytes);
  sum_ = sum;
  if (!final_bank) {
    next_bank_ = bank + 1;
    return 0;
  }
  next_bank_ = 0;
  // The whole image, as it now stands in bank memory, must carry the sum.
  if (sum16(image_.data(), image_.size()) != expected) return ata::kAscImageChecksum;
  return 0;
}

void FirmwareFlash::program() {
  flash_ = image_;
  std::string marked = marker_revision(flash_);
  if (!marked.empty()) revision_ = marked;
  state_ = State::Programmed;
}

void FirmwareFlash::program_failed() {
  // The drive verifies what it wrote, finds it wrong and falls back on the
  // image it had: its flash and revision stay as they were.
  if (state_ == State::Unchanged) state_ = State::Failed;
}

void FirmwareFlash::log(const uint8_t packet[12], uint32_t bytes, uint8_t sense_key, uint8_t asc) {
  char sense[16];
  std::snprintf(sense, sizeof sense, "%X/%02X/00", sense_key, asc);
  log_.push_back({{"bank", packet[6]},
                  {"checksum", hex4(static_cast<uint16_t>(packet[9] << 8 | packet[10]))},
                  {"bytes", bytes},
                  {"result", sense_key == 0 ? "accepted" : "refused"},
                  {"sense", sense}});
}

void FirmwareFlash::refused_at_completion(uint8_t error) {
  abandon();
  if (log_.empty()) return;
  char sense[16];
  std::snprintf(sense, sizeof sense, "%X/00/00", error >> 4);
  log_.back()["result"] = "refused";
  log_.back()["sense"] = sense;
}

nlohmann::json FirmwareFlash::report() const {
  nlohmann::json r;
  switch (state_) {
    case State::Unchanged: r["state"] = "unchanged"; break;
    case State::Programmed: r["state"] = "programmed"; break;
    case State::Failed: r["state"] = "programming failed"; break;
  }
  r["checksum"] = hex4(sum16(flash_.data(), flash_.size()));
  r["revision"] = revision_;
  r["checksum_at_start"] = hex4(checksum_at_start_);
  r["revision_at_start"] = revision_at_start_;
  if (!file_.empty()) r["file"] = file_;
  r["page_writes"] = log_;
  return r;
}

void FirmwareFlash::save() const {
  if (file_.empty() || state_ != State::Programmed) return;
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(flash_.data()), static_cast<std::streamsize>(flash_.size()));
}

}  // namespace sim::ide
