/*
 * Plays an ATAPI drive as a state machine moved on by the host's register accesses and by timed
 * steps. command() takes an opcode; PACKET leads through begin_packet() and request_packet() to
 * write_data(), which collects twelve bytes for packet_received() and execute(). The handler found
 * there moves data in blocks through xfer_ or goes straight to its ending, and finish() sets the
 * final status, error and interrupt. state_ decides what a data access means, so it has to change
 * together with tf_.status. strike() injects the configured faults along the way, and flash_ takes
 * the firmware page writes.
 */
#include "platform/sim/ide/atapi_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::ide {
namespace {

std::string hex_bytes(const uint8_t *data, size_t n)
{
  std::string s;
  // Room for a space, two digits and the terminator; the first byte goes without the space.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    s += b;
  }
  return s;
}

void put16(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
  // High byte first, as packet replies want it; IDENTIFY words go the other way round. The vector
  // must already reach at + 1.
  v[at] = static_cast<uint8_t>(value >> 8);
  v[at + 1] = static_cast<uint8_t>(value);
}

// IDENTIFY strings: two characters per word, the first in the high byte.
void put_ata_string(std::vector<uint8_t> &v, int word, int words, const std::string &text)
{
  for (int i = 0; i < words * 2; ++i) {
    char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
    // i ^ 1 swaps each pair: character 0 lands in byte 1, the high byte of a little-endian word,
    // and character 1 in byte 0. Short text is padded with spaces, long text is cut.
    v[word * 2 + (i ^ 1)] = static_cast<uint8_t>(c);
  }
}

}  // namespace

// execute() searches this table after supported() has agreed; an opcode without a row ends as
// ILLEGAL REQUEST.
const AtapiDrive::CommandRow AtapiDrive::COMMANDS[] = {
    {ata::TEST_UNIT_READY, &AtapiDrive::cmd_test_unit_ready},
    {ata::REQUEST_SENSE, &AtapiDrive::cmd_request_sense},
    {ata::INQUIRY, &AtapiDrive::cmd_inquiry},
    {ata::START_STOP_UNIT, &AtapiDrive::cmd_start_stop_unit},
    {ata::MODE_SELECT10, &AtapiDrive::cmd_mode_select},
    {ata::MODE_SENSE10, &AtapiDrive::cmd_mode_sense},
};

// The parameter is moved into the base first, so flash_ must be built from config_, not from
// config.
AtapiDrive::AtapiDrive(IdeBus &bus, int position, DeviceConfig config)
    : IdeDevice(bus, position, std::move(config)),
      flash_(config_.revision, config_.flash_file, static_cast<uint32_t>(position + 1))
{
  // Power-on: the packet device signature, DRDY clear; set again once the
  // BIOS has identified the drive (IDENTIFY PACKET DEVICE), before the
  // program starts.
  unit_attention_ = config_.unit_attention;
  set_signature();
  tf_.error = 0x01;
  tf_.status = config_.bios_identified ? ata::STATUS_GOOD : 0;
  tray_open_ = false;
}

// ---------------------------------------------------------------- faults

// The bank of a page write (a MODE SELECT(10) whose reserved bytes carry the
// signature and bank), -1 for any other command.
int AtapiDrive::current_bank() const
{
  // Bank 0 is a valid answer, so callers test for >= 0. Before the packet has arrived, packet_
  // still holds the previous command and must not be looked at.
  if (!have_packet_ || packet_[0] != ata::MODE_SELECT10) return -1;
  bool vendor = packet_[2] || packet_[3] || packet_[4] || packet_[5] || packet_[6];
  return vendor ? packet_[6] : -1;
}

// Finds the first configured fault that fits this moment, uses up one of its strikes and records
// it for the report. With skip 2 and count 1, two matching calls pass, the third strikes and later
// ones do not; a negative count never runs out. Because a call changes these counters, ask once
// per event. The result points into config_.faults.
const Fault *AtapiDrive::strike(FaultKind kind, Phase phase)
{
  // Without a packet the opcode is -1, so a fault bound to an opcode or bank cannot strike in the
  // RESET or PACKET phase.
  int opcode = have_packet_ ? packet_[0] : -1;
  for (Fault &f : config_.faults) {
    if (f.kind != kind || f.phase != phase) continue;
    if (f.opcode >= 0 && f.opcode != opcode) continue;
    if (f.bank >= 0 && f.bank != current_bank()) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.count == 0) continue;
    if (f.count > 0) --f.count;
    nlohmann::json struck = {{"kind", fault_kind_name(kind)},
                             {"phase", phase_name(phase)},
                             {"opcode", opcode},
                             {"packet_command", packet_commands_},
                             {"time", static_cast<double>(now()) / SECOND}};
    if (current_bank() >= 0) struck["bank"] = current_bank();
    // Before its packet the drive does not know the command: the bank is
    // filled in when the packet arrives.
    if (phase == Phase::PACKET) packet_strikes_.push_back(faults_struck_.size());
    // The index saved for the PACKET phase is the size before this push, so the push has to come
    // after it.
    faults_struck_.push_back(std::move(struck));
    return &f;
  }
  return nullptr;
}

// Schedules interrupts the protocol does not call for. Unlike raise_intrq(), these carry no epoch
// check, so a new command does not make them void.
void AtapiDrive::extra_interrupts(Phase phase)
{
  if (const Fault *f = strike(FaultKind::SPURIOUS_IRQ, phase)) {
    at_time(now() + static_cast<Nanos>(f->delay * 1e9), [this] {
      set_intrq(false);  // a fresh edge even if one is pending
      set_intrq(true);
    });
  }
  if (const Fault *f = strike(FaultKind::IRQ_STORM, phase)) {
    uint32_t pulses = f->value;
    double period = f->period;
    at_time(now() + static_cast<Nanos>(f->delay * 1e9), [this, pulses, period] { storm_pulse(pulses, period); });
  }
}

void AtapiDrive::raise_intrq(double delay)
{
  // With no delay the line rises inside this call, so callers set the task file first: the host
  // may read it as soon as the interrupt arrives.
  if (delay <= 0) {
    set_intrq(true);
    return;
  }
  // The epoch is copied now and compared when the time comes; command() and software_reset()
  // advance it, which turns an interrupt of the previous command into nothing.
  const uint64_t epoch = intrq_epoch_;
  at_time(now() + static_cast<Nanos>(std::llround(delay * 1e9)), [this, epoch] {
    if (epoch == intrq_epoch_) set_intrq(true);
  });
}

// One pulse of a storm, which schedules the next until none is left. A period of 0.001 s gives
// 500000 ns high and the next rise after 1000000 ns; the floor of 1 ns keeps time moving when the
// period is zero.
void AtapiDrive::storm_pulse(uint32_t left, double period)
{
  if (left == 0) return;
  set_intrq(false);
  set_intrq(true);
  Nanos half = std::max<Nanos>(1, static_cast<Nanos>(period * 5e8));
  at_time(now() + half, [this] { set_intrq(false); });
  at_time(now() + 2 * half, [this, left, period] { storm_pulse(left - 1, period); });
}

// ---------------------------------------------------------------- ATA level

void AtapiDrive::set_signature()
{
  tf_.count = 1;
  tf_.sector = 1;
  tf_.byte_low = ata::SIGNATURE_LOW;
  tf_.byte_high = ata::SIGNATURE_HIGH;
}

void AtapiDrive::command(uint8_t opcode)
{
  // No command but DEVICE RESET is taken while BSY or DRQ shows: the reset
  // is how a host frees a hung drive.  Nothing is taken while the flash is
  // written or the drive is stuck.
  bool deaf = state_ == State::PROGRAMMING || state_ == State::STUCK;
  // DEVICE RESET passes BSY and DRQ, but not the two deaf states. Refused opcodes are still
  // logged, marked as ignored.
  bool taken = !deaf && (!(busy() || drq()) || opcode == ata::CMD_DEVICE_RESET);
  char hex[16];
  std::snprintf(hex, sizeof hex, taken ? "%02X" : "%02X ignored", opcode);
  ata_commands_.push_back(hex);
  if (!taken) return;
  // Clears what the previous command left behind before the new one starts: its scheduled step,
  // its late interrupt, its pending INTRQ and its packet. A leftover step would otherwise change
  // the state in the middle of the new command.
  cancel_step();
  ++intrq_epoch_;
  set_intrq(false);
  have_packet_ = false;
  switch (opcode) {
    case ata::CMD_DEVICE_RESET: device_reset(); break;
    case ata::CMD_PACKET: begin_packet(); break;
    case ata::CMD_IDENTIFY_PACKET: ata_identify(); break;
    case ata::CMD_DIAGNOSTIC:
      set_signature();
      tf_.error = 0x01;
      tf_.status = 0;
      state_ = State::IDLE;
      set_intrq(true);
      break;
    case ata::CMD_IDENTIFY:
      // A packet device refuses IDENTIFY DEVICE and shows its signature.
      set_signature();
      ata_abort();
      break;
    default: ata_abort(); break;
  }
}

void AtapiDrive::ata_abort()
{
  // Ends an ATA command at once, without delay, sense data or fault checks; packet commands end
  // through finish() instead.
  tf_.error = ata::ABRT;
  tf_.status = ata::STATUS_CHECK;
  state_ = State::IDLE;
  set_intrq(true);
}

void AtapiDrive::ata_identify()
{
  std::vector<uint8_t> id(512, 0);
  // General configuration: ATAPI, CD-ROM type, removable, 12-byte packets;
  // DRQ type 01 (interrupt) or 10 (accelerated, no interrupt).
  uint16_t config = 0x8580 | (config_.packet_irq ? 0x0020 : 0x0040);
  // Low byte first: with packet_irq the word is 0x85A0, stored as 0xA0, 0x85.
  id[0] = static_cast<uint8_t>(config);
  id[1] = static_cast<uint8_t>(config >> 8);
  put_ata_string(id, 10, 10, "QSIM" + std::to_string(1000 + position_));
  put_ata_string(id, 23, 4, flash_.revision().substr(0, 4));
  put_ata_string(id, 27, 20, model());
  id[49 * 2 + 1] = 0x02;  // capabilities: LBA
  id[80 * 2] = 0x1E;      // ATA/ATAPI-1 to 4
  // The reply is one block of 512 bytes whatever byte-count limit the host wrote, so block_size()
  // is not asked.
  xfer_ = std::move(id);
  xfer_pos_ = 0;
  block_ = 512;
  block_pos_ = 0;
  state_ = State::BUSY;
  tf_.status = ata::STATUS_BUSY;
  after(config_.ready_time, [this] {
    // A state of its own, because after the last word read_data() goes straight to idle, with no
    // completion phase or second interrupt.
    state_ = State::ATA_DATA_IN;
    tf_.status = ata::STATUS_READY_DATA;
    set_intrq(true);
  });
}

void AtapiDrive::device_reset()
{
  flash_.abandon();
  state_ = State::BUSY;
  tf_.status = ata::BSY;
  // A stuck reset schedules nothing, so BSY stays; command() and software_reset() both ignore the
  // host from then on.
  if (strike(FaultKind::BSY_STUCK, Phase::RESET)) {
    state_ = State::STUCK;
    return;
  }
  // With no reset time the drive is ready before the host's register write returns, so BSY is
  // never seen.
  if (config_.reset_time <= 0)
    reset_done();
  else
    after(config_.reset_time, [this] { reset_done(); });
}

// Common end of DEVICE RESET and of a software reset. It rearms UNIT ATTENTION if configured and
// raises no interrupt of its own; only a fault can add one.
void AtapiDrive::reset_done()
{
  unit_attention_ = config_.unit_attention;
  set_signature();
  tf_.error = 0;
  tf_.status = config_.reset_drdy ? ata::STATUS_GOOD : 0;
  state_ = State::IDLE;
  if (strike(FaultKind::DRQ_STUCK, Phase::RESET)) {
    // DRQ replaces the whole status here, while the same fault in finish() adds DRQ to it.
    tf_.status = ata::DRQ;
    state_ = State::STUCK;
  }
  extra_interrupts(Phase::RESET);
}

void AtapiDrive::software_reset(bool asserted)
{
  // Returning before cancel_step() matters while programming: cancelling would lose
  // programming_done(), and the drive would stay busy for good.
  if (state_ == State::PROGRAMMING || state_ == State::STUCK) return;
  cancel_step();
  ++intrq_epoch_;
  set_intrq(false);
  have_packet_ = false;
  // Asserting holds BSY with no step scheduled; the reset time runs only from the release.
  // Asserting again during that time cancels the pending reset_done().
  if (asserted) {
    state_ = State::BUSY;
    tf_.status = ata::BSY;
  } else {
    after(config_.reset_time, [this] { reset_done(); });
  }
}

// ---------------------------------------------------------------- packet protocol

void AtapiDrive::begin_packet()
{
  // Counted before the first strike, so a recorded fault carries the number of its own PACKET
  // command, starting at 1.
  ++packet_commands_;
  packet_strikes_.clear();
  // The drive stays idle with its old status and no interrupt, as if the opcode had not been
  // noticed.
  if (strike(FaultKind::NO_PACKET_ANSWER, Phase::PACKET)) return;
  if (tf_.features & 0x01) {  // DMA is not offered
    tf_.count = ata::REASON_STATUS;
    ata_abort();
    return;
  }
  // Saved now, because the block steps overwrite both registers with the size of each block. High
  // 0x08 and low 0x00 give 2048.
  limit_ = static_cast<uint16_t>(tf_.byte_high << 8 | tf_.byte_low);
  state_ = State::BUSY;
  tf_.status = ata::STATUS_BUSY;
  if (strike(FaultKind::BSY_STUCK, Phase::PACKET)) {
    state_ = State::STUCK;
    return;
  }
  after(config_.ready_time, [this] { request_packet(); });
}

void AtapiDrive::request_packet()
{
  state_ = State::PACKET_WANTED;
  packet_bytes_ = 0;
  tf_.count = ata::REASON_PACKET;
  if (const Fault *f = strike(FaultKind::WRONG_REASON, Phase::PACKET)) tf_.count = static_cast<uint8_t>(f->value);
  tf_.status = ata::STATUS_READY_DATA;
  // A drive without the packet interrupt does not ask for NO_IRQ, so such a fault is not used up
  // here.
  if (config_.packet_irq && !strike(FaultKind::NO_IRQ, Phase::PACKET)) raise_intrq(config_.packet_intrq_delay);
  extra_interrupts(Phase::PACKET);
}

void AtapiDrive::packet_received()
{
  // Set first: current_bank() and the opcode match in strike() read packet_ only when this is
  // true.
  have_packet_ = true;
  packets_.push_back(hex_bytes(packet_, 12));
  if (current_bank() >= 0)
    for (size_t i : packet_strikes_) faults_struck_[i]["bank"] = current_bank();
  packet_strikes_.clear();
  state_ = State::BUSY;
  tf_.status = ata::STATUS_BUSY;
  if (strike(FaultKind::VANISH, Phase::COMMAND)) {
    vanish();
    return;
  }
  if (strike(FaultKind::BSY_STUCK, Phase::COMMAND)) {
    state_ = State::STUCK;
    return;
  }
  if (const Fault *f = strike(FaultKind::CHECK, Phase::COMMAND)) {
    // The value is the error register as the host will see it, with the sense key in its high
    // half: 0x54 gives key 5. The additional codes are zero.
    uint8_t error = static_cast<uint8_t>(f->value);
    // A page write refused here never reaches cmd_mode_select(), so it is logged with no data and
    // the flash sequence is abandoned on the spot.
    if (current_bank() >= 0) {
      flash_.log(packet_, 0, error >> 4, 0);
      flash_.abandon();
    }
    // Calls finish() and not complete_check(), which would rebuild the error from the key and lose
    // the low four bits.
    after(config_.completion_time, [this, error] {
      sense_key_ = error >> 4;
      asc_ = ascq_ = 0;
      finish(ata::STATUS_CHECK, error);
    });
    return;
  }
  execute();
}

bool AtapiDrive::supported(uint8_t opcode) const
{
  // The refuse list comes before everything else. With page_write off, ordinary MODE SELECT(10)
  // commands are refused too, not just page writes.
  if (std::find(config_.refuse.begin(), config_.refuse.end(), opcode) != config_.refuse.end()) return false;
  if (opcode == ata::MODE_SELECT10 && !config_.page_write) return false;
  return true;
}

void AtapiDrive::execute()
{
  uint8_t opcode = packet_[0];
  // After power-on or a reset the first command other than INQUIRY and
  // REQUEST SENSE is refused with UNIT ATTENTION (power on, reset occurred);
  // REQUEST SENSE reports it.
  if (unit_attention_ && opcode != ata::INQUIRY && opcode != ata::REQUEST_SENSE) {
    // Reported once: the same command sent again is executed, and REQUEST SENSE in between finds
    // the key that complete_check() stored.
    unit_attention_ = false;
    refuse(ata::SENSE_UNIT_ATTENTION, ata::ASC_POWER_ON_RESET);
    return;
  }
  if (supported(opcode))
    for (const CommandRow &row : COMMANDS)
      if (row.opcode == opcode) {
        (this->*row.handler)();
        return;
      }
  refuse(ata::SENSE_ILLEGAL_REQUEST, ata::ASC_INVALID_OPCODE);
}

uint32_t AtapiDrive::block_size(uint32_t remaining)
{
  // This fault passes over both the host's limit and max_block, but not the data that is left.
  if (const Fault *f = strike(FaultKind::OVERSIZE_BLOCK, Phase::DATA)) return std::min(remaining, f->value);
  uint32_t limit = limit_;
  // Both 0 and 0xFFFF count as the largest even size. With a limit of 8, thirty bytes go as 8, 8,
  // 8 and 6; a limit of 9 is rounded down to 8, and a limit of 1 still moves 2, so a transfer
  // cannot stall.
  if (limit == 0 || limit == 0xFFFF) limit = 0xFFFE;
  if (remaining <= limit && remaining <= config_.max_block) return remaining;
  // Only the last block may be odd.
  return std::max<uint32_t>(2, std::min(limit & ~1u, config_.max_block));
}

void AtapiDrive::send_data(std::vector<uint8_t> data, uint32_t allocation)
{
  // Cut to the allocation length first, then lengthened by the fault, so the extra bytes really
  // exceed what the host asked for: 18 bytes with allocation 14 and a fault value of 4 send 18
  // again.
  if (data.size() > allocation) data.resize(allocation);
  if (const Fault *f = strike(FaultKind::EXTRA_DATA, Phase::DATA))
    for (uint32_t i = 0; i < f->value; ++i) data.push_back(static_cast<uint8_t>(0xA5 ^ i));
  xfer_ = std::move(data);
  xfer_pos_ = 0;
  // With nothing to send, for instance an allocation length of zero, the command skips the data
  // phase and ends well.
  if (xfer_.empty()) {
    after(config_.completion_time, [this] { complete_good(); });
    return;
  }
  after(config_.block_time, [this] { present_in_block(); });
}

void AtapiDrive::present_in_block()
{
  // Faults of the DATA phase asked for here are consulted once per block, so their skip counts
  // blocks; EXTRA_DATA is asked once per transfer.
  block_ = block_size(static_cast<uint32_t>(xfer_.size()) - xfer_pos_);
  block_pos_ = 0;
  state_ = State::DATA_IN;
  tf_.byte_low = static_cast<uint8_t>(block_);
  tf_.byte_high = static_cast<uint8_t>(block_ >> 8);
  tf_.count = ata::REASON_DATA_IN;
  if (const Fault *f = strike(FaultKind::WRONG_REASON, Phase::DATA)) tf_.count = static_cast<uint8_t>(f->value);
  tf_.status = ata::STATUS_READY_DATA;
  if (!strike(FaultKind::NO_IRQ, Phase::DATA)) raise_intrq(config_.data_intrq_delay);
  extra_interrupts(Phase::DATA);
}

void AtapiDrive::in_block_done()
{
  bytes_to_host_ += block_;
  // Advances by the block size, not by the bytes clocked: an odd block of 5 takes three words, yet
  // only 5 bytes are done.
  xfer_pos_ += block_;
  state_ = State::BUSY;
  tf_.status = ata::STATUS_BUSY;
  if (xfer_pos_ < xfer_.size())
    after(config_.block_time, [this] { present_in_block(); });
  else
    after(config_.completion_time, [this] { complete_good(); });
}

// Collects length bytes from the host in xfer_, then calls done. A fault may lengthen the
// transfer, so handlers must go by xfer_.size() and not by the length in the packet.
void AtapiDrive::receive_data(uint32_t length, Handler done)
{
  if (const Fault *f = strike(FaultKind::EXTRA_DATA, Phase::DATA)) length += f->value;
  xfer_.assign(length, 0);
  xfer_pos_ = 0;
  out_done_ = done;
  // No data phase: the handler runs inside this call and finds xfer_ empty.
  if (length == 0) {
    (this->*done)();
    return;
  }
  after(config_.block_time, [this] { request_out_block(); });
}

void AtapiDrive::request_out_block()
{
  // Mirror of present_in_block(); the reason register is what tells the host that it must write.
  block_ = block_size(static_cast<uint32_t>(xfer_.size()) - xfer_pos_);
  block_pos_ = 0;
  state_ = State::DATA_OUT;
  tf_.byte_low = static_cast<uint8_t>(block_);
  tf_.byte_high = static_cast<uint8_t>(block_ >> 8);
  tf_.count = ata::REASON_DATA_OUT;
  if (const Fault *f = strike(FaultKind::WRONG_REASON, Phase::DATA)) tf_.count = static_cast<uint8_t>(f->value);
  tf_.status = ata::STATUS_READY_DATA;
  if (!strike(FaultKind::NO_IRQ, Phase::DATA)) raise_intrq(config_.data_intrq_delay);
  extra_interrupts(Phase::DATA);
}

void AtapiDrive::out_block_done()
{
  bytes_from_host_ += block_;
  xfer_pos_ += block_;
  // Set before the handler runs, since page_write_done() may replace BUSY with PROGRAMMING.
  state_ = State::BUSY;
  tf_.status = ata::STATUS_BUSY;
  if (xfer_pos_ < xfer_.size())
    after(config_.block_time, [this] { request_out_block(); });
  else
    (this->*out_done_)();
}

uint16_t AtapiDrive::read_data()
{
  if (state_ == State::DATA_IN || state_ == State::ATA_DATA_IN) {
    // The bytes must be fetched before the end of the block is handled, because in_block_done()
    // moves xfer_pos_.
    uint32_t at = xfer_pos_ + block_pos_;
    // Past the end of an odd block the last word carries a pad byte.
    uint8_t lo = block_pos_ < block_ ? xfer_[at] : 0;
    uint8_t hi = block_pos_ + 1 < block_ ? xfer_[at + 1] : 0;
    block_pos_ += 2;
    if (block_pos_ >= block_) {
      if (state_ == State::DATA_IN) {
        in_block_done();
      } else {
        state_ = State::IDLE;
        tf_.status = ata::STATUS_GOOD;
      }
    }
    return static_cast<uint16_t>(lo | hi << 8);
  }
  return 0;
}

void AtapiDrive::write_data(uint16_t word)
{
  if (state_ == State::PACKET_WANTED) {
    packet_[packet_bytes_++] = static_cast<uint8_t>(word);
    packet_[packet_bytes_++] = static_cast<uint8_t>(word >> 8);
    // The sixth word completes the packet. packet_received() leaves PACKET_WANTED at once, so no
    // further word can run past the array.
    if (packet_bytes_ == 12) packet_received();
    return;
  }
  if (state_ != State::DATA_OUT) return;
  uint32_t at = xfer_pos_ + block_pos_;
  // In an odd block the high byte of the last word is dropped, which keeps the write inside xfer_.
  if (block_pos_ < block_) xfer_[at] = static_cast<uint8_t>(word);
  if (block_pos_ + 1 < block_) xfer_[at + 1] = static_cast<uint8_t>(word >> 8);
  block_pos_ += 2;
  if (block_pos_ >= block_) out_block_done();
}

void AtapiDrive::refuse(uint8_t key, uint8_t asc, uint8_t ascq)
{
  // The sense data changes only when the delay is over, together with the status.
  after(config_.completion_time, [this, key, asc, ascq] { complete_check(key, asc, ascq); });
}

void AtapiDrive::complete_check(uint8_t key, uint8_t asc, uint8_t ascq)
{
  sense_key_ = key;
  asc_ = asc;
  ascq_ = ascq;
  // The key goes in the high half of the error register: key 5 gives 0x50.
  finish(ata::STATUS_CHECK, static_cast<uint8_t>(key << 4));
}

void AtapiDrive::finish(uint8_t status, uint8_t error)
{
  // A good ending clears the sense data; INQUIRY and REQUEST SENSE leave it.
  if (status == ata::STATUS_GOOD && have_packet_ && packet_[0] != ata::REQUEST_SENSE && packet_[0] != ata::INQUIRY)
    sense_key_ = asc_ = ascq_ = 0;
  // Strikes after the command has done its work: a tray stays moved, for example, though the host
  // is told of an error.
  if (const Fault *f = strike(FaultKind::CHECK, Phase::COMPLETION)) {
    status = ata::STATUS_CHECK;
    error = static_cast<uint8_t>(f->value);
    sense_key_ = error >> 4;
    asc_ = ascq_ = 0;
    if (current_bank() >= 0) flash_.refused_at_completion(error);
  }
  // Returns before the error and reason registers are written and without an interrupt, though the
  // sense data may have changed already.
  if (strike(FaultKind::BSY_STUCK, Phase::COMPLETION)) {
    state_ = State::STUCK;
    tf_.status = ata::STATUS_BUSY;
    return;
  }
  tf_.error = error;
  tf_.status = status;
  tf_.count = ata::REASON_STATUS;
  if (const Fault *f = strike(FaultKind::WRONG_REASON, Phase::COMPLETION)) tf_.count = static_cast<uint8_t>(f->value);
  // Must come before the DRQ_STUCK check, which overrides it; a good status of 0x50 then reads
  // 0x58.
  state_ = State::IDLE;
  if (strike(FaultKind::DRQ_STUCK, Phase::COMPLETION)) {
    tf_.status |= ata::DRQ;
    state_ = State::STUCK;
  }
  if (!strike(FaultKind::NO_IRQ, Phase::COMPLETION)) raise_intrq(config_.completion_intrq_delay);
  extra_interrupts(Phase::COMPLETION);
}

// ---------------------------------------------------------------- commands

void AtapiDrive::cmd_test_unit_ready()
{
  // The tray is tested first, so an open tray is reported as such even when a medium is
  // configured; the qualifier tells the two cases apart.
  if (tray_open_)
    refuse(ata::SENSE_NOT_READY, ata::ASC_MEDIUM_NOT_PRESENT, 0x02);
  else if (!config_.medium)
    refuse(ata::SENSE_NOT_READY, ata::ASC_MEDIUM_NOT_PRESENT, 0x01);
  else
    after(config_.completion_time, [this] { complete_good(); });
}

void AtapiDrive::cmd_request_sense()
{
  // A waiting UNIT ATTENTION replaces older sense data, and reading it here uses it up, so the
  // next command is not refused for it.
  if (unit_attention_) {
    unit_attention_ = false;
    sense_key_ = ata::SENSE_UNIT_ATTENTION;
    asc_ = ata::ASC_POWER_ON_RESET;
    ascq_ = 0;
  }
  std::vector<uint8_t> s(18, 0);
  s[0] = 0x70;  // current error, fixed format
  s[2] = sense_key_;
  s[7] = 10;  // additional sense length
  s[12] = asc_;
  s[13] = ascq_;
  // Cleared only after being copied into the reply. It has to happen here, as finish() leaves
  // sense data alone for this command.
  sense_key_ = asc_ = ascq_ = 0;
  send_data(std::move(s), packet_[4]);
}

void AtapiDrive::cmd_inquiry()
{
  if (packet_[1] & 0x01) {  // vital product data pages are not offered
    refuse(ata::SENSE_ILLEGAL_REQUEST, ata::ASC_INVALID_FIELD_IN_CDB);
    return;
  }
  // Nothing is padded here: the fields fall into their places only if the configured strings
  // already have their full width.
  std::string id = model() + flash_.revision().substr(0, 4) + config_.inquiry_tail;
  // Large enough for the whole identity even when the configured length is shorter, so the copy
  // below stays in bounds; the resize afterwards cuts it to that length.
  std::vector<uint8_t> d(std::max<size_t>(config_.inquiry_length, 8 + id.size()), 0);
  d[0] = 0x05;  // CD/DVD device
  d[1] = 0x80;  // removable medium
  d[2] = 0x00;
  d[3] = static_cast<uint8_t>(config_.inquiry_format);  // by default ATAPI version 3, response data format 2
  // Counts the bytes after this one: a length of 36 gives 31, and anything below 5 gives 0.
  d[4] = static_cast<uint8_t>(std::max(config_.inquiry_length - 5, 0));
  std::copy(id.begin(), id.end(), d.begin() + 8);
  d.resize(config_.inquiry_length);
  send_data(std::move(d), packet_[4]);
}

void AtapiDrive::cmd_start_stop_unit()
{
  bool load_eject = packet_[4] & 0x02;
  bool start = packet_[4] & 0x01;
  // 0x02 opens the tray and 0x03 closes it; without the load/eject bit it stays as it is. The
  // change takes effect at once, ahead of the completion.
  if (load_eject) tray_open_ = !start;
  after(config_.completion_time, [this] { complete_good(); });
}

void AtapiDrive::cmd_mode_sense()
{
  // Byte 2 holds both fields: 0x6A is page control 1 (changeable values) and page 0x2A.
  uint8_t page_control = packet_[2] >> 6;
  uint8_t page = packet_[2] & 0x3F;
  uint32_t allocation = static_cast<uint32_t>(packet_[7] << 8 | packet_[8]);
  if (page_control == 3) {
    refuse(ata::SENSE_ILLEGAL_REQUEST, ata::ASC_SAVING_NOT_SUPPORTED);
    return;
  }
  if ((page_control == 2 && !config_.mode_sense_defaults) || (page != 0x2A && page != 0x3F)) {
    refuse(ata::SENSE_ILLEGAL_REQUEST, ata::ASC_INVALID_FIELD_IN_CDB);
    return;
  }
  // A configured reply stands for current and default values only; a request for the changeable
  // ones still gets the mask built below.
  if (!config_.capabilities_reply.empty() && page_control != 1) {
    send_data(config_.capabilities_reply, allocation);
    return;
  }
  bool dvd = config_.type == DeviceType::DVD;
  // An 8-byte header and one page of 22 bytes, whose length byte 0x14 counts the 20 after it. The
  // header's own length leaves out its two bytes: 28.
  std::vector<uint8_t> d(8 + 22, 0);
  put16(d, 0, static_cast<uint32_t>(d.size() - 2));
  d[2] = tray_open_ ? 0x71 : config_.medium ? 0x01 : 0x70;  // medium type
  d[8] = 0x2A;
  d[9] = 0x14;
  if (page_control != 1) {                                         // changeable values: none
    d[10] = static_cast<uint8_t>(0x07 | (dvd ? 0x08 : 0));         // reads CD-R, CD-RW, method 2 (DVD-ROM)
    d[11] = static_cast<uint8_t>(config_.write_speed ? 0x03 : 0);  // writes CD-R, CD-RW
    d[12] = 0x71;                                                  // audio play, mode 2 form 1 and 2, multisession
    d[13] = 0x03;                                                  // CD-DA commands, accurate stream
    d[14] = 0x29;                                                  // tray, eject, lock
    d[15] = 0x03;                                                  // separate volume and mute
    // Speeds are stored as multiples and reported in kB/s: 24 becomes 4224.
    uint32_t read = static_cast<uint32_t>(config_.read_speed) * 176;
    uint32_t write = static_cast<uint32_t>(config_.write_speed) * 176;
    put16(d, 16, read);
    put16(d, 18, 256);               // volume levels
    put16(d, 20, dvd ? 512 : 2048);  // buffer, kB
    put16(d, 22, read);
    put16(d, 26, write);
    put16(d, 28, write);
  }
  send_data(std::move(d), allocation);
}

void AtapiDrive::cmd_mode_select()
{
  uint32_t length = static_cast<uint32_t>(packet_[7] << 8 | packet_[8]);
  if (current_bank() < 0) {
    receive_data(length, &AtapiDrive::mode_select_done);
    return;
  }
  // The firmware page write: the packet's own fields first.
  if (config_.type != DeviceType::CDRW) {
    refuse(ata::SENSE_ILLEGAL_REQUEST, ata::ASC_INVALID_FIELD_IN_CDB);
    return;
  }
  // A bad packet is refused before any data is asked for, so the host sees the completion where it
  // expected DRQ. It is logged with a length of 0.
  if (uint8_t asc = flash_.check_packet(packet_)) {
    flash_.log(packet_, 0, ata::SENSE_NOT_READY, asc);
    flash_.abandon();
    refuse(ata::SENSE_NOT_READY, asc);
    return;
  }
  receive_data(length, &AtapiDrive::page_write_done);
}

void AtapiDrive::mode_select_done()
{
  // Nothing on the capabilities page can be changed.
  if (xfer_.empty())
    after(config_.completion_time, [this] { complete_good(); });
  else
    refuse(ata::SENSE_ILLEGAL_REQUEST, ata::ASC_INVALID_FIELD_IN_LIST);
}

void AtapiDrive::page_write_done()
{
  // The verdict on the data comes only after all of it has been taken; the log gets the number of
  // bytes that really arrived.
  uint8_t asc = flash_.take_bank(packet_, xfer_.data(), xfer_.size());
  flash_.log(packet_, static_cast<uint32_t>(xfer_.size()), asc ? ata::SENSE_NOT_READY : 0, asc);
  if (asc) {
    refuse(ata::SENSE_NOT_READY, asc);
    return;
  }
  if (packet_[6] != ata::FINAL_BANK) {
    after(config_.completion_time, [this] { complete_good(); });
    return;
  }
  // Programming: BSY and deaf, no interrupt until it is done.
  state_ = State::PROGRAMMING;
  tf_.status = ata::STATUS_BUSY;
  // No other step can replace this one, since command() and software_reset() return early while
  // programming.
  after(config_.flash_time, [this] { programming_done(); });
}

void AtapiDrive::programming_done()
{
  state_ = State::BUSY;
  if (strike(FaultKind::FLASH_FAULT, Phase::PROGRAMMING)) {
    flash_.program_failed();
    // Completes directly; refuse() would add completion_time on top of the flash time already
    // spent.
    complete_check(ata::SENSE_MEDIUM_ERROR, ata::ASC_WRITE_ERROR);
    return;
  }
  // The flash is updated before the host hears of success. The identity replies ask flash_ for the
  // revision each time, so no copy here needs refreshing.
  flash_.program();
  complete_good();
}

// ---------------------------------------------------------------- report

nlohmann::json AtapiDrive::report() const
{
  nlohmann::json r = IdeDevice::report();
  r["model"] = model();
  r["revision"] = flash_.revision();
  r["packets"] = packets_;
  r["bytes_to_host"] = bytes_to_host_;
  r["bytes_from_host"] = bytes_from_host_;
  r["faults_struck"] = faults_struck_;
  if (config_.type == DeviceType::CDRW) {
    nlohmann::json f = flash_.report();
    // Moved up to the drive's own level, so the flash section does not repeat the list.
    r["page_writes"] = f["page_writes"];
    f.erase("page_writes");
    // Still programming when the machine stopped: the old content stands.
    if (state_ == State::PROGRAMMING) f["state"] = "programming unfinished";
    r["flash"] = f;
  }
  return r;
}

// An empty string means no problem; the channel joins the others into its own message.
std::string AtapiDrive::at_exit() { return flash_.save_error(); }

}  // namespace sim::ide
