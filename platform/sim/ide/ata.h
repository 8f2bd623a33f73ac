// Register map, bits and codes of an IDE channel and its ATA and ATAPI
// devices, as the simulated devices use them.
#ifndef PLATFORM_SIM_IDE_ATA_H
#define PLATFORM_SIM_IDE_ATA_H

#include <cstdint>

namespace sim::ata {

// ---- Command block registers: offset from the channel's data port P -------
constexpr uint16_t REG_DATA = 0;         // P+0  r/w  16-bit data
constexpr uint16_t REG_ERROR = 1;        // P+1  r    error       / w features
constexpr uint16_t REG_COUNT = 2;        // P+2  r    int. reason / w sector count
constexpr uint16_t REG_SECTOR = 3;       // P+3  r/w  sector number
constexpr uint16_t REG_BYTE_LOW = 4;     // P+4  r/w  byte count low (cylinder low)
constexpr uint16_t REG_BYTE_HIGH = 5;    // P+5  r/w  byte count high (cylinder high)
constexpr uint16_t REG_DEVICE = 6;       // P+6  r/w  device/head (drive select)
constexpr uint16_t REG_STATUS = 7;       // P+7  r    status      / w command
constexpr uint16_t REG_CONTROL = 0x206;  // P+0x206 r alternate status / w device control

constexpr uint16_t PRIMARY_BASE = 0x1F0;
constexpr uint16_t SECONDARY_BASE = 0x170;
constexpr int PRIMARY_IRQ = 14;
constexpr int SECONDARY_IRQ = 15;

// ---- Status register -------------------------------------------------------
constexpr uint8_t BSY = 0x80;   // busy: every other bit and register invalid
constexpr uint8_t DRDY = 0x40;  // device ready
constexpr uint8_t DSC = 0x10;   // seek complete (service on ATAPI)
constexpr uint8_t DRQ = 0x08;   // data request
constexpr uint8_t ERR = 0x01;   // error (CHECK on a packet device)

constexpr uint8_t STATUS_READY_DATA = DRDY | DSC | DRQ;  // 0x58
constexpr uint8_t STATUS_GOOD = DRDY | DSC;              // 0x50
constexpr uint8_t STATUS_CHECK = DRDY | ERR;             // 0x41
constexpr uint8_t STATUS_BUSY = BSY | DRDY | DSC;        // 0xD0

// ---- Interrupt reason (sector count register of a packet device) ----------
constexpr uint8_t CO_D = 0x01;                // command (packet or status) rather than data
constexpr uint8_t IO = 0x02;                  // towards the host
constexpr uint8_t REASON_PACKET = CO_D;       // 1: send the packet
constexpr uint8_t REASON_DATA_OUT = 0;        // 0: data to the device
constexpr uint8_t REASON_DATA_IN = IO;        // 2: data to the host
constexpr uint8_t REASON_STATUS = IO | CO_D;  // 3: command completed

// ---- Error register --------------------------------------------------------
constexpr uint8_t ABRT = 0x04;  // command aborted

// ---- Device/head and device control -----------------------------------------
constexpr uint8_t DEV = 0x10;   // device/head bit 4: slave selected
constexpr uint8_t NIEN = 0x02;  // device control: interrupts disabled
constexpr uint8_t SRST = 0x04;  // device control: software reset

// ---- ATA commands -----------------------------------------------------------
constexpr uint8_t CMD_DEVICE_RESET = 0x08;
constexpr uint8_t CMD_READ_SECTORS = 0x20;
constexpr uint8_t CMD_WRITE_SECTORS = 0x30;
constexpr uint8_t CMD_DIAGNOSTIC = 0x90;
constexpr uint8_t CMD_PACKET = 0xA0;
constexpr uint8_t CMD_IDENTIFY_PACKET = 0xA1;
constexpr uint8_t CMD_IDENTIFY = 0xEC;

// ---- Packet device signature --------------------------------------------------
constexpr uint8_t SIGNATURE_LOW = 0x14;
constexpr uint8_t SIGNATURE_HIGH = 0xEB;

// ---- Packet commands --------------------------------------------------------
constexpr uint8_t TEST_UNIT_READY = 0x00;
constexpr uint8_t REQUEST_SENSE = 0x03;
constexpr uint8_t INQUIRY = 0x12;
constexpr uint8_t START_STOP_UNIT = 0x1B;
constexpr uint8_t MODE_SELECT10 = 0x55;
constexpr uint8_t MODE_SENSE10 = 0x5A;

// ---- Sense keys ---------------------------------------------------------------
constexpr uint8_t SENSE_NONE = 0x0;
constexpr uint8_t SENSE_NOT_READY = 0x2;
constexpr uint8_t SENSE_MEDIUM_ERROR = 0x3;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x5;
constexpr uint8_t SENSE_UNIT_ATTENTION = 0x6;

// Additional sense codes used by the drives.
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr uint8_t ASC_INVALID_FIELD_IN_CDB = 0x24;
constexpr uint8_t ASC_INVALID_FIELD_IN_LIST = 0x26;
constexpr uint8_t ASC_SAVING_NOT_SUPPORTED = 0x39;
constexpr uint8_t ASC_MEDIUM_NOT_PRESENT = 0x3A;
constexpr uint8_t ASC_WRITE_ERROR = 0x0C;
constexpr uint8_t ASC_POWER_ON_RESET = 0x29;
// Vendor codes of the firmware page write (sense key 2 unless noted).
constexpr uint8_t ASC_BAD_SIGNATURE = 0x80;
constexpr uint8_t ASC_BAD_LENGTH = 0x81;
constexpr uint8_t ASC_BANK_ORDER = 0x82;
constexpr uint8_t ASC_BANK_CHECKSUM = 0x83;
constexpr uint8_t ASC_IMAGE_CHECKSUM = 0x84;

// ---- Firmware image -------------------------------------------------------------
constexpr uint32_t FLASH_SIZE = 262144;
constexpr uint32_t BANK_SIZE = 40960;        // parameter list of one page write
constexpr uint32_t LAST_BANK_IMAGE = 16384;  // image bytes in the final bank
constexpr int BANKS = 6;                     // banks 0-5 before the final one
constexpr uint8_t FINAL_BANK = 0xFF;
constexpr uint32_t REVISION_MARKER = 0x40;  // "REV:" then four revision characters

}  // namespace sim::ata

#endif
