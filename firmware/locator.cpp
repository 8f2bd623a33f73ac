// The bank locator: finds the seven bank headers of the payload by reading
// the program's own executable from the start in 40,960-byte chunks.
#include "firmware/firmware.h"

#include "ide/ide.h"
#include "platform/platform.h"

namespace {

static_assert(CHUNK_SIZE <= RECEIVE_MEM_SIZE, "a chunk is read into receive_mem whole");

// The bank header text.  The 19th byte is not the zero that follows the text
// in a real header: this copy, which the program compares with, must never
// itself look like a header when the executable is scanned.
const uint8_t header_text[HEADER_TEXT_LEN + 1] = {
    'Q', 'E', 'V', ' ', 'C', 'D', '-', 'R', 'O', 'M', ' ', 'U', 'P', 'G', 'R', 'A', 'D', 'E', 0xFF,
};

// 1 when the 19 bytes at p are a header's: the text, then a zero byte.
int is_header(const uint8_t *p)
{
  for (uint32_t i = 0; i < HEADER_TEXT_LEN; i++)
    if (p[i] != header_text[i]) return 0;
  return p[HEADER_TEXT_LEN] == 0;
}

}  // namespace

uint32_t data_address[BANK_COUNT];
uint32_t AGID_ptr;
uint32_t location;
uint32_t totalbytesread;
uint16_t total_bank_no;

void FindEntryPoint()
{
  for (uint16_t k = 0; k < BANK_COUNT; k++) data_address[k] = 0;
  location = 0;
  totalbytesread = 0;
  total_bank_no = 0;

  do {
    int got = plat::read(rfd, receive_mem, CHUNK_SIZE);
    if (got <= 0) {
      plat::printf("Read file error\n");
      restore_all_irq();
      plat::exit(255);
    }

    // Only whole patterns within the bytes this read delivered; one header
    // per chunk at most.
    uint32_t delivered = (uint32_t)got;
    for (uint32_t p = 0; p + HEADER_PATTERN_LEN <= delivered; p++) {
      if (receive_mem[p] != header_text[0] || !is_header(receive_mem + p)) continue;
      if (total_bank_no == 0) AGID_ptr = location + p - TRAILER_SIZE;
      data_address[total_bank_no] = location + p + HEADER_SIZE;
      total_bank_no++;
      break;
    }

    location += CHUNK_SIZE;
    totalbytesread += CHUNK_SIZE;
  } while (totalbytesread < filesize && total_bank_no < BANK_COUNT);
}
