// The firmware source: the payload the program carries in its own executable
// (a nine-byte trailer, then seven banks each behind a 30-byte bank header),
// the bank locator that finds the banks by scanning the executable as a file,
// the trailer fields, and the 16-bit image checksum.
//
// Payload region, offsets from the first trailer byte:
//
//        0     9  trailer: checksum as four hex digits, revision pattern
//        9    30  Header1       39  40,960  DataArray1 (bank 0)
//   40,999     5  AGID_AREA, zero
//   41,004     4  CHKSUM_AREA, zero
//   41,008     1  alignment byte, zero
//   41,009    30  Header2   41,039  40,960  DataArray2 (bank 1)
//   81,999    30  Header3   82,029  40,960  DataArray3 (bank 2)
//  122,989    30  Header4  123,019  40,960  DataArray4 (bank 3)
//  163,979    30  Header5  164,009  40,960  DataArray5 (bank 4)
//  204,969    30  Header6  204,999  40,960  DataArray6 (bank 5)
//  245,959    30  Header7  245,989  16,384  DataArray7 (bank 6)
//  262,373        end of the region
//
// An external image file is the seven banks back to back from offset 0; its
// first nine bytes serve as the trailer.
#ifndef FIRMWARE_FIRMWARE_H
#define FIRMWARE_FIRMWARE_H

#include <cstdint>

// ---- Geometry ----------------------------------------------------------------
constexpr uint16_t BANK_COUNT = 7;
constexpr uint32_t BANK_SIZE = 40960;                            // banks 0 to 5
constexpr uint32_t LAST_BANK_SIZE = 16384;                       // bank 6
constexpr uint32_t IMAGE_SIZE = 6 * BANK_SIZE + LAST_BANK_SIZE;  // 262,144
constexpr uint32_t CHUNK_SIZE = 40960;                           // one read of the bank locator

constexpr uint32_t HEADER_SIZE = 30;         // bank header: text and 12 zero bytes
constexpr uint32_t HEADER_TEXT_LEN = 18;     // "QEV CD-ROM UPGRADE"
constexpr uint32_t HEADER_PATTERN_LEN = 19;  // the text and the zero byte after it

constexpr uint32_t TRAILER_SIZE = 9;  // CHKSUM digits, then the AGID pattern
constexpr uint32_t CHKSUM_DIGITS = 4;
constexpr uint32_t AGID_CHARS = 5;

// The furthest into its chunk Header1 may begin so that all seven header
// patterns still end inside their chunks.
constexpr uint32_t HEADER1_MAX_CHUNK_OFFSET = 40751;

// ---- Firmware source, shared with the upgrade control and the commands -------
extern int rfd;            // handle of the open firmware source
extern uint32_t filesize;  // its length in bytes
extern uint32_t memsize;   // bank buffer size, 40,960 once the source is prepared

// ---- Locator results and trailer fields (zero at program start) --------------
extern uint32_t data_address[BANK_COUNT];  // file offset of each bank's first byte; 0: not found
extern uint32_t AGID_ptr;                  // file offset of the payload trailer
extern uint8_t CHKSUM[CHKSUM_DIGITS + 1];  // the trailer's checksum digits and a zero
extern uint8_t AGID[AGID_CHARS + 1];       // the trailer's revision pattern and a zero

// ---- Locator working values ---------------------------------------------------
extern uint32_t location;        // file offset of the current chunk's first byte
extern uint32_t totalbytesread;  // 40,960 times the chunks read
extern uint16_t total_bank_no;   // bank headers found so far

// Scans the open firmware source rfd (the program's own executable, at offset
// 0, filesize set) chunk by chunk into receive_mem and records the bank
// offsets and the trailer position.  At most one header is taken per chunk;
// the scan stops after the seventh.  A chunk read that delivers nothing ends
// the program with "Read file error" and status 255.
void FindEntryPoint();

// Returns `checksum` plus each of the `totalsize` bytes at `mem`, modulo 65,536.
uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum);

#endif
