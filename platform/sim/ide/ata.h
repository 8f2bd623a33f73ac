// Register map, bits and codes of an IDE channel and its ATA and ATAPI
// devices, as the simulated devices use them.
#ifndef PLATFORM_SIM_IDE_ATA_H
#define PLATFORM_SIM_IDE_ATA_H

#include <cstdint>

namespace sim::ata {

// ---- Command block registers: offset from the channel's data port P -------
constexpr uint16_t kRegData = 0;         // P+0  r/w  16-bit data
constexpr uint16_t kRegError = 1;        // P+1  r    error       / w features
constexpr uint16_t kRegCount = 2;        // P+2  r    int. reason / w sector count
constexpr uint16_t kRegSector = 3;       // P+3  r/w  sector number
constexpr uint16_t kRegByteLow = 4;      // P+4  r/w  byte count low (cylinder low)
constexpr uint16_t kRegByteHigh = 5;     // P+5  r/w  byte count high (cylinder high)
constexpr uint16_t kRegDevice = 6;       // P+6  r/w  device/head (drive select)
constexpr uint16_t kRegStatus = 7;       // P+7  r    status      / w command
constexpr uint16_t kRegControl = 0x206;  // P+0x206 r alternate status / w device control

constexpr uint16_t kPrimaryBase = 0x1F0;
constexpr uint16_t kSecondaryBase = 0x170;
constexpr int kPrimaryIrq = 14;
constexpr int kSecondaryIrq = 15;

// ---- Status register -------------------------------------------------------
constexpr uint8_t kBsy = 0x80;   // busy: every other bit and register invalid
constexpr uint8_t kDrdy = 0x40;  // device ready
constexpr uint8_t kDsc = 0x10;   // seek complete (service on ATAPI)
constexpr uint8_t kDrq = 0x08;   // data request
constexpr uint8_t kErr = 0x01;   // error (CHECK on a packet device)

constexpr uint8_t kStatusReadyData = kDrdy | kDsc | kDrq;  // 0x58
constexpr uint8_t kStatusGood = kDrdy | kDsc;              // 0x50
constexpr uint8_t kStatusCheck = kDrdy | kErr;             // 0x41
constexpr uint8_t kStatusBusy = kBsy | kDrdy | kDsc;       // 0xD0

// ---- Interrupt reason (sector count register of a packet device) ----------
constexpr uint8_t kCoD = 0x01;                 // command (packet or status) rather than data
constexpr uint8_t kIo = 0x02;                  // towards the host
constexpr uint8_t kReasonPacket = kCoD;        // 1: send the packet
constexpr uint8_t kReasonDataOut = 0;          // 0: data to the device
constexpr uint8_t kReasonDataIn = kIo;         // 2: data to the host
constexpr uint8_t kReasonStatus = kIo | kCoD;  // 3: command completed

// ---- Error register --------------------------------------------------------
constexpr uint8_t kAbrt = 0x04;  // command aborted

// ---- Device/head and device control -----------------------------------------
constexpr uint8_t kDev = 0x10;   // device/head bit 4: slave selected
constexpr uint8_t kNien = 0x02;  // device control: interrupts disabled
constexpr uint8_t kSrst = 0x04;  // device control: software reset

// ---- ATA commands -----------------------------------------------------------
constexpr uint8_t kCmdDeviceReset = 0x08;
constexpr uint8_t kCmdReadSectors = 0x20;
constexpr uint8_t kCmdWriteSectors = 0x30;
constexpr uint8_t kCmdDiagnostic = 0x90;
constexpr uint8_t kCmdPacket = 0xA0;
constexpr uint8_t kCmdIdentifyPacket = 0xA1;
constexpr uint8_t kCmdIdentify = 0xEC;

// ---- Packet device signature --------------------------------------------------
constexpr uint8_t kSignatureLow = 0x14;
constexpr uint8_t kSignatureHigh = 0xEB;

// ---- Packet commands --------------------------------------------------------
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;

// ---- Sense keys ---------------------------------------------------------------
constexpr uint8_t kSenseNone = 0x0;
constexpr uint8_t kSenseNotReady = 0x2;
constexpr uint8_t kSenseMediumError = 0x3;
constexpr uint8_t kSenseIllegalRequest = 0x5;
constexpr uint8_t kSenseUnitAttention = 0x6;

// Additional sense codes used by the drives.
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscInvalidFieldInList = 0x26;
constexpr uint8_t kAscSavingNotSupported = 0x39;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscPowerOnReset = 0x29;
// Vendor codes of the firmware page write (sense key 2 unless noted).
constexpr uint8_t kAscBadSignature = 0x80;
constexpr uint8_t kAscBadLength = 0x81;
constexpr uint8_t kAscBankOrder = 0x82;
constexpr uint8_t kAscBankChecksum = 0x83;
constexpr uint8_t kAscImageChecksum = 0x84;

// ---- Firmware image -------------------------------------------------------------
constexpr uint32_t kFlashSize = 262144;
constexpr uint32_t kBankSize = 40960;       // parameter list of one page write
constexpr uint32_t kLastBankImage = 16384;  // image bytes in the final bank
constexpr int kBanks = 6;                   // banks 0-5 before the final one
constexpr uint8_t kFinalBank = 0xFF;
constexpr uint32_t kRevisionMarker = 0x40;  // "REV:" then four revision characters

}  // namespace sim::ata

#endif
