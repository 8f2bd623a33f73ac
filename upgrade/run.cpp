// The upgrade run: the seven banks of the firmware source go to the chosen
// drive one by one through the page write, with a running checksum that is
// checked against the trailer's digits before the last bank is sent.
#include "upgrade/upgrade.h"

#include "console/console.h"
#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t LAST_BANK = BANK_COUNT - 1;
constexpr int FINAL_BANK_MARKER = 255;

// The failure class of a refused page write: the sense key in errorcode.
constexpr uint8_t SENSE_KEY_MASK = 0xF0;
constexpr uint8_t SENSE_NOT_READY = 0x20;     // the firmware received is not correct
constexpr uint8_t SENSE_MEDIUM_ERROR = 0x30;  // flash programming failed

// The expected image checksum from the trailer's four hexadecimal digits.
uint16_t expected_checksum()
{
  uint16_t value = 0;
  for (uint32_t i = 0; i < CHKSUM_DIGITS; i++) {
    int c = toupper((uint8_t)CHKSUM[i]);
    uint8_t digit = (uint8_t)(c >= 0x40 ? c - 55 : c - 48);
    value = (uint16_t)(value * 16 + digit);
  }
  return value;
}

[[noreturn]] void read_error()
{
  plat::printf("Read file error\n");
  endproc();
}

// Reads the bank's readsize bytes into receive_mem.  A file that delivers
// less than asked is read on until the bank is complete or the file ends;
// what it did not deliver is zeroed, so no byte of the previous bank is
// counted as read.
void read_bank()
{
  uint32_t got = 0;
  while (got < readsize) {
    int n = plat::read(rfd, receive_mem + got, (unsigned)(readsize - got));
    if (n < 0) read_error();
    if (n == 0) break;
    got += (uint32_t)n;
  }
  if (got == 0) read_error();
  if (got < readsize) memset(receive_mem + got, 0, transfersize - got);
}

[[noreturn]] void page_write_failed()
{
  plat::textcolor(plat::RED);
  plat::cprintf("\r\n");
  switch (errorcode & SENSE_KEY_MASK) {
    case SENSE_NOT_READY: plat::cprintf("The firmware received is not correct.\r\n"); break;
    case SENSE_MEDIUM_ERROR: plat::cprintf("The firmware written in flash memory is not correct.\r\n"); break;
    default: break;
  }
  plat::cprintf("New firmware upgrade fail.\r\n");
  // A drive that still shows BSY may be programming its flash: switching
  // the computer off now could ruin the drive, so no restart is advised.
  if (!drive_shows_busy()) plat::printf("Please restart your computer.\n");
  endproc();
}

}  // namespace

uint32_t transfersize;
uint32_t readsize;

void upgrade_run()
{
  plat::lseek(rfd, 0, plat::SEEK_SET);

  uint8_t position = found_drive[driveid].drive_num;
  select_position(position);

  if (portknown == 1) {
    // No detection ran, so the channel is neither opened nor hooked yet.
    open_channel();
    trap_irq();
    if (Dispatch(OP_INQUIRY, 1) == 0) {
      plat::printf("No CDRW detected on this port.\n");
      endproc();
    }
    plat::printf("Transfering firmware...\n");
  }
  // The drive is known to be there: a wait that finds it busy past its
  // deadline gives it more time.
  wait_while_busy = 1;
  Dispatch(OP_MODE_SENSE_10, 1);  // the result does not matter
  // The failure class names what went wrong with this run's page writes, so
  // an older error (the MODE SENSE's, or another drive's) is forgotten: a
  // page write that ends without a completion check prints no class line.
  errorcode = 0;

  uint32_t remainfilesize = filesize;
  uint16_t checksum = 0;
  uint16_t checksum_def = expected_checksum();

  plat::printf("downloading firmware");
  ShowStatics(1);
  float starttime = seconds_now();

  for (uint8_t part = 0; part < BANK_COUNT; part++) {
    restore_org_mask();
    if (samefile == 1) plat::lseek(rfd, (int32_t)data_address[part], plat::SEEK_SET);

    readsize = transfersize = (part == LAST_BANK) ? LAST_BANK_SIZE : BANK_SIZE;
    if (remainfilesize < readsize) {
      readsize = remainfilesize;
      memset(receive_mem + readsize, 0, transfersize - readsize);
    }
    if (readsize != 0) read_bank();
    checksum = cal_checksum(receive_mem, (uint16_t)readsize, checksum);

    int bank_no = part;
    if (part == LAST_BANK) {
      plat::gotoxy(xpos, ypos);
      plat::printf(" ok.\n");
      if (checksum != checksum_def) {
        plat::textcolor(plat::RED);
        plat::cprintf("The firmware check sum is not correct.\n\r");
        plat::printf("New firmware upgrade fail.\n");
        plat::printf("Please restart your computer.\n");
        endproc();
      }
      plat::printf("firmware check sum : %04X\n", (unsigned)checksum);
      plat::textcolor(plat::BLINK + plat::LIGHTGREEN);
      plat::cprintf("Please don't turn off the power.\r\n");
      plat::printf("upgrading firmware.. (need about 30 secs)");
      ShowStatics(1);
      bank_no = FINAL_BANK_MARKER;
    }

    if (transfer_firmware((uint8_t)bank_no, checksum) == 0) page_write_failed();

    // The nominal bank size is counted, not the bytes read.
    if (remainfilesize > transfersize)
      remainfilesize -= transfersize;
    else
      remainfilesize = 0;
  }

  plat::gotoxy(xpos, ypos);
  plat::printf(" ok.\n");
  plat::textcolor(plat::LIGHTGREEN);
  plat::cprintf("New firmware upgrade successfully.\r\n");
  float endtime = seconds_now();
  plat::printf("Elapsed time spent:%f sec\n", (double)(endtime - starttime));
  plat::printf("Please restart your computer.\n");
}
