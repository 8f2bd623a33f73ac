// The firmware page write: a vendor use of MODE SELECT(10) whose otherwise
// reserved bytes carry the maker signature, the bank number and the running
// checksum, followed by one 40,960-byte data-out phase from receive_mem.
#include "commands/commands.h"

#include "ide/ide.h"
#include "platform/platform.h"

namespace {

// The bank number and the checksum ride in MODE SELECT(10)'s reserved bytes
// around its parameter list length.
constexpr int PAGE_BANK = 6;
constexpr int PAGE_SUM_HI = 9;
constexpr int PAGE_SUM_LO = 10;

constexpr uint32_t PAGE_SIZE = 0xA000;  // every bank, the last one included

}  // namespace

uint8_t UPGRADE_PAGE[12] = {0x55, 0x00, 0x2B, 'Q', 'E', 'V', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum)
{
  UPGRADE_PAGE[PAGE_BANK] = bank_no;
  UPGRADE_PAGE[MODE_SELECT_LEN_HI] = (uint8_t)(PAGE_SIZE >> 8);
  UPGRADE_PAGE[MODE_SELECT_LEN_LO] = (uint8_t)PAGE_SIZE;
  UPGRADE_PAGE[PAGE_SUM_HI] = (uint8_t)(checksum >> 8);
  UPGRADE_PAGE[PAGE_SUM_LO] = (uint8_t)checksum;
  memcpy(com, UPGRADE_PAGE, sizeof UPGRADE_PAGE);

  cur_io_type = IO_DATA_OUT;
  byte_count_save = PAGE_SIZE;
  return send_atapi_cmd() == 1 ? 1 : 0;
}
