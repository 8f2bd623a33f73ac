// IDE interrupt capture and the timed waits.
//
// A channel's vector is hooked the first time a command goes to it.  Its
// handler claims an interrupt only while a wait is in progress (cdrom_int
// = 1): it records it in cdrom_int_flag and acknowledges both controllers.
// Otherwise the interrupt goes on to the handler the vector held before.
// The waits unmask the channel's IRQ in the slave controller for their own
// duration and mask it again when they end, whatever the result.
#include "ide/ide.h"

#include "ide/ide_local.h"
#include "platform/platform.h"

using namespace ide_local;

namespace {

constexpr double TICKS_PER_SECOND = 18.2;

float seconds_now()
{
  return (float)(plat::clock() / TICKS_PER_SECOND);
}

// Consumes an interrupt the handler has claimed.  It counts as the drive's
// answer only when the drive shows BSY clear: the line is shared by both
// devices of the channel and a request may wait in the controller while the
// line is masked, so a claim can come before the drive has finished.  The
// alternate status leaves the drive's own interrupt pending, and the status
// read that follows the wait still acknowledges it.  The flag is cleared
// before the status is read, so an interrupt claimed in between is kept for
// the next pass.
int take_claimed_interrupt()
{
  if (cdrom_int_flag == 1) {
    cdrom_int_flag = 0;
    if (plat::inportb(ide_alt_status) & STATUS_BSY)
      return 0;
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
  if (take_claimed_interrupt())
    return 1;
  if (GetIRQ() == PRIMARY_IRQ) {
    uint8_t flag = plat::peekb(BIOS_DATA_SEG, BIOS_DISK_INT_FLAG);
    if (flag == DISK_INT_FLAG_PENDING)
      return take_claimed_interrupt();
    plat::pokeb(BIOS_DATA_SEG, BIOS_DISK_INT_FLAG, flag & DISK_INT_FLAG_KEEP);
  }
  return 0;
}

}  // namespace

// ---- The deadline loop ------------------------------------------------------

void ide_local::deadline_start(float seconds)
{
  now_time = seconds_now();
  time_out = now_time + seconds;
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
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
};

volatile uint8_t cdrom_int;
volatile uint8_t cdrom_int_flag;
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
    if (ide_int_info[i].ide_port == ide_data_reg)
      return ide_int_info[i].port_irq;
  return 0;
}

uint8_t get_irq_mask()
{
  for (int i = 0; i < 4; i++)
    if (ide_int_info[i].ide_port == ide_data_reg)
      return ide_int_info[i].port_mask;
  return 0;
}

// ---- Arming and disarming ---------------------------------------------------------

// cdrom_int is set before the unmask, so an interrupt delivered at the moment
// of unmasking is claimed.
void enable_ide_irq()
{
  cdrom_int = 1;
  uint8_t mask = plat::inportb(PIC_SLAVE_MASK);
  mask &= (uint8_t)~get_irq_mask();
  plat::outportb(PIC_SLAVE_MASK, mask);
}

// cdrom_int is cleared before the mask, so an interrupt arriving between the
// two goes to the saved handler.
void disable_ide_irq()
{
  cdrom_int = 0;
  uint8_t mask = plat::inportb(PIC_SLAVE_MASK);
  mask |= get_irq_mask();
  plat::outportb(PIC_SLAVE_MASK, mask);
}

// ---- Waits --------------------------------------------------------------------------

int wait_for_int(float INT_TIME_OUT)
{
  enable_ide_irq();
  deadline_start(INT_TIME_OUT);
  do {
    if (interrupt_arrived()) {
      disable_ide_irq();
      return 1;
    }
  } while (deadline_running());
  disable_ide_irq();
  return 0;
}

// DRQ is tested first in every pass, so it wins over an interrupt already
// claimed; that claim then stays recorded in cdrom_int_flag, and the next
// wait drops it unless the drive has finished by then.
int wait_for_int_or_drq(float INT_TIME_OUT)
{
  enable_ide_irq();
  deadline_start(INT_TIME_OUT);
  do {
    if (plat::inportb(ide_status) & STATUS_DRQ) {
      disable_ide_irq();
      return 2;
    }
    if (interrupt_arrived()) {
      disable_ide_irq();
      return 1;
    }
  } while (deadline_running());
  disable_ide_irq();
  return 0;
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

void restore_1st_ide_irq()
{
  plat::setvect((uint8_t)int_table[GetIRQ()], save_1st_irq);
}

void restore_2nd_ide_irq()
{
  plat::setvect((uint8_t)int_table[GetIRQ()], save_2nd_irq);
}

// The restores find their vector through ide_data_reg, so it is set to each
// hooked channel's data port in turn.  Until then the vectors still point at
// the handlers, which pass everything on now that cdrom_int is 0.
void restore_all_irq()
{
  cdrom_int_flag = 0;
  cdrom_int = 0;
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
