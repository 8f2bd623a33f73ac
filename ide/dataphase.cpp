// Running a command end to end: packet delivery, the PIO data phase in the
// command's direction, block by block as the drive asks, and the completion
// check.
//
// Data words carry the byte at the lower buffer address in their low half.
// Both directions keep their buffer position inside receive_mem: a drive
// that offers or asks for more than the buffer (or, sending, more than is
// left to send, or nothing) ends the command as a failure before that block
// moves.
#include "ide/ide.h"

#include "console/console.h"
#include "ide/ide_local.h"
#include "platform/platform.h"

using namespace ide_local;

namespace {

// The spinner turns on every try while the remaining count is a multiple of
// this, that is while a page write waits for its completion.
constexpr uint32_t SPIN_EVERY = 500;

// Size of the block the drive offers or asks for: high byte read first.
uint16_t block_size()
{
  uint8_t hi = plat::inportb(ide_byte_cnt_hi);
  uint8_t lo = plat::inportb(ide_byte_cnt);
  return (uint16_t)(hi * 256 + lo);
}

// Waits for the interrupt before a data-out block or the completion: a single
// try before the first block, up to DATA_OUT_TRIES afterwards.  When those
// are spent and the drive still shows BSY it is still at work (after the
// whole page, programming its flash): the tries go on, the spinner with
// them, up to the hard limit.  0 when the first block's interrupt did not
// come; 1 otherwise, also when every try went unanswered.
int wait_for_data_out_request(uint32_t remaining)
{
  float started = seconds_now();
  float busy_limit = remaining == 0 ? FLASH_HARD_LIMIT : BUSY_HARD_LIMIT;
  for (uint32_t attempt = 1;; attempt++) {
    if (remaining % SPIN_EVERY == 0) ShowStatics(0);
    if (wait_for_int(DATA_OUT_TIME_OUT)) return 1;
    int first_block = remaining == byte_count_save;
    if (!first_block && attempt < DATA_OUT_TRIES) continue;
    if (busy_past(started, busy_limit)) continue;
    return first_block ? 0 : 1;
  }
}

}  // namespace

uint8_t receive_mem[RECEIVE_MEM_SIZE];
uint32_t byte_count_save;
uint16_t cur_io_type;
uint8_t errorcode;

int16_t send_atapi_cmd()
{
  if (!comen()) return 0;

  switch (cur_io_type) {
    case IO_NONE:
      if (!wait_for_answer(COMMAND_TIME_OUT)) return 0;
      return GetStatus() ? 1 : 0;
    case IO_DATA_IN: return GetTransferData() ? 1 : 0;
    case IO_DATA_OUT: return SendDataToDrive() ? 1 : 0;
    default: plat::printf("Error in Configure !!\n"); return 0;
  }
}

uint8_t GetTransferData()
{
  uint16_t received = 0;  // the tally, as the drive reported its blocks
  uint32_t pos = 0;       // where the next byte goes in receive_mem

  for (;;) {
    if (!wait_for_answer(COMMAND_TIME_OUT)) return 0;

    if (!(plat::inportb(ide_status) & STATUS_DRQ)) {
      // No more data: the phase is over.
      if (received < byte_count_save) byte_count_save = received;
      return GetStatus() ? 1 : 0;
    }

    if (plat::inportb(int_reason_reg) != REASON_DATA_TO_HOST) return 0;
    if (plat::inportb(ide_status) & STATUS_CHECK) return 0;

    uint16_t size = block_size();
    if (pos + size > RECEIVE_MEM_SIZE) return 0;

    // The last byte of an odd block travels in one more word, whose high
    // half carries nothing; the drive waits for that word to be read.
    uint16_t words = (uint16_t)((size + 1u) / 2);
    uint32_t end = pos + size;
    for (uint16_t w = 0; w < words; w++) {
      uint16_t data = plat::inport(ide_data_reg);
      receive_mem[pos++] = (uint8_t)(data & 0xFF);
      if (pos < end) receive_mem[pos++] = (uint8_t)(data >> 8);
    }
    received = (uint16_t)(received + size);
  }
}

uint8_t SendDataToDrive()
{
  uint32_t remaining = byte_count_save;
  uint32_t pos = 0;  // where the next byte comes from in receive_mem

  for (;;) {
    if (!wait_for_data_out_request(remaining)) return 0;

    if (!(plat::inportb(ide_status) & STATUS_DRQ)) return GetStatus() ? 1 : 0;

    uint8_t reason = plat::inportb(int_reason_reg);
    uint8_t status = plat::inportb(ide_status);
    if (reason != REASON_DATA_TO_DEVICE || (status & STATUS_CHECK)) return 0;

    // A request for no bytes moves nothing, so the drive would ask again for
    // ever: it ends the command like a request for too much.
    uint16_t size = block_size();
    if (size == 0 || size > remaining || pos + size > RECEIVE_MEM_SIZE) return 0;
    remaining -= size;

    // The last byte of an odd block travels in one more word, whose high
    // half is 0; the drive waits for that word.
    uint16_t words = (uint16_t)((size + 1u) / 2);
    uint32_t end = pos + size;
    for (uint16_t w = 0; w < words; w++) {
      uint16_t data = receive_mem[pos];
      if (pos + 1 < end) data = (uint16_t)(data + 256 * receive_mem[pos + 1]);
      plat::outport(ide_data_reg, data);
      pos += 2;
    }
    pos = end;
  }
}

uint8_t GetStatus()
{
  uint8_t status = plat::inportb(ide_status);
  uint8_t reason = plat::inportb(int_reason_reg);
  if (reason == REASON_COMPLETED && !(status & STATUS_CHECK)) return 1;
  errorcode = plat::inportb(ide_error);
  return 0;
}
