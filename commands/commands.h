// The command layer: the catalogue of ATAPI commands with their default
// packets and data directions, the dispatcher that runs a catalogued command
// by its operation code, drive discovery at the four IDE positions, and the
// firmware page write.
//
// Every command runs on the current drive (the register set and drive-select
// byte of ide/ide.h) through send_atapi_cmd; the shared command state (com,
// byte_count_save, cur_io_type, receive_mem) is the transport's.
#ifndef COMMANDS_COMMANDS_H
#define COMMANDS_COMMANDS_H

#include <cstdint>

// ---- Command catalogue ----------------------------------------------------

// One default packet: the expected data length and the 12 packet bytes;
// field[0] is the operation code a lookup matches.
typedef struct tagAtapiCmd {
  uint8_t byte_count;
  uint8_t field[12];
  uint8_t *cmd_no;  // unused, null in every row
} ATAPICMD;

// One command's attributes: its length field in the packet (index of the
// first byte and width), its data direction (0 none, 1 in, 2 out) and label.
typedef struct tagCmdAttr {
  uint8_t cmdno;
  uint16_t offset;
  uint16_t lenbyte;
  uint16_t io;
  char name[30];
  uint8_t *cmd;  // unused, null in every row
  uint8_t *len;  // unused, null in every row
} CMDATTR;

// The operation codes the system runs: INQUIRY and MODE SENSE(10) by the
// dispatcher, MODE SELECT(10) as the page write's packet.
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SENSE_10 = 0x5A;
constexpr uint8_t OP_MODE_SELECT_10 = 0x55;
// MODE SELECT(10)'s parameter list length, big-endian, at these packet bytes.
constexpr int MODE_SELECT_LEN_HI = 7;
constexpr int MODE_SELECT_LEN_LO = 8;

constexpr int ATAPI_CMD_ROWS = 30;
constexpr int CMDATTR_ROWS = 30;

extern const ATAPICMD atapi_cmd[ATAPI_CMD_ROWS];
extern const CMDATTR cmdattr[CMDATTR_ROWS];

// Loads the first default packet for cmd_code into com and byte_count_save.
// 1 when one was found, 0 (nothing changed) when not.
uint8_t SetDefaultPacket(uint8_t cmd_code);
// Sets cur_io_type from the first attribute row of cmd_code, if any.
void ReadCmmdInfo(uint8_t cmd_code);
// Runs a command on the current drive: with ds = 1 from its default packet,
// otherwise with com and byte_count_save as the caller left them.
// 1 when the command completed successfully, 0 otherwise.
uint8_t Dispatch(uint8_t cmd_code, uint8_t ds);

// ---- Drive discovery --------------------------------------------------------

// One identified drive.
struct Drives {
  uint8_t drive_num;             // IDE position 0-3 (index into search_var)
  uint8_t model_name[30];        // INQUIRY bytes 8-31, zero-terminated
  uint8_t firmware_version[12];  // INQUIRY revision from byte 32, zero-terminated
};

extern Drives found_drive[4];

// Resets and probes the four IDE positions, identifies each ATAPI drive by
// INQUIRY and records it in found_drive from entry 0.  Returns the count.
uint16_t find_drives();

// ---- Firmware page write ----------------------------------------------------

// The page-write packet template: MODE SELECT(10) with the maker signature;
// bytes 6-10 carry the bank number, the list length and the checksum.
extern uint8_t UPGRADE_PAGE[12];

// Sends the whole receive_mem (40,960 bytes) as bank bank_no (0-5, or 0xFF
// for the final bank) with the running checksum.  1 on success, 0 on failure.
uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum);

#endif
