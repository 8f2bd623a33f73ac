// The four IDE positions and the register map of the current drive.
#include "ide/ide.h"

#include "ide/ide_local.h"

using namespace ide_local;

// The index is the position: its upper bit picks the channel and its lower bit the drive, so
// position 2 is the secondary master.
const port_search search_var[4] = {
    {PRIMARY_DATA_PORT, SELECT_MASTER},
    {PRIMARY_DATA_PORT, SELECT_SLAVE},
    {SECONDARY_DATA_PORT, SELECT_MASTER},
    {SECONDARY_DATA_PORT, SELECT_SLAVE},
};

uint16_t ide_data_reg;
uint16_t ide_error;
uint16_t int_reason_reg;
uint16_t ide_byte_cnt;
uint16_t ide_byte_cnt_hi;
uint16_t ide_drv_sel;
uint16_t ide_status;
uint16_t ide_alt_7;
uint16_t ide_alt_status;
uint8_t drive_sel;
// Indexed by register offset from the data port; write_task_files fills all eight bytes but sends
// only those from REG_BYTE_CNT_LO to REG_STATUS.
uint8_t ide_io_buffer[8];

// Only port numbers change here; no port is accessed.
void select_position(uint8_t position)
{
  set_all_port_value(search_var[position].ps_port);
  drive_sel = (uint8_t)search_var[position].ms_port;
}

// Leaves drive_sel alone, so a caller that changes drives must set it too.
void set_all_port_value(unsigned ps_port)
{
  uint16_t p = (uint16_t)ps_port;
  ide_data_reg = (uint16_t)(p + REG_DATA);
  ide_error = (uint16_t)(p + REG_ERROR);
  int_reason_reg = (uint16_t)(p + REG_REASON);
  ide_byte_cnt = (uint16_t)(p + REG_BYTE_CNT_LO);
  ide_byte_cnt_hi = (uint16_t)(p + REG_BYTE_CNT_HI);
  ide_drv_sel = (uint16_t)(p + REG_DRIVE_SEL);
  ide_status = (uint16_t)(p + REG_STATUS);
  ide_alt_7 = (uint16_t)(p + REG_DRIVE_ADDR);
  ide_alt_status = (uint16_t)(p + REG_ALT_STATUS);
}
