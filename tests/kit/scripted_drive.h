// A packet drive whose every answer a test or a fuzz input scripts: one
// channel's task-file ports and its alternate status, the phases of one
// packet command after the PACKET command, and how it behaves around them.
// The IDE transport's tests and the transport fuzz case both drive it.
#ifndef TESTS_KIT_SCRIPTED_DRIVE_H
#define TESTS_KIT_SCRIPTED_DRIVE_H

#include <cstdint>
#include <vector>

#include "platform/sim/machine.h"

namespace kit {

// One phase of the command: what the registers show while it lasts,
// whether it opens with an interrupt, and what ends it.  The PACKET command
// starts the first step; each step that ends starts the next after the
// next one's delay, with BSY shown in between.
struct Step {
  enum class End : uint8_t {
    WORDS,         // after `words` data-register accesses (0: it lasts)
    COUNT_WORDS,   // after the words its byte count makes
    STATUS_READS,  // after `words` reads of the status register
  };
  uint8_t status = 0x58;  // DRDY, DSC, DRQ
  uint8_t reason = 0x01;
  uint16_t count = 0;  // byte count registers
  int error = -1;      // the error register from here on (-1: as it was)
  bool irq = true;
  sim::Nanos delay = 200 * sim::MICRO;  // from the end of the previous step
  End end = End::WORDS;
  uint32_t words = 0;
  sim::Nanos spurious = 0;     // one more interrupt edge this long after it opens (0: none)
  bool packet = false;         // the request for the command packet: its words carry no data
  std::vector<uint16_t> data;  // words for data reads, in order
};

// Steps for common phases.  The packet request comes without an interrupt
// unless asked, as on most drives.
Step packet_request(bool irq = false);
Step data_in_block(const std::vector<uint8_t> &bytes);  // reason 2, (n+1)/2 words
Step data_out_block(uint16_t size);                     // reason 0, (size+1)/2 words
Step completion(uint8_t status = 0x50, uint8_t reason = 0x03);

class ScriptedDrive : public sim::PortDevice {
 public:
  // Maps itself over base..base+7 and base+0x206 of `board`, with its IRQ
  // line low.
  ScriptedDrive(sim::Board &board, uint16_t base, int irq);

  // ---- the script ----------------------------------------------------------
  std::vector<Step> steps;
  uint8_t idle_status = 0x50;    // before the PACKET command: DRDY, DSC
  uint16_t idle_reads = 0xFFFF;  // status reads before it shows 0x50 instead (0xFFFF: never)
  uint8_t error = 0x00;          // the error register
  // An interrupt storm from the PACKET command on: this many edges, one
  // every `storm_period`.
  uint16_t storm_pulses = 0;
  sim::Nanos storm_period = 0;

  // ---- how it behaves ------------------------------------------------------
  bool busy_hides_registers = true;   // while BSY every register reads as the status
  bool status_read_acks = true;       // reading the status drops INTRQ
  bool data_needs_drq = false;        // data words move only with DRQ set and BSY clear
  bool drq_clear_after_last = false;  // after the last step: DRQ clear with its registers (else BSY)
  // After this many reads of the interrupt reason in a row with no data word
  // moved, the drive drops DRQ and ends the command (0: never).
  uint32_t give_up_after_reason_reads = 0;

  // ---- what it saw ---------------------------------------------------------
  std::vector<uint16_t> written;  // words written to the data register
  uint32_t data_reads = 0;        // words read from the data register
  // Bytes of data the words carried in each direction (packet words aside):
  // two a word but for the last word of an odd block, the block being the
  // byte count the host last read.
  uint32_t bytes_in = 0;
  uint32_t bytes_out = 0;
  uint32_t edges = 0;         // interrupt edges raised
  uint32_t reason_reads = 0;  // reads of the interrupt reason
  bool gave_up = false;       // it ended the command after give_up_after_reason_reads
  int step = -1;              // step in progress; -1 before, steps.size() between steps
  size_t entered = 0;         // steps entered so far

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint16_t in16(uint16_t port) override;
  void out16(uint16_t port, uint16_t value) override;

 private:
  uint8_t status() const;
  void enter(size_t index);
  void end_step();
  void data_access();
  bool data_moves() const;
  uint32_t word_bytes();
  void edge_at(sim::Nanos at);

  sim::Board &board_;
  uint16_t base_;
  int irq_;
  uint8_t status_ = 0;
  uint8_t reason_ = 0;
  uint16_t count_ = 0;
  bool busy_ = false;
  bool started_ = false;
  uint16_t idle_reads_seen_ = 0;
  uint32_t in_step_ = 0;
  size_t next_word_ = 0;
  uint16_t block_ = 0;        // the byte count as the host last read it
  uint32_t block_words_ = 0;  // data words moved since
  uint32_t reads_without_data_ = 0;
};

}  // namespace kit

#endif
