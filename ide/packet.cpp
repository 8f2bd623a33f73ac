// Packet delivery: wait for the drive to be ready, write the task file and
// the PACKET command, wait for the drive to ask for the packet, and write
// the 12 bytes of com to the data port.
#include "ide/ide.h"

#include "ide/ide_local.h"
#include "platform/platform.h"

using namespace ide_local;

uint8_t com[12];

// A drive's status is valid only 400 ns after a device select or a command
// or packet write; four reads of the alternate status, each an I/O cycle of
// its own, give it that time without acknowledging anything.
void ide_local::settle()
{
  for (int i = 0; i < SETTLE_READS; i++) plat::inportb(ide_alt_status);
}

namespace {

// Past the deadline, a drive known to be there that still shows BSY gets
// more time, up to the hard limit.
int still_busy(uint8_t status, float started)
{
  return wait_while_busy && (status & STATUS_BSY) && status != 0xFF && now_time - started < BUSY_HARD_LIMIT;
}

}  // namespace

int wait_for_busy_low()
{
  plat::outportb(ide_drv_sel, drive_sel);
  settle();
  deadline_start(BUSY_TIME_OUT);
  float started = now_time;
  uint8_t status;
  do {
    status = plat::inportb(ide_status);
    if (!(status & STATUS_BSY)) return 1;
  } while (deadline_running() || still_busy(status, started));
  return 0;
}

int wait_for_drq(unsigned drqbit)
{
  uint8_t wanted = drqbit == 1 ? STATUS_DRQ : 0;
  deadline_start(DRQ_TIME_OUT);
  float started = now_time;
  uint8_t status;
  // DRQ means nothing while BSY is set.
  do {
    status = plat::inportb(ide_status);
    if (!(status & STATUS_BSY) && (status & STATUS_DRQ) == wanted) return 1;
  } while (deadline_running() || still_busy(status, started));
  return 0;
}

// Only the byte count, drive select and command registers are written, in
// that order; the features, sector count and sector number registers keep
// whatever they held.
void write_task_files()
{
  ide_io_buffer[REG_DATA] = 0;
  ide_io_buffer[REG_ERROR] = 0;
  ide_io_buffer[REG_REASON] = 0;
  ide_io_buffer[3] = 0;
  ide_io_buffer[REG_BYTE_CNT_LO] = (uint8_t)(byte_count_save & 0xFF);
  ide_io_buffer[REG_BYTE_CNT_HI] = (uint8_t)((byte_count_save >> 8) & 0xFF);
  ide_io_buffer[REG_DRIVE_SEL] = drive_sel;
  ide_io_buffer[REG_STATUS] = CMD_PACKET;

  for (uint16_t reg = REG_BYTE_CNT_LO; reg <= REG_STATUS; reg++)
    plat::outportb((uint16_t)(ide_byte_cnt + (reg - REG_BYTE_CNT_LO)), ide_io_buffer[reg]);
}

int comen()
{
  if (!wait_for_busy_low()) return 0;
  if (!wait_for_drq(0)) return 0;
  write_task_files();
  settle();

  uint8_t r = (uint8_t)wait_for_int_or_drq(PACKET_TIME_OUT);
  if (r == 0) return 0;
  // On an interrupt the drive must be asking for the packet; with DRQ seen
  // first the reason is not read.
  if (r == 1 && plat::inportb(int_reason_reg) != REASON_PACKET_WANTED) return 0;
  // A drive may raise its interrupt for the packet a little after DRQ, or
  // not yet have had it taken back: the status read takes it back before the
  // packet goes, so the line is low when the drive next interrupts.
  plat::inportb(ide_status);

  for (int k = 0; k < PACKET_BYTES / 2; k++) plat::outport(ide_data_reg, (uint16_t)(com[2 * k] + 256 * com[2 * k + 1]));
  settle();
  return 1;
}
