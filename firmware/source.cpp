// The firmware source's shared values, the trailer fields and the image
// checksum.
#include "firmware/firmware.h"

int rfd;
uint32_t filesize;
uint32_t memsize;

uint8_t CHKSUM[CHKSUM_DIGITS + 1];
uint8_t AGID[AGID_CHARS + 1];

uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum)
{
  for (uint16_t i = 0; i < totalsize; i++) checksum = (uint16_t)(checksum + mem[i]);
  return checksum;
}
