// Drive discovery: reset every IDE position, look for the ATAPI signature
// the reset leaves in the byte-count registers, and identify each packet
// device that shows it with INQUIRY.
//
// The console shows one line per channel, "Check IDE #n" with a spinner that
// turns on every failed signature poll and is closed by " ok.".
#include "commands/commands.h"

#include "console/console.h"
#include "ide/ide.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t ATAPI_DEVICE_RESET = 0x08;
// What a packet device leaves in byte count high/low after DEVICE RESET.
constexpr uint8_t ATAPI_SIG_HI = 0xEB;
constexpr uint8_t ATAPI_SIG_LO = 0x14;
constexpr int SIGNATURE_POLLS = 30;
constexpr unsigned POLL_DELAY_MS = 100;

// INQUIRY data: vendor and product identification, then the revision.
constexpr int INQ_MODEL = 8;
constexpr int INQ_MODEL_LEN = 24;
constexpr int INQ_REVISION = 32;
// The revision is preset to end in a blank, in case the reply is too short
// to reach that far.
constexpr int INQ_REVISION_PAD = 36;
constexpr int REVISION_PAD = 4;

// Polls the current position for the signature; turns the spinner after
// every failed poll.  1 when the signature showed.
int wait_for_signature()
{
  for (int poll = 0; poll < SIGNATURE_POLLS; poll++) {
    // The low byte is read only when the high byte matches.
    if (plat::inportb(ide_byte_cnt_hi) == ATAPI_SIG_HI && plat::inportb(ide_byte_cnt) == ATAPI_SIG_LO) return 1;
    plat::delay(POLL_DELAY_MS);
    ShowStatics(0);
  }
  return 0;
}

}  // namespace

Drives found_drive[4];

uint16_t find_drives()
{
  uint16_t count = 0;

  for (int p = 0; p < 4; p++) {
    if (p % 2 == 0) {
      // A new channel: close the previous channel's line, open this one's.
      if (p > 1) {
        plat::gotoxy(xpos, ypos);
        plat::printf(" ok.");
      }
      plat::printf("\nCheck IDE #%d", p / 2 + 1);
      ShowStatics(1);
    }

    select_position((uint8_t)p);
    open_channel();
    plat::outportb(ide_drv_sel, drive_sel);
    plat::outportb(ide_status, ATAPI_DEVICE_RESET);

    if (!wait_for_signature()) continue;  // empty position, or no packet device

    trap_irq();

    Drives *drive = &found_drive[count];
    receive_mem[INQ_REVISION_PAD] = ' ';
    drive->firmware_version[REVISION_PAD] = ' ';
    if (Dispatch(OP_INQUIRY, 1) != 1) continue;  // not counted: the next drive takes this entry

    drive->drive_num = (uint8_t)p;
    // Both copies stop at the count without a terminator on purpose: the
    // fields are longer than the count and their remaining bytes stay zero.
#if defined(__GNUC__) && !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#endif
    if (byte_count_save > INQ_REVISION) {
      // At most 6 bytes with INQUIRY's allocation length of 38; held to the
      // field so that it always stays zero-terminated.
      uint32_t n = byte_count_save - INQ_REVISION;
      if (n > sizeof drive->firmware_version - 1) n = sizeof drive->firmware_version - 1;
      strncpy((char *)drive->firmware_version, (const char *)receive_mem + INQ_REVISION, n);
    }
    strncpy((char *)drive->model_name, (const char *)receive_mem + INQ_MODEL, INQ_MODEL_LEN);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    count++;
  }

  plat::gotoxy(xpos, ypos);
  plat::printf(" ok.\n");
  return count;
}
