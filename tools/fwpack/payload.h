// fwpack's building blocks: the payload region of the program's executable,
// the scan the bank locator makes of a finished file, external image files,
// the default image recipe, and whole-file input and output.
//
// Every failure is reported by throwing fwpack::Error with a message fit for
// the user.
#ifndef TOOLS_FWPACK_PAYLOAD_H
#define TOOLS_FWPACK_PAYLOAD_H

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware.h"

namespace fwpack {

using Bytes = std::vector<uint8_t>;

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text of a bank header; a header is the text and 12 zero bytes.
inline constexpr std::string_view HEADER_TEXT = "QEV CD-ROM UPGRADE";
static_assert(HEADER_TEXT.size() == HEADER_TEXT_LEN);

// ---- Payload region -----------------------------------------------------------

// One piece of the payload region, at `offset` from the first trailer byte.
// `bank` is the bank a header or data array belongs to, -1 for the others.
struct Piece {
  const char *name;
  uint32_t offset;
  uint32_t size;
  int bank;
  bool header;
};

// The pieces in file order: trailer, Header1, DataArray1, AGID_AREA,
// CHKSUM_AREA, the alignment byte, then Header2..7 with DataArray2..7.
const std::vector<Piece> &region_pieces();
constexpr uint32_t REGION_SIZE = 262373;

// Offset of bank k's header from the first trailer byte.
uint32_t header_offset(int bank);

// The default revision pattern and the revision the default image carries.
inline constexpr std::string_view DEFAULT_PATTERN = "1.10 ";
inline constexpr std::string_view DEFAULT_REVISION = "1.30";

void check_image(const Bytes &image, const std::string &what);
void check_pattern(std::string_view pattern);

// Sum of every byte modulo 65,536.
uint16_t checksum(const uint8_t *data, size_t size);
inline uint16_t checksum(const Bytes &b) { return checksum(b.data(), b.size()); }

// Four upper-case hex digits, most significant first.
std::string hex4(uint16_t value);

// The value the program derives from four checksum digits (either case).
uint16_t digits_value(const uint8_t *digits);

// The trailer for an image: its checksum digits, then the pattern.
std::array<uint8_t, TRAILER_SIZE> make_trailer(const Bytes &image, std::string_view pattern);

// The whole region for an image and a pattern.
Bytes build_region(const Bytes &image, std::string_view pattern);

// Zero bytes to put in front of a region that would start at `start` so that
// Header1 begins no more than 40,751 bytes into its chunk.
uint32_t placement_padding(uint64_t start);

// ---- The locator's view of a file ---------------------------------------------

// What the bank locator finds in a file: the same chunk reads, the same
// one-header-per-chunk scan, the same stop rule.
struct Scan {
  bool read_error = false;  // a chunk read delivered nothing
  uint16_t headers = 0;     // total_bank_no
  uint32_t agid_ptr = 0;    // AGID_ptr
  std::array<uint32_t, BANK_COUNT> data_address{};
  std::array<uint32_t, BANK_COUNT> chunk{};  // chunk each header was found in
  uint32_t chunks_read = 0;
};
Scan scan(const Bytes &file);

// Checks that the locator finds exactly the payload placed at `region_start`
// of `file`: seven headers, each the payload's own, the trailer nine bytes
// before the first, and the banks' bytes those of `image`.
void verify_attached(const Bytes &file, uint64_t region_start, const Bytes &image);

// Checks a file on its own: seven headers spaced as the region lays them out,
// trailer digits equal to the checksum of the banks found.  Returns the scan.
Scan verify_file(const Bytes &file);

// Checks an external image file on its own: 262,144 bytes whose first four
// bytes are hexadecimal digits equal to the checksum of the whole image
// (digits included), as the program compares them before the last bank.
void verify_external(const Bytes &image);

// Firmware as `verify` and the media take it: a file holding bank headers
// must be a program whose payload verify_file accepts; a file without any
// must be an external image verify_external accepts.  Returns the scan
// (no headers: an external image).
Scan verify_firmware(const Bytes &file);

// The executable with the payload attached after it (padded for placement),
// verified.  `region_start` receives the trailer's file offset.
Bytes attach(const Bytes &exe, const Bytes &image, std::string_view pattern, uint64_t *region_start);

// ---- Images -------------------------------------------------------------------

// The filler area of an image: bytes that make_consistent may change.
constexpr uint32_t FILLER_OFFSET = 0x10;
constexpr uint32_t FILLER_SIZE = 0x30;
// The revision marker: "REV:" and four characters.
constexpr uint32_t REVISION_OFFSET = 0x40;
inline constexpr std::string_view REVISION_MARKER = "REV:";

// 1 when the image's first four bytes are the digits of its own checksum.
bool is_consistent(const Bytes &image);

// Writes the checksum digits into bytes 0..3 and adjusts the filler area so
// that the digits equal the checksum of the whole image, digits included.
// Changes the filler as little as it can.
void make_consistent(Bytes &image);

// Puts a pattern into bytes 4..8 (the second part of an external trailer).
void set_pattern(Bytes &image, std::string_view pattern);

struct Recipe {
  uint32_t seed = 2026;
  std::string pattern{DEFAULT_PATTERN};
  std::string revision{DEFAULT_REVISION};
};
// The default image: seeded fill, pattern, revision marker, consistency.
Bytes generate(const Recipe &recipe);

// ---- Files --------------------------------------------------------------------

// The largest input fwpack reads unless a command knows a tighter bound: an
// executable with its payload, or a floppy image, is far below it.
constexpr uint64_t MAX_INPUT_SIZE = 64u << 20;
// Reads a regular file of at most `limit` bytes; anything else (a missing or
// unreadable file, a device, a FIFO, a folder, a larger file) is an Error.
Bytes read_file(const std::string &path, uint64_t limit = MAX_INPUT_SIZE);

// Where an output named `path` is written: the path itself, or, for a
// symbolic link, the file its links lead to (followed as a shell's
// redirection follows them: the link stays and names the new file, and a
// link to nothing yet creates its target).  A device node, a folder, a pipe
// or a socket is refused with a message: an output is written beside its
// final name and renamed into place, so that it is either complete or
// untouched, and a device cannot be written that way.
std::string output_target(const std::string &path);

// Writes through a temporary file beside output_target(path), renamed into
// place, so no half-written output is ever left.  `mode_from` names a file
// whose permission bits the output takes (empty: the default for new files).
void write_file(const std::string &path, const Bytes &data, const std::string &mode_from = "");

}  // namespace fwpack

#endif
