/*
 * Plays a packet device on the simulated board from a list of steps. Writing the PACKET command
 * starts the script; enter() loads a step's registers after its delay, the host's data words or
 * status reads count towards its end, and end_step() schedules the next, with BSY shown in
 * between. A `step` equal to steps.size() means none is in progress, which is why it is
 * range-checked before steps is indexed. Scheduled callbacks hold `this`, so the drive must
 * outlive them.
 */
#include "tests/kit/scripted_drive.h"

#include <algorithm>

namespace kit {

namespace {

constexpr uint8_t STATUS_BSY = 0x80;
constexpr uint8_t STATUS_DRQ = 0x08;
constexpr uint8_t CMD_PACKET = 0xA0;
// An offset from the base port: 0x1F0 + 0x206 = 0x3F6.
constexpr uint16_t ALT_STATUS = 0x206;

}  // namespace

Step packet_request(bool irq)
{
  Step s;
  s.status = 0x58;
  s.reason = 0x01;
  s.irq = irq;
  // Six words make the 12-byte packet. The `packet` mark keeps them out of the data byte totals.
  s.words = 6;
  s.packet = true;
  return s;
}

Step data_in_block(const std::vector<uint8_t> &bytes)
{
  Step s;
  s.status = 0x58;
  s.reason = 0x02;
  s.count = (uint16_t)bytes.size();
  // An odd size rounds up: 5 bytes give a count of 5 and 3 words, the last with a zero high byte.
  // The count has 16 bits, so a block must stay below 65536 bytes.
  s.words = (uint32_t)((bytes.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint16_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    s.data.push_back((uint16_t)(bytes[i] | hi << 8));
  }
  return s;
}

Step data_out_block(uint16_t size)
{
  Step s;
  s.status = 0x58;
  s.reason = 0x00;
  s.count = size;
  s.words = (size + 1u) / 2u;
  return s;
}

Step completion(uint8_t status, uint8_t reason)
{
  Step s;
  s.status = status;
  s.reason = reason;
  s.words = 0;
  return s;
}

ScriptedDrive::ScriptedDrive(sim::Board &board, uint16_t base, int irq) : board_(board), base_(base), irq_(irq)
{
  board_.map_ports(base, (uint16_t)(base + 7), this);
  board_.map_ports((uint16_t)(base + ALT_STATUS), (uint16_t)(base + ALT_STATUS), this);
  board_.set_irq_line(irq_, false);
}

// What the status register shows, without the effects of reading it.
uint8_t ScriptedDrive::status() const
{
  // With `idle_reads` at 2, two status reads show `idle_status` and the third shows 0x50; 0xFFFF
  // keeps `idle_status` until a command starts.
  if (!started_) return idle_reads != 0xFFFF && idle_reads_seen_ >= idle_reads ? 0x50 : idle_status;
  return busy_ ? STATUS_BSY : status_;
}

uint8_t ScriptedDrive::in8(uint16_t port)
{
  // The alternate status leaves the interrupt pending.
  if (port == base_ + ALT_STATUS) return status();
  int reg = port - base_;
  // A busy device answers its other registers with the status, and such a read has the side
  // effects of a status read as well.
  if (busy_hides_registers && (status() & STATUS_BSY) && reg != 0) reg = 7;
  switch (reg) {
    case 1: return error;
    case 2:
      reason_reads++;
      // With a limit of 3, the fourth reason read without a data word in between gives up.
      if (give_up_after_reason_reads > 0 && started_ && !gave_up &&
          ++reads_without_data_ > give_up_after_reason_reads) {
        // It keeps being asked without a word moving: it ends the command.
        gave_up = true;
        status_ &= (uint8_t)~STATUS_DRQ;
        step = (int)steps.size();
      }
      return reason_;
    case 4:
      // Reading either count byte latches that half of the block size and restarts the word count
      // that word_bytes() uses.
      block_ = (uint16_t)((block_ & 0xFF00) | (count_ & 0xFF));
      block_words_ = 0;
      return (uint8_t)count_;
    case 5:
      block_ = (uint16_t)((block_ & 0x00FF) | (count_ & 0xFF00));
      block_words_ = 0;
      return (uint8_t)(count_ >> 8);
    case 7: {
      if (!started_) {
        const uint8_t shown = status();
        if (idle_reads != 0xFFFF && idle_reads_seen_ < idle_reads) idle_reads_seen_++;
        if (status_read_acks) board_.set_irq_line(irq_, false);
        return shown;
      }
      // With `words` at 2, the third status read ends the step, and that same read already returns
      // the state after it.
      if (!busy_ && step >= 0 && (size_t)step < steps.size() && steps[step].end == Step::End::STATUS_READS &&
          ++in_step_ > steps[step].words)
        end_step();
      // Reading the status acknowledges the device's interrupt.
      if (status_read_acks) board_.set_irq_line(irq_, false);
      return status();
    }
    default: return 0x00;
  }
}

void ScriptedDrive::out8(uint16_t port, uint8_t value)
{
  if (port == base_ + ALT_STATUS) return;  // device control
  if (port - base_ != 7 || value != CMD_PACKET || steps.empty()) return;
  started_ = true;
  busy_ = true;  // until the first step
  step = (int)steps.size();
  // Pulses start one period after the command: a period of 10 puts them at 10, 20, 30 and so on.
  for (uint16_t i = 0; i < storm_pulses; i++) edge_at(board_.now() + storm_period * (i + 1));
  board_.schedule(board_.now() + steps[0].delay, [this] { enter(0); });
}

bool ScriptedDrive::data_moves() const { return !data_needs_drq || (started_ && !busy_ && (status_ & STATUS_DRQ)); }

// Bytes the next data word carries within the block the host last read.
uint32_t ScriptedDrive::word_bytes()
{
  const uint32_t word = ++block_words_;
  // Only the last word of an odd block carries one byte: for 5 bytes, words 1 and 2 carry two and
  // word 3 carries one. An even block never matches.
  return 2 * word == block_ + 1u ? 1 : 2;
}

uint16_t ScriptedDrive::in16(uint16_t port)
{
  if (port != base_) return 0xFFFF;
  if (!data_moves()) return 0;
  // Reads beyond the step's data give 0xFFFF but still count as words.
  uint16_t word = 0xFFFF;
  const bool in_step = step >= 0 && (size_t)step < steps.size();
  if (in_step && next_word_ < steps[step].data.size()) word = steps[step].data[next_word_++];
  if (!(in_step && steps[step].packet)) {
    bytes_in += word_bytes();
    reads_without_data_ = 0;
  }
  data_reads++;
  // This comes last because it may end the step, and the checks above need the step the word
  // belongs to.
  data_access();
  return word;
}

void ScriptedDrive::out16(uint16_t port, uint16_t value)
{
  if (port != base_ || !data_moves()) return;
  // Packet words are recorded here too, though `bytes_out` leaves them out.
  written.push_back(value);
  if (!(step >= 0 && (size_t)step < steps.size() && steps[step].packet)) {
    bytes_out += word_bytes();
    reads_without_data_ = 0;
  }
  data_access();
}

void ScriptedDrive::enter(size_t index)
{
  step = (int)index;
  entered++;
  busy_ = false;
  const Step &s = steps[index];
  status_ = s.status;
  reason_ = s.reason;
  count_ = s.count;
  // A negative value leaves the error register as it was.
  if (s.error >= 0) error = (uint8_t)s.error;
  in_step_ = 0;
  next_word_ = 0;
  if (s.irq) {
    edges++;
    // Dropping the line first makes a fresh edge even when the last interrupt was not
    // acknowledged.
    board_.set_irq_line(irq_, false);
    board_.set_irq_line(irq_, true);
  }
  if (s.spurious > 0) edge_at(board_.now() + s.spurious);
}

void ScriptedDrive::data_access()
{
  if (step < 0 || (size_t)step >= steps.size()) return;
  const Step &s = steps[step];
  if (s.end == Step::End::STATUS_READS) return;
  // A count of 5 needs 3 words, and a count of 0 still needs one.
  const uint32_t words = s.end == Step::End::COUNT_WORDS ? std::max(1u, (s.count + 1u) / 2u) : s.words;
  // A word total of zero means data accesses never end the step.
  if (words == 0 || ++in_step_ < words) return;
  end_step();
}

// The step in progress is over: busy until the next one, or, after the
// last, BSY for good or DRQ clear with the last step's registers.
void ScriptedDrive::end_step()
{
  // Taken first, because the next line overwrites `step`.
  const size_t next = (size_t)step + 1;
  step = (int)steps.size();
  in_step_ = 0;
  if (next >= steps.size() && drq_clear_after_last) {
    status_ &= (uint8_t)~STATUS_DRQ;
    return;
  }
  busy_ = true;
  if (next < steps.size()) board_.schedule(board_.now() + steps[next].delay, [this, next] { enter(next); });
}

void ScriptedDrive::edge_at(sim::Nanos at)
{
  // Counted when scheduled, so `edges` can be ahead of the pulses that have reached the line.
  edges++;
  board_.schedule(at, [this] {
    board_.set_irq_line(irq_, false);
    board_.set_irq_line(irq_, true);
  });
}

}  // namespace kit
