// Constants and helpers shared by the IDE access sources only.  Nothing
// outside ide/ includes this header.
#ifndef IDE_IDE_LOCAL_H
#define IDE_IDE_LOCAL_H

#include <cstdint>

namespace ide_local {

// ---- Register offsets from the channel's data port P ------------------------
constexpr uint16_t REG_DATA = 0;            // data, 16 bits              in/out
constexpr uint16_t REG_ERROR = 1;           // error                      in
constexpr uint16_t REG_REASON = 2;          // interrupt reason           in
constexpr uint16_t REG_BYTE_CNT_LO = 4;     // byte count low             in/out
constexpr uint16_t REG_BYTE_CNT_HI = 5;     // byte count high            in/out
constexpr uint16_t REG_DRIVE_SEL = 6;       // drive select               out
constexpr uint16_t REG_STATUS = 7;          // status in, command out
constexpr uint16_t REG_ALT_STATUS = 0x206;  // alternate status          in
constexpr uint16_t REG_DRIVE_ADDR = 0x207;  // drive address (never accessed)

// The channels' data ports and drive address ports.
constexpr uint16_t PRIMARY_DATA_PORT = 0x1F0;
constexpr uint16_t SECONDARY_DATA_PORT = 0x170;
constexpr uint16_t PRIMARY_DRIVE_ADDR = 0x3F7;
constexpr uint16_t SECONDARY_DRIVE_ADDR = 0x377;

// Drive-select values: bits 7 and 5 set, bit 4 picks the slave.
constexpr uint16_t SELECT_MASTER = 0xA0;
constexpr uint16_t SELECT_SLAVE = 0xB0;

// ---- Status register bits ---------------------------------------------------
constexpr uint8_t STATUS_BSY = 0x80;    // busy: the other registers are not valid
constexpr uint8_t STATUS_DRQ = 0x08;    // a block of data (or the packet) is wanted/offered
constexpr uint8_t STATUS_CHECK = 0x01;  // the drive reports an error

// ---- Interrupt reason (compared as a whole byte; bit 0 CoD, bit 1 IO) -------
constexpr uint8_t REASON_DATA_TO_DEVICE = 0x00;
constexpr uint8_t REASON_PACKET_WANTED = 0x01;  // CoD set, IO clear
constexpr uint8_t REASON_DATA_TO_HOST = 0x02;
constexpr uint8_t REASON_COMPLETED = 0x03;

// ---- Commands ---------------------------------------------------------------
constexpr uint8_t CMD_PACKET = 0xA0;
constexpr int PACKET_BYTES = 12;

// ---- Interrupt controllers --------------------------------------------------
constexpr uint16_t PIC_MASTER_CMD = 0x20;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_CMD = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint8_t PIC_EOI = 0x20;  // non-specific end of interrupt
constexpr int PRIMARY_IRQ = 14;

// The BIOS's hard-disk interrupt flag at 0040:008E; its handler for IRQ 14
// sets it to 0xFF.
constexpr uint16_t BIOS_DATA_SEG = 0x0040;
constexpr uint16_t BIOS_DISK_INT_FLAG = 0x008E;
constexpr uint8_t DISK_INT_FLAG_PENDING = 0x80;
constexpr uint8_t DISK_INT_FLAG_KEEP = 0x7F;

// ---- Time-outs (seconds) ----------------------------------------------------
constexpr float BUSY_TIME_OUT = 2.0f;
constexpr float DRQ_TIME_OUT = 1.0f;
constexpr float PACKET_TIME_OUT = 2.0f;
constexpr float COMMAND_TIME_OUT = 5.0f;   // no-data completion, each data-in interrupt
constexpr float DATA_OUT_TIME_OUT = 0.1f;  // each try of a data-out phase
constexpr uint16_t DATA_OUT_TRIES = 500;

// Alternate status reads that give a drive its 400 ns after a device select
// or a command or packet write.
constexpr int SETTLE_READS = 4;
void settle();

// A detected drive that shows BSY past a wait's deadline is still working:
// the wait goes on up to a hard limit.  31 s is the longest a drive may
// keep BSY after power-on or a reset, longer than any spin-up or retry of a
// command.  Programming the flash after a page write may take minutes on a
// slow part; 10 minutes is far beyond any drive's, and still ends the
// program on a drive that never finishes.
constexpr float BUSY_HARD_LIMIT = 31.0f;
constexpr float FLASH_HARD_LIMIT = 600.0f;

// The drive's status for a busy check (see irq.cpp).
uint8_t drive_status();
// wait_for_int with the hard limit above for a busy drive.
int wait_for_answer(float seconds);
// 1 while the current drive, known to be there, still shows BSY and less
// than busy_limit seconds have passed since `started`.
int busy_past(float started, float busy_limit);

// ---- The deadline loop -------------------------------------------------------
// Every timed wait runs
//     deadline_start(T);
//     do { if (condition) succeed; } while (deadline_running());
//     fail;
// so the condition is tested at least once, also with T = 0, and failure is
// decided only right after a failed test.
void deadline_start(float seconds);
int deadline_running();

}  // namespace ide_local

#endif
