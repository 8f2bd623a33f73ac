// IDE/ATAPI device access: interrupt capture and timed waits, the register
// map of the current drive and packet delivery, the PIO data phases and the
// completion check.
//
// One drive is current at a time.  select_position(k) makes a position
// current: drive_sel from search_var[k].ms_port and the register set from
// set_all_port_value(search_var[k].ps_port); trap_irq then hooks that
// channel's interrupt before the first command goes to it.  A command is run
// by filling com, byte_count_save and cur_io_type and calling send_atapi_cmd.
#ifndef IDE_IDE_H
#define IDE_IDE_H

#include <cstdint>

#include "platform/platform.h"

// ---- Interrupt capture and timed waits --------------------------------------

// One channel's interrupt data, keyed by the channel's data port.
struct ide_int_struct {
  uint16_t ide_port;  // the channel's data port
  uint16_t port_irq;  // its IRQ line
  uint8_t port_mask;  // its bit in the slave controller's mask register
};

// Searched in index order; entries 2 and 3 are unused (all zero).
extern const ide_int_struct ide_int_info[4];
// IRQ number -> interrupt vector.
extern const uint16_t int_table[16];

// 1 while a wait is in progress: the handlers then claim interrupts.
extern volatile uint8_t cdrom_int;
// Set by a handler that claimed an interrupt; cleared by the wait that
// consumes it and by restore_all_irq.  A wait takes a claim as the drive's
// answer only when the drive shows BSY clear; a claim that comes while the
// drive is busy (a request left over from a device that shares the line, a
// spurious pulse) is dropped and the wait goes on.
extern volatile uint8_t cdrom_int_flag;

extern uint8_t primary_irq_trapped;    // 1 once vector 0x76 is hooked
extern uint8_t secondary_irq_trapped;  // 1 once vector 0x77 is hooked
extern plat::isr_t save_1st_irq;       // the handler found on 0x76 when hooked
extern plat::isr_t save_2nd_irq;       // the handler found on 0x77 when hooked
extern uint8_t org_master_mask;        // port 0x21 as found at start
extern uint8_t org_slave_mask;         // port 0xA1 as found at start

// Seconds (BIOS ticks / 18.2): the time last read by a wait and the deadline
// of the wait in progress.
extern float now_time;
extern float time_out;
// A BIOS tick count as seconds, and the clock now as seconds: every time the
// program measures or waits is counted this way.
float ticks_to_seconds(uint32_t ticks);
float seconds_now();

// The current channel's IRQ line and slave-mask bit; 0 for a data port that
// is not an IDE channel's.
int GetIRQ();
uint8_t get_irq_mask();
// 1 once the current drive is known to be there (the upgrade run sets it):
// a wait whose deadline passes while the drive still shows BSY then goes on
// while it stays busy, up to a hard limit.  Detection leaves it 0.
extern uint8_t wait_while_busy;
// 1 when the current drive shows BSY (and not the 0xFF of no drive).
int drive_shows_busy();
// Arm / disarm: cdrom_int first, then the channel's bit in the slave mask;
// the disarm puts the bit back as the arming found it.
void enable_ide_irq();
void disable_ide_irq();
// Clears nIEN in the current channel's device control register, once per
// channel and run; called before the first command to the channel.
void open_channel();
// 1 when the channel's interrupt came within INT_TIME_OUT seconds, or the
// drive showed BSY clear with no interrupt pending as the wait started (it
// has answered already), else 0.
int wait_for_int(float INT_TIME_OUT);
// 2 when DRQ showed with BSY clear, 1 on the channel's interrupt, 0 on
// time-out; a drive known to be there that is still busy at the deadline
// is given up to 31 s.
int wait_for_int_or_drq(float INT_TIME_OUT);
void save_org_mask();
void restore_org_mask();
// Hooks the current channel's vector, once per channel and run.
void trap_irq();
void trap_1st_ide_irq();
void trap_2nd_ide_irq();
void restore_1st_ide_irq();
void restore_2nd_ide_irq();
// Puts back the masks and every hooked vector; the register set no longer
// describes a drive afterwards, so the program ends right after it.
void restore_all_irq();
// The handlers of the primary (IRQ 14) and secondary (IRQ 15) channel.
void cdrom_1st_irq();
void cdrom_2nd_irq();

// ---- Register map and packet delivery ---------------------------------------

// One IDE position: its channel's data port and its drive-select value.
struct port_search {
  uint16_t ps_port;
  uint16_t ms_port;
};

// Primary master, primary slave, secondary master, secondary slave.
extern const port_search search_var[4];

// The current drive's register ports, derived from its channel's data port P.
extern uint16_t ide_data_reg;     // P      data
extern uint16_t ide_error;        // P+1    error (read only here)
extern uint16_t int_reason_reg;   // P+2    interrupt reason
extern uint16_t ide_byte_cnt;     // P+4    byte count low
extern uint16_t ide_byte_cnt_hi;  // P+5    byte count high
extern uint16_t ide_drv_sel;      // P+6    drive select
extern uint16_t ide_status;       // P+7    status / command
extern uint16_t ide_alt_7;        // P+0x207 drive address: the channel's identity
// P+0x206 alternate status: the status without acknowledging the drive's
// interrupt.  The waits read it to judge a claimed interrupt.  Written, the
// same port is the channel's device control register.
extern uint16_t ide_alt_status;
// The current position's drive-select byte: 0xA0 master, 0xB0 slave.
extern uint8_t drive_sel;
// The task-file image of the last packet command, by register offset.
extern uint8_t ide_io_buffer[8];

// Fills the register set from a channel's data port; drive_sel is untouched.
void set_all_port_value(unsigned ps_port);
// Makes IDE position `position` (0-3, an index into search_var) current: its
// channel's register set and its drive-select byte.
void select_position(uint8_t position);
// Selects the drive and gives it its settle time; 1 once BSY is clear, 0
// after 2.0 s (up to 31 s for a drive known to be there that stays busy).
int wait_for_busy_low();
// 1 once BSY is clear and DRQ equals drqbit (1 set, anything else clear), 0
// after 1.0 s (up to 31 s likewise).
int wait_for_drq(unsigned drqbit);
// Byte count limit, drive select and the PACKET command.
void write_task_files();
// Delivers the 12 bytes of com to the drive; 1 when it took them, else 0.
int comen();

// ---- Data phases and completion --------------------------------------------

constexpr uint32_t RECEIVE_MEM_SIZE = 40960;

// The one data buffer of every data phase, in either direction.
extern uint8_t receive_mem[RECEIVE_MEM_SIZE];
// Before a command: the bytes it is expected to move (low 16 bits are the
// drive's byte count limit).  After a data-in phase that reached its end:
// the smaller of that and the bytes the drive delivered.
extern uint32_t byte_count_save;
// Data direction of the current command, one of:
extern uint16_t cur_io_type;
constexpr uint16_t IO_NONE = 0;
constexpr uint16_t IO_DATA_IN = 1;
constexpr uint16_t IO_DATA_OUT = 2;
// The error register of the last failed completion.  The upgrade run clears
// it before its first bank, so its report describes the run alone.
extern uint8_t errorcode;
// The ATAPI packet of the next command; the command layer fills it.
extern uint8_t com[12];

// Runs the current command: packet, data phase, completion.  1 on success.
int16_t send_atapi_cmd();
// The data-in phase and the completion check.  1 on success.
uint8_t GetTransferData();
// The data-out phase and the completion check.  1 on success.
uint8_t SendDataToDrive();
// The completion check; on failure the error register goes to errorcode.
uint8_t GetStatus();

#endif
