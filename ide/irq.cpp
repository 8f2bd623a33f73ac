// IDE interrupt capture and the timed waits.
//
// A channel's vector is hooked the first time a command goes to it.  Its
// handler claims an interrupt only while a wait is in progress (cdrom_int
// = 1): it records it in cdrom_int_flag and acknowledges both controllers.
// Otherwise the interrupt goes on to the handler the vector held before.
// The waits unmask the channel's IRQ in the slave controller for their own
// duration and, whatever the result, put its mask bit back as they found
// it: a line the BIOS left open stays open between commands, so the BIOS's
// own disk reads (DOS reading files) keep their interrupt.
#include "ide/ide.h"

#include "ide/ide_local.h"
#include "platform/platform.h"

using namespace ide_local;

namespace {

// The channel's bit of the slave mask as the wait in progress found it.
uint8_t mask_bit_at_arm;
// The channels whose device control register has been written (bit 0
// primary, bit 1 secondary).
uint8_t channels_opened;

// The device control byte the program writes: nIEN and SRST clear, bit 3
// set as the register's reserved bit asks.
constexpr uint8_t CONTROL_INTERRUPTS_ON = 0x08;

// Consumes an interrupt the handler has claimed.  It counts as the drive's
// answer only when the drive shows BSY clear: the line is shared by both
// devices of the channel and a request may wait in the controller while the
// line is masked, so a claim can come before the drive has finished.  The
// status read that follows the wait acknowledges the interrupt of an
// answer; a claim dropped as busy has been acknowledged by drive_status.
// The flag is cleared before the status is read, so an interrupt claimed in
// between is kept for the next pass.
int take_claimed_interrupt()
{
  if (cdrom_int_flag == 1) {
    cdrom_int_flag = 0;
    if (drive_status() & STATUS_BSY) return 0;
    return 1;
  }
  return 0;
}

// One pass of the interrupt test: the flag, and on the primary channel the
// BIOS byte.  When the BIOS byte shows a pending disk interrupt the flag is
// tested once more, which catches an interrupt claimed after the first test.
// Any other BIOS byte has its bit 7 cleared.
int interrupt_arrived()
{
  if (take_claimed_interrupt()) return 1;
  if (GetIRQ() == PRIMARY_IRQ) {
    uint8_t flag = plat::peekb(BIOS_DATA_SEG, BIOS_DISK_INT_FLAG);
    if (flag == DISK_INT_FLAG_PENDING) return take_claimed_interrupt();
    plat::pokeb(BIOS_DATA_SEG, BIOS_DISK_INT_FLAG, flag & DISK_INT_FLAG_KEEP);
  }
  return 0;
}

}  // namespace

// ---- The deadline loop ------------------------------------------------------

// The tick in progress when a wait starts may be about to end, so the
// deadline counts from the next one: a wait never lasts less than its
// seconds, whatever the phase of the tick, and at most one tick longer than
// a count from the present tick would make it.
void ide_local::deadline_start(float seconds)
{
  uint32_t ticks = plat::clock();
  now_time = ticks_to_seconds(ticks);
  time_out = ticks_to_seconds(ticks + 1) + seconds;
}

int ide_local::deadline_running()
{
  now_time = seconds_now();
  return now_time < time_out;
}

// ---- State --------------------------------------------------------------------

const ide_int_struct ide_int_info[4] = {
    {PRIMARY_DATA_PORT, 14, 0x40},
    {SECONDARY_DATA_PORT, 15, 0x80},
    {0, 0, 0},
    {0, 0, 0},
};

const uint16_t int_table[16] = {
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
};

volatile uint8_t cdrom_int;
volatile uint8_t cdrom_int_flag;
uint8_t wait_while_busy;
uint8_t primary_irq_trapped;
uint8_t secondary_irq_trapped;
plat::isr_t save_1st_irq;
plat::isr_t save_2nd_irq;
uint8_t org_master_mask;
uint8_t org_slave_mask;
float now_time;
float time_out;

// ---- Channel lookup -------------------------------------------------------------

int GetIRQ()
{
  for (int i = 0; i < 4; i++)
    if (ide_int_info[i].ide_port == ide_data_reg) return ide_int_info[i].port_irq;
  return 0;
}

uint8_t get_irq_mask()
{
  for (int i = 0; i < 4; i++)
    if (ide_int_info[i].ide_port == ide_data_reg) return ide_int_info[i].port_mask;
  return 0;
}

// ---- Arming and disarming ---------------------------------------------------------

// cdrom_int is set before the unmask, so an interrupt delivered at the moment
// of unmasking is claimed.  The channel's mask bit is kept for the disarm.
void enable_ide_irq()
{
  cdrom_int = 1;
  uint8_t mask = plat::inportb(PIC_SLAVE_MASK);
  mask_bit_at_arm = (uint8_t)(mask & get_irq_mask());
  mask &= (uint8_t)~get_irq_mask();
  plat::outportb(PIC_SLAVE_MASK, mask);
}

// cdrom_int is cleared before the mask bit goes back to what the arming
// found, so an interrupt arriving between the two goes to the saved handler.
void disable_ide_irq()
{
  cdrom_int = 0;
  uint8_t mask = plat::inportb(PIC_SLAVE_MASK);
  mask = (uint8_t)((mask & ~get_irq_mask()) | mask_bit_at_arm);
  plat::outportb(PIC_SLAVE_MASK, mask);
}

// A BIOS or driver that polls its disk may have left nIEN set, which keeps
// every drive on the channel off the interrupt line; the first command to a
// channel is preceded by a write that clears it.
void open_channel()
{
  uint8_t bit = ide_data_reg == PRIMARY_DATA_PORT ? 1 : ide_data_reg == SECONDARY_DATA_PORT ? 2 : 0;
  if (bit == 0 || (channels_opened & bit)) return;
  plat::outportb(ide_alt_status, CONTROL_INTERRUPTS_ON);
  channels_opened |= bit;
}

// ---- Waits --------------------------------------------------------------------------

namespace {

// Past its deadline a wait on a drive that still shows BSY goes on while
// the drive stays busy, up to `busy_limit` seconds from its start (only
// once wait_while_busy is set: not during detection, where an empty
// position reads 0xFF, BSY included).  0xFF is no drive's status and ends
// it.
// Returns 1 to go on waiting: first when the deadline passes with the drive
// busy, then for every pass on which it still is; *extending records that
// the wait went past its deadline.
int keep_waiting(uint8_t status, float started, float busy_limit, int *extending)
{
  if (!(status & STATUS_BSY) || status == 0xFF || now_time - started >= busy_limit) return 0;
  *extending = 1;
  return 1;
}

// The waits for the drive's interrupt, with the DRQ test for the packet.
//
// A wait without it starts by looking at the drive.  Its answer may already
// be there: a drive that answers at once raises its interrupt before the
// wait is armed, and on a line the BIOS leaves open the BIOS's handler takes
// that edge; the line then stays high and no further edge comes.  A drive
// that has ended its busy phase has answered, and the wait ends at once.  A
// claim already recorded is judged by the first pass.  For the same reason
// a wait that went past its deadline because the drive was busy ends as
// answered once the drive shows BSY clear.
//
// With the DRQ test, DRQ is tested first in every pass, so it wins over an
// interrupt already claimed; that claim then stays recorded in
// cdrom_int_flag, and the next wait drops it unless the drive has finished
// by then.
int wait_for_drive(float seconds, int with_drq, float busy_limit)
{
  enable_ide_irq();
  deadline_start(seconds);
  float started = now_time;
  int extending = 0;
  int result = 0;
  if (!with_drq && cdrom_int_flag == 0 && !(drive_status() & STATUS_BSY)) result = 1;
  while (result == 0) {
    uint8_t status = 0;
    if (with_drq) {
      // DRQ means nothing while BSY is set.
      status = plat::inportb(ide_status);
      if ((status & (STATUS_BSY | STATUS_DRQ)) == STATUS_DRQ) {
        result = 2;
        break;
      }
    }
    if (interrupt_arrived()) {
      result = 1;
      break;
    }
    if (deadline_running()) continue;
    if (wait_while_busy == 0 || busy_limit <= 0) break;
    if (!with_drq) status = drive_status();
    if (keep_waiting(status, started, busy_limit, &extending)) continue;
    if (extending && !with_drq && status != 0xFF && !(status & STATUS_BSY)) result = 1;
    break;
  }
  disable_ide_irq();
  return result;
}

}  // namespace

int wait_for_int(float INT_TIME_OUT) { return wait_for_drive(INT_TIME_OUT, 0, 0); }

int wait_for_int_or_drq(float INT_TIME_OUT) { return wait_for_drive(INT_TIME_OUT, 1, BUSY_HARD_LIMIT); }

int ide_local::wait_for_answer(float seconds) { return wait_for_drive(seconds, 0, BUSY_HARD_LIMIT); }

// The drive's status for a busy check.  The alternate status comes first,
// as it leaves the drive's interrupt pending.  When it shows BSY the status
// register is read as well and decides: that read takes back an interrupt
// the busy drive may still drive (a request raised a few microseconds after
// DRQ, a spurious pulse), so that its next answer makes a fresh edge, and
// it is also right on an interface that does not decode the alternate
// status, which then reads 0xFF.
uint8_t ide_local::drive_status()
{
  uint8_t alt = plat::inportb(ide_alt_status);
  if (!(alt & STATUS_BSY)) return alt;
  return plat::inportb(ide_status);
}

int ide_local::busy_past(float started, float busy_limit)
{
  if (wait_while_busy == 0) return 0;
  uint8_t status = drive_status();
  return (status & STATUS_BSY) && status != 0xFF && seconds_now() - started < busy_limit;
}

float ticks_to_seconds(uint32_t ticks)
{
  constexpr double TICKS_PER_SECOND = 18.2;
  return (float)(ticks / TICKS_PER_SECOND);
}

float seconds_now() { return ticks_to_seconds(plat::clock()); }

int drive_shows_busy()
{
  uint8_t status = drive_status();
  return (status & STATUS_BSY) && status != 0xFF;
}

// ---- Masks ----------------------------------------------------------------------------

void save_org_mask()
{
  org_master_mask = plat::inportb(PIC_MASTER_MASK);
  org_slave_mask = plat::inportb(PIC_SLAVE_MASK);
}

void restore_org_mask()
{
  plat::outportb(PIC_MASTER_MASK, org_master_mask);
  plat::outportb(PIC_SLAVE_MASK, org_slave_mask);
}

// ---- Handlers -----------------------------------------------------------------------

void cdrom_1st_irq()
{
  if (cdrom_int == 1) {
    cdrom_int_flag = 1;
    plat::outportb(PIC_SLAVE_CMD, PIC_EOI);
    plat::outportb(PIC_MASTER_CMD, PIC_EOI);
  } else {
    plat::chain_interrupt(save_1st_irq);
  }
}

// Same as the primary handler, but acknowledges the master first.
void cdrom_2nd_irq()
{
  if (cdrom_int == 1) {
    cdrom_int_flag = 1;
    plat::outportb(PIC_MASTER_CMD, PIC_EOI);
    plat::outportb(PIC_SLAVE_CMD, PIC_EOI);
  } else {
    plat::chain_interrupt(save_2nd_irq);
  }
}

// ---- Hooking and restoring --------------------------------------------------------------

void trap_irq()
{
  if (ide_alt_7 == PRIMARY_DRIVE_ADDR) {
    if (primary_irq_trapped == 0) {
      trap_1st_ide_irq();
      primary_irq_trapped = 1;
    }
  } else if (ide_alt_7 == SECONDARY_DRIVE_ADDR) {
    if (secondary_irq_trapped == 0) {
      trap_2nd_ide_irq();
      secondary_irq_trapped = 1;
    }
  }
}

void trap_1st_ide_irq()
{
  uint8_t vector = (uint8_t)int_table[GetIRQ()];
  save_1st_irq = plat::getvect(vector);
  plat::setvect(vector, cdrom_1st_irq);
}

void trap_2nd_ide_irq()
{
  uint8_t vector = (uint8_t)int_table[GetIRQ()];
  save_2nd_irq = plat::getvect(vector);
  plat::setvect(vector, cdrom_2nd_irq);
}

void restore_1st_ide_irq() { plat::setvect((uint8_t)int_table[GetIRQ()], save_1st_irq); }

void restore_2nd_ide_irq() { plat::setvect((uint8_t)int_table[GetIRQ()], save_2nd_irq); }

// The restores find their vector through ide_data_reg, so it is set to each
// hooked channel's data port in turn.  Until then the vectors still point at
// the handlers, which pass everything on now that cdrom_int is 0.
void restore_all_irq()
{
  cdrom_int_flag = 0;
  cdrom_int = 0;
  // The program ends after this; a run that starts afresh (a test's) finds
  // no channel opened and no drive known.
  channels_opened = 0;
  wait_while_busy = 0;
  restore_org_mask();
  if (primary_irq_trapped == 1) {
    ide_data_reg = PRIMARY_DATA_PORT;
    restore_1st_ide_irq();
    primary_irq_trapped = 0;
  }
  if (secondary_irq_trapped == 1) {
    ide_data_reg = SECONDARY_DATA_PORT;
    restore_2nd_ide_irq();
    secondary_irq_trapped = 0;
  }
}
