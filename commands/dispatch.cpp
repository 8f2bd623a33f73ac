// The ATAPI command catalogue and the dispatcher.
//
// Two constant tables describe the standard commands.  atapi_cmd holds each
// command's ready default packet and expected data length, cmdattr each
// command's data direction and a description of its length field.  Every
// lookup takes the first matching row, so later duplicates and the all-zero
// rows never win over a filled row.
#include "commands/commands.h"

#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/platform.h"

const ATAPICMD atapi_cmd[ATAPI_CMD_ROWS] = {
    // INQUIRY, allocation length 38
    {0x26, {0x12, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // MODE SENSE(10): default values (page control 2) of the capabilities page 0x2A, 24 bytes
    {0x18, {0x5A, 0x00, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00}, nullptr},
    // MODE SELECT(10) with the maker signature; its length comes from memsize
    {0x00, {0x55, 0x00, 0x2B, 'Q', 'E', 'V', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // TEST UNIT READY
    {0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // REQUEST SENSE, allocation length 20
    {0x14, {0x03, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // START STOP UNIT: eject
    {0x00, {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // START STOP UNIT: load (shadowed by the eject row above)
    {0x00, {0x1B, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // operation code 0x01, 221 bytes; no attribute row
    {0xDD, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
};

const CMDATTR cmdattr[CMDATTR_ROWS] = {
    //  cmdno offset lenbyte io  name
    {0x12, 4, 1, 1, "INQUIRY", nullptr, nullptr},
    {0x5A, 7, 2, 1, "MODE SENSE", nullptr, nullptr},
    {0x55, 7, 2, 2, "MODE SELECT", nullptr, nullptr},
    {0x00, 0, 0, 0, "TEST UNIT READY", nullptr, nullptr},
    {0x03, 4, 1, 1, "REQUEST SENSE", nullptr, nullptr},
    {0x1B, 0, 0, 0, "EJECT", nullptr, nullptr},
    {0x47, 0, 0, 0, "PLAY MSF", nullptr, nullptr},
    {0x45, 0, 0, 0, "PLAY 10", nullptr, nullptr},
    {0xA5, 0, 0, 0, "PLAY 12", nullptr, nullptr},
    {0xB4, 0, 0, 0, "PLAY CD", nullptr, nullptr},
    {0x4B, 0, 0, 0, "PAUSE", nullptr, nullptr},
    {0x1E, 0, 0, 0, "PAUSE", nullptr, nullptr},
    {0x43, 7, 2, 1, "READ TOC", nullptr, nullptr},
    {0x28, 7, 2, 1, "READ 10", nullptr, nullptr},
    {0x25, 0, 0, 1, "READ CD CAPACITY", nullptr, nullptr},
    {0xBE, 6, 3, 1, "READ CD", nullptr, nullptr},
    {0xB9, 7, 2, 1, "READ CD MSF", nullptr, nullptr},
    {0x44, 7, 2, 1, "READ HEADER", nullptr, nullptr},
    {0x42, 7, 2, 1, "READ SUB-CHANNEL", nullptr, nullptr},
    {0xBA, 0, 0, 0, "SCAN", nullptr, nullptr},
    {0x2B, 0, 0, 0, "SEEK", nullptr, nullptr},
    {0xBB, 0, 0, 0, "SET_CDROM_SPEED", nullptr, nullptr},
    {0x4E, 0, 0, 0, "STOP", nullptr, nullptr},
    {0xBB, 0, 0, 0, "SET_CDROM_SPEED", nullptr, nullptr},
    {},
    {},
    {},
    {},
    {},
    {},
};

uint8_t SetDefaultPacket(uint8_t cmd_code)
{
  for (int row = 0; row < ATAPI_CMD_ROWS; row++) {
    const ATAPICMD *entry = &atapi_cmd[row];
    if (entry->field[0] != cmd_code) continue;
    byte_count_save = entry->byte_count;
    memcpy(com, entry->field, sizeof entry->field);
    // MODE SELECT without a length of its own moves one bank buffer.
    if (cmd_code == OP_MODE_SELECT_10 && byte_count_save == 0) {
      byte_count_save = memsize;
      com[MODE_SELECT_LEN_HI] = (uint8_t)(memsize >> 8);
      com[MODE_SELECT_LEN_LO] = (uint8_t)memsize;
    }
    return 1;
  }
  return 0;
}

void ReadCmmdInfo(uint8_t cmd_code)
{
  for (int row = 0; row < CMDATTR_ROWS; row++) {
    if (cmdattr[row].cmdno == cmd_code) {
      cur_io_type = cmdattr[row].io;
      return;
    }
  }
}

uint8_t Dispatch(uint8_t cmd_code, uint8_t ds)
{
  if (ds == 1 && !SetDefaultPacket(cmd_code)) {
    plat::printf("Cann't find default setting\n");
    return 0;
  }
  ReadCmmdInfo(cmd_code);
  return send_atapi_cmd() == 1 ? 1 : 0;
}
