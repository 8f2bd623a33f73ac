/*
 * Builds the firmware payload, appends it to an executable and checks the result by scanning it as
 * the bank locator does. One layout table, built on first use, drives both sides: build_region
 * fills a region from it, and the verify functions measure found headers against it. attach pads,
 * appends and verifies before it returns, so a caller never receives a program whose banks the
 * scan misses. An external image has no headers; it starts with the digits of its own checksum,
 * and make_consistent makes the two agree by adjusting filler bytes. Bad input throws Error, while
 * broken internal assumptions abort. write_file replaces its target in one step.
 */
#include "tools/fwpack/payload.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwpack {

namespace {

// Indexed by bank number. Every bank before the last must keep the size BANK_SIZE, because
// image_offset finds a bank by plain multiplication.
constexpr uint32_t BANK_SIZES[BANK_COUNT] = {BANK_SIZE, BANK_SIZE, BANK_SIZE,     BANK_SIZE,
                                             BANK_SIZE, BANK_SIZE, LAST_BANK_SIZE};

// Offset of bank k's first byte in an image.
uint32_t image_offset(int bank) { return (uint32_t)bank * BANK_SIZE; }

// Lays the pieces end to end: each add places a piece at the running offset and moves it on, so
// the order of the calls is the layout. Bank -1 marks pieces that belong to no bank. The trailer
// must stay first, since build_region recognizes it by its offset 0.
std::vector<Piece> make_pieces()
{
  static const char *const header_names[BANK_COUNT] = {"Header1", "Header2", "Header3", "Header4",
                                                       "Header5", "Header6", "Header7"};
  static const char *const data_names[BANK_COUNT] = {"DataArray1", "DataArray2", "DataArray3", "DataArray4",
                                                     "DataArray5", "DataArray6", "DataArray7"};
  std::vector<Piece> p;
  uint32_t at = 0;
  auto add = [&](const char *name, uint32_t size, int bank, bool header) {
    p.push_back({name, at, size, bank, header});
    at += size;
  };
  add("trailer", TRAILER_SIZE, -1, false);
  for (int k = 0; k < BANK_COUNT; k++) {
    add(header_names[k], HEADER_SIZE, k, true);
    add(data_names[k], BANK_SIZES[k], k, false);
    if (k == 0) {
      // SEG1 ends with the two unused trailer-sized areas and a byte that
      // aligns the next module.
      add("AGID_AREA", AGID_CHARS, -1, false);
      add("CHKSUM_AREA", CHKSUM_DIGITS, -1, false);
      add("alignment byte", 1, -1, false);
    }
  }
  // A mismatch is a mistake in the constants, not in the input. build_region allocates REGION_SIZE
  // bytes and writes by these offsets, so a longer table would write past the end.
  if (at != REGION_SIZE) std::abort();
  return p;
}

// Needs the text and a zero byte after it, so longer text with the same beginning does not match.
// There is no bounds check here; the caller must make sure the bytes exist.
bool is_header_at(const Bytes &file, size_t p)
{
  return std::equal(HEADER_TEXT.begin(), HEADER_TEXT.end(), file.begin() + (ptrdiff_t)p) &&
         file[p + HEADER_TEXT_LEN] == 0;
}

// For messages: an offset of 2 * CHUNK_SIZE + 10 reads as chunk 2, 10 bytes in.
std::string where(uint64_t offset)
{
  return "file offset " + std::to_string(offset) + " (chunk " + std::to_string(offset / CHUNK_SIZE) + ", " +
         std::to_string(offset % CHUNK_SIZE) + " bytes in)";
}

// Banks count from 0 but header names from 1: bank 0 has Header1.
std::string header_name(int bank) { return "Header" + std::to_string(bank + 1); }

// Lists where the headers start, not their data, and reads just the first s.headers entries, the
// ones scan has filled.
std::string found_list(const Scan &s)
{
  std::string list;
  for (int k = 0; k < s.headers; k++) {
    if (k) list += ", ";
    list += std::to_string(s.data_address[k] - HEADER_SIZE);
  }
  return list.empty() ? "none" : "at " + list;
}

// Must be called before anything else can change errno; code that closes or unlinks first saves
// this text beforehand.
std::string sys_error() { return std::strerror(errno); }

}  // namespace

const std::vector<Piece> &region_pieces()
{
  static const std::vector<Piece> pieces = make_pieces();
  return pieces;
}

// The offset counts from the start of the region, not of the file. A bank number outside the table
// throws.
uint32_t header_offset(int bank)
{
  for (const Piece &p : region_pieces())
    if (p.header && p.bank == bank) return p.offset;
  throw Error("no bank " + std::to_string(bank));
}

void check_image(const Bytes &image, const std::string &what)
{
  if (image.size() != IMAGE_SIZE)
    throw Error(what + " is " + std::to_string(image.size()) + " bytes; a firmware image is " +
                std::to_string(IMAGE_SIZE) + " bytes");
}

void check_pattern(std::string_view pattern)
{
  if (pattern.size() != AGID_CHARS)
    throw Error("the revision pattern \"" + std::string(pattern) + "\" is " + std::to_string(pattern.size()) +
                " bytes; it must be " + std::to_string(AGID_CHARS));
}

// The sum wraps at 65,536: 300 bytes of 0xFF add up to 76,500 and give 10,964 (0x2AD4). Being a
// plain sum, it can be taken in parts and added or subtracted, which verify_file and
// make_consistent depend on.
uint16_t checksum(const uint8_t *data, size_t size)
{
  uint16_t sum = 0;
  for (size_t i = 0; i < size; i++) sum = (uint16_t)(sum + data[i]);
  return sum;
}

std::string hex4(uint16_t value)
{
  char text[5];
  std::snprintf(text, sizeof text, "%04X", (unsigned)value);
  return text;
}

// The inverse of hex4, also accepting lower case: "2AD4" runs through 2, 42, 685 to 10,964.
// Characters are not checked, and a G would count as 16, so callers test for hexadecimal digits
// first.
uint16_t digits_value(const uint8_t *digits)
{
  uint16_t value = 0;
  for (uint32_t i = 0; i < CHKSUM_DIGITS; i++) {
    int c = std::toupper(digits[i]);
    uint8_t digit = (uint8_t)(c >= 0x40 ? c - 55 : c - 48);
    value = (uint16_t)(value * 16 + digit);
  }
  return value;
}

// These digits stand in front of the image and are not part of the sum, so no balancing is needed
// here, unlike in an external image.
std::array<uint8_t, TRAILER_SIZE> make_trailer(const Bytes &image, std::string_view pattern)
{
  check_image(image, "the image");
  check_pattern(pattern);
  std::array<uint8_t, TRAILER_SIZE> t{};
  std::string digits = hex4(checksum(image));
  std::copy(digits.begin(), digits.end(), t.begin());
  std::copy(pattern.begin(), pattern.end(), t.begin() + CHKSUM_DIGITS);
  return t;
}

Bytes build_region(const Bytes &image, std::string_view pattern)
{
  auto trailer = make_trailer(image, pattern);
  Bytes region(REGION_SIZE, 0);  // AGID_AREA, CHKSUM_AREA, alignment and header tails are zero
  for (const Piece &p : region_pieces()) {
    uint8_t *at = region.data() + p.offset;
    if (p.bank < 0) {
      // Of the pieces without a bank, only the trailer has content; the others keep the zeros the
      // region was created with.
      if (p.offset == 0) std::copy(trailer.begin(), trailer.end(), at);
    } else if (p.header) {
      // The zero that is_header_at wants after the text comes from the region's zero fill.
      std::copy(HEADER_TEXT.begin(), HEADER_TEXT.end(), at);
    } else {
      std::copy_n(image.begin() + image_offset(p.bank), p.size, at);
    }
  }
  return region;
}

// Header1 follows the trailer, and this decides how far into a chunk it may begin. Up to and
// including HEADER1_MAX_CHUNK_OFFSET nothing is added; beyond it, the padding moves Header1 to the
// start of the next chunk. The other headers lie at fixed distances behind it, so this one choice
// settles where all of them fall.
uint32_t placement_padding(uint64_t start)
{
  uint32_t into = (uint32_t)((start + TRAILER_SIZE) % CHUNK_SIZE);
  return into <= HEADER1_MAX_CHUNK_OFFSET ? 0 : CHUNK_SIZE - into;
}

// Reads chunk by chunk and takes at most one header from each, until all banks are found or the
// file ends. A header pattern split across two chunks is not seen. The result says what was found,
// not whether it is right; the verify functions judge that.
Scan scan(const Bytes &file)
{
  Scan s;
  uint32_t filesize = (uint32_t)file.size();
  uint32_t location = 0;
  uint32_t totalbytesread = 0;
  do {
    size_t got = location < file.size() ? std::min<size_t>(CHUNK_SIZE, file.size() - location) : 0;
    s.chunks_read++;
    // An empty file ends here, because the loop body runs once before the size is tested.
    if (got == 0) {
      s.read_error = true;
      return s;
    }
    for (size_t p = 0; p + HEADER_PATTERN_LEN <= got; p++) {
      if (!is_header_at(file, location + p)) continue;
      // With Header1 closer to the file's start than a trailer's length this subtraction wraps;
      // verify_file refuses such a file before it uses agid_ptr.
      if (s.headers == 0) s.agid_ptr = location + (uint32_t)p - TRAILER_SIZE;
      s.data_address[s.headers] = location + (uint32_t)p + HEADER_SIZE;
      s.chunk[s.headers] = location / CHUNK_SIZE;
      s.headers++;
      // A second header in the same chunk is passed over, which is why the placement of the region
      // matters.
      break;
    }
    // Advances by a full chunk even after a short last one; a file of two and a half chunks takes
    // three reads.
    location += CHUNK_SIZE;
    totalbytesread += CHUNK_SIZE;
  } while (totalbytesread < filesize && s.headers < BANK_COUNT);
  return s;
}

// Compares the scan with the known position and content of the payload. The region must lie
// completely within the file, which attach ensures by appending it just before.
void verify_attached(const Bytes &file, uint64_t region_start, const Bytes &image)
{
  const std::string failed = "verification failed: ";
  Scan s = scan(file);
  if (s.read_error)
    throw Error(failed + "the locator's read of chunk " + std::to_string(s.chunks_read - 1) +
                " delivers nothing (the file is " + std::to_string(file.size()) + " bytes)");

  // Goes in file order and stops at the first mismatch. A stray header pattern in the program
  // would be taken as Header1 and shift every later one, so the first difference is the one that
  // explains the rest.
  for (int k = 0; k < s.headers; k++) {
    uint64_t expected = region_start + header_offset(k);
    uint64_t found = s.data_address[k] - HEADER_SIZE;
    if (found == expected) continue;
    std::string msg = failed + "the locator takes the bank header at " + where(found) + " as " + header_name(k) +
                      ", but the payload's " + header_name(k) + " is at " + where(expected);
    if (found < region_start) msg += "; a copy of the header pattern lies in front of the payload";
    throw Error(msg);
  }
  if (s.headers < BANK_COUNT) {
    // All headers found so far are in place, so the first missing one has the index s.headers.
    uint64_t missing = region_start + header_offset(s.headers);
    throw Error(failed + "the locator finds " + std::to_string(s.headers) + " of the " + std::to_string(BANK_COUNT) +
                " bank headers (" + found_list(s) + "); " + header_name(s.headers) + " at " + where(missing) +
                " is not found");
  }
  if (s.agid_ptr != region_start)
    throw Error(failed + "the locator reads the trailer at " + where(s.agid_ptr) + ", the payload's trailer is at " +
                where(region_start));

  // The pattern is taken from the file itself, so this comparison really tests the checksum
  // digits.
  auto trailer = make_trailer(image, std::string_view((const char *)&file[region_start + CHKSUM_DIGITS], AGID_CHARS));
  if (!std::equal(trailer.begin(), trailer.end(), file.begin() + (ptrdiff_t)region_start))
    throw Error(failed + "the trailer at " + where(region_start) + " does not hold the image checksum " +
                hex4(checksum(image)));
  for (int k = 0; k < BANK_COUNT; k++) {
    if (!std::equal(image.begin() + image_offset(k), image.begin() + image_offset(k) + BANK_SIZES[k],
                    file.begin() + s.data_address[k]))
      throw Error(failed + "bank " + std::to_string(k) + " at " + where(s.data_address[k]) + " differs from the image");
  }
}

// Checks a program without knowing its image or where the payload starts, so it tests whether the
// payload agrees with itself: header distances, room for trailer and last bank, and digits against
// the sum of the banks.
Scan verify_file(const Bytes &file)
{
  Scan s = scan(file);
  if (s.read_error)
    throw Error("the locator's read of chunk " + std::to_string(s.chunks_read - 1) + " delivers nothing (the file is " +
                std::to_string(file.size()) + " bytes)");
  if (s.headers < BANK_COUNT)
    throw Error("the locator finds " + std::to_string(s.headers) + " of the " + std::to_string(BANK_COUNT) +
                " bank headers (" + found_list(s) + ")");
  for (int k = 1; k < BANK_COUNT; k++) {
    // The distance is not the same for all banks: the one from Header1 to Header2 also spans the
    // small areas after the first bank.
    uint32_t gap = header_offset(k) - header_offset(k - 1);
    if (s.data_address[k] - s.data_address[k - 1] != gap)
      throw Error(header_name(k) + " found at " + where(s.data_address[k] - HEADER_SIZE) + " is not " +
                  std::to_string(gap) + " bytes after " + header_name(k - 1) + " at " +
                  where(s.data_address[k - 1] - HEADER_SIZE));
  }
  if (s.data_address[0] < HEADER_SIZE + TRAILER_SIZE)
    throw Error("Header1 at " + where(s.data_address[0] - HEADER_SIZE) +
                " leaves no room for the trailer in front of it");
  // Computed in 64 bits so that it cannot wrap. Testing the last bank is enough, since each
  // earlier one ends before a header already found.
  uint64_t end = (uint64_t)s.data_address[BANK_COUNT - 1] + LAST_BANK_SIZE;
  if (end > file.size())
    throw Error("bank 6 at " + where(s.data_address[BANK_COUNT - 1]) + " runs past the end of the file");

  uint16_t sum = 0;
  for (int k = 0; k < BANK_COUNT; k++) sum = (uint16_t)(sum + checksum(file.data() + s.data_address[k], BANK_SIZES[k]));
  const uint8_t *digits = file.data() + s.agid_ptr;
  // Must come before digits_value, which would turn other characters into a number without
  // complaint.
  bool hex = std::all_of(digits, digits + CHKSUM_DIGITS, [](uint8_t c) { return std::isxdigit(c) != 0; });
  std::string text((const char *)digits, CHKSUM_DIGITS);
  if (!hex)
    throw Error("the trailer at " + where(s.agid_ptr) + " begins \"" + text + "\", not four hexadecimal digits");
  if (digits_value(digits) != sum)
    throw Error("the trailer's checksum digits " + text + " differ from the banks' checksum " + hex4(sum));
  return s;
}

// Here the digits are part of the bytes they sum up. The messages begin with "it" or "its" because
// run_verify puts the file name in front.
void verify_external(const Bytes &image)
{
  if (image.size() != IMAGE_SIZE)
    throw Error("it holds no bank header, and as an external image it is " + std::to_string(image.size()) +
                " bytes, not " + std::to_string(IMAGE_SIZE));
  const uint8_t *digits = image.data();
  std::string text((const char *)digits, CHKSUM_DIGITS);
  if (!std::all_of(digits, digits + CHKSUM_DIGITS, [](uint8_t c) { return std::isxdigit(c) != 0; }))
    throw Error("it holds no bank header, and as an external image its first four bytes \"" + text +
                "\" are not the four hexadecimal digits of its checksum");
  if (digits_value(digits) != checksum(image))
    throw Error("its trailer's checksum digits " + text + " differ from the image's checksum " + hex4(checksum(image)));
}

// No header at all means an external image. A file with some but not all headers is treated as a
// program, so the message tells which were found; an empty file also goes that way and fails on
// the read.
Scan verify_firmware(const Bytes &file)
{
  Scan s = scan(file);
  if (!s.read_error && s.headers == 0) {
    verify_external(file);
    return s;
  }
  return verify_file(file);
}

// The executable's bytes stay unchanged at the front, followed by zero padding and the region.
// region_start may be null, and is set only after verification has passed.
Bytes attach(const Bytes &exe, const Bytes &image, std::string_view pattern, uint64_t *region_start)
{
  check_image(image, "the image");
  check_pattern(pattern);
  uint32_t pad = placement_padding(exe.size());
  uint64_t start = exe.size() + pad;
  // DOS file offsets and lengths are signed 32-bit.
  if (start + REGION_SIZE > 0x7FFFFFFF)
    throw Error("the executable is " + std::to_string(exe.size()) +
                " bytes; with the payload it would not fit a 32-bit file offset");
  Bytes out = exe;
  out.resize(start, 0);
  Bytes region = build_region(image, pattern);
  out.insert(out.end(), region.begin(), region.end());
  verify_attached(out, start, image);
  if (region_start) *region_start = start;
  return out;
}

// Returns false for a wrong size instead of throwing, and tests the size first because the digits
// are read without further checks.
bool is_consistent(const Bytes &image)
{
  if (image.size() != IMAGE_SIZE) return false;
  if (!std::all_of(image.begin(), image.begin() + CHKSUM_DIGITS, [](uint8_t c) { return std::isxdigit(c) != 0; }))
    return false;
  return digits_value(image.data()) == checksum(image);
}

// Writing the digits changes the sum they must state. This tries every possible checksum, picks
// the one that needs the least change in the filler, spreads that change and writes the digits
// last. Bytes outside the digits and the filler stay as they are.
void make_consistent(Bytes &image)
{
  check_image(image, "the image");
  auto filler_begin = image.begin() + FILLER_OFFSET;
  auto filler_end = filler_begin + FILLER_SIZE;
  // Kept as a full int, not modulo 65,536, because the room left in the filler is worked out from
  // it.
  int filler_sum = 0;
  for (auto it = filler_begin; it != filler_end; ++it) filler_sum += *it;
  // Everything but the digits and the filler.
  uint16_t rest = checksum(image);
  rest = (uint16_t)(rest - checksum(image.data(), CHKSUM_DIGITS) - filler_sum);

  // The digits of T, the filler changed by delta: the image sums to T when
  // rest + digits(T) + filler_sum + delta == T (mod 65,536).  Take the T
  // whose delta is smallest and that the filler can absorb.
  const int room_up = (int)FILLER_SIZE * 255 - filler_sum;
  const int room_down = filler_sum;
  int best_delta = 0;
  long best_t = -1;
  // The counter must be wider than 16 bits, or it would never get past 0xFFFF.
  for (long t = 0; t <= 0xFFFF; t++) {
    std::string d = hex4((uint16_t)t);
    int digit_sum = 0;
    for (char c : d) digit_sum += (uint8_t)c;
    // The cast brings the difference into -32,768..32,767, the shortest way round. With rest 4,096
    // and filler_sum 1,000, t = 0x14C0 (5,312) has digits that sum to 216, and 5,312 - 4,096 - 216
    // - 1,000 leaves a delta of 0.
    int delta = (int16_t)(uint16_t)(t - rest - digit_sum - filler_sum);
    if (delta > room_up || -delta > room_down) continue;
    // Strictly smaller, so among equal changes the lowest checksum wins and the result is
    // reproducible.
    if (best_t < 0 || std::abs(delta) < std::abs(best_delta)) {
      best_t = t;
      best_delta = delta;
    }
  }
  if (best_t < 0) throw Error("the filler area cannot absorb the checksum digits");

  // Spread the change one unit at a time over the filler bytes.
  int step = best_delta > 0 ? 1 : -1;
  // Goes round the filler as often as needed; it ends because the chosen delta fits the room
  // computed above.
  for (auto it = filler_begin; best_delta != 0; ++it) {
    if (it == filler_end) it = filler_begin;
    // Skips bytes at their limit so that none wraps: a delta of 3 turns 10, 255, 20, 7 into 11,
    // 255, 21, 8.
    if ((step > 0 && *it < 255) || (step < 0 && *it > 0)) {
      *it = (uint8_t)(*it + step);
      best_delta -= step;
    }
  }
  std::string digits = hex4((uint16_t)best_t);
  std::copy(digits.begin(), digits.end(), image.begin());
  if (!is_consistent(image)) std::abort();
}

// Leaves the checksum digits alone, so a consistent image may no longer be so until
// make_consistent is called.
void set_pattern(Bytes &image, std::string_view pattern)
{
  check_image(image, "the image");
  check_pattern(pattern);
  std::copy(pattern.begin(), pattern.end(), image.begin() + CHKSUM_DIGITS);
}

// The same recipe gives the same image every time. Pattern and revision overwrite parts of the
// pseudo-random fill, and balancing comes last because all those bytes count in the checksum.
Bytes generate(const Recipe &recipe)
{
  check_pattern(recipe.pattern);
  if (recipe.revision.size() != 4)
    throw Error("the revision \"" + recipe.revision + "\" is " + std::to_string(recipe.revision.size()) +
                " characters; it must be 4");
  Bytes image(IMAGE_SIZE);
  uint32_t state = recipe.seed;
  for (uint8_t &b : image) {
    // Unsigned arithmetic wraps at 32 bits by definition, and the top byte is used because the low
    // bits of such a generator repeat quickly. Seed 0 gives 1,013,904,223 first, whose top byte is
    // 60. Changing the constants or the shift changes the image of every seed.
    state = state * 1664525u + 1013904223u;
    b = (uint8_t)(state >> 24);
  }
  set_pattern(image, recipe.pattern);
  std::string marker = std::string(REVISION_MARKER) + recipe.revision;
  std::copy(marker.begin(), marker.end(), image.begin() + REVISION_OFFSET);
  make_consistent(image);
  return image;
}

Bytes read_file(const std::string &path, uint64_t limit)
{
  // O_NONBLOCK: the open of a FIFO would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Error("cannot read '" + path + "': " + sys_error());
  struct stat st;
  // Asks about the open descriptor, not the path, so the file tested is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("cannot read '" + path + "': not a regular file");
  }
  const std::string too_large = "cannot read '" + path + "': larger than " + std::to_string(limit) + " bytes";
  if ((uint64_t)st.st_size > limit) {
    ::close(fd);
    throw Error(too_large);
  }
  Bytes data;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      std::string why = sys_error();
      ::close(fd);
      throw Error("cannot read '" + path + "': " + why);
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
    // A file that grew since fstat is still refused at the limit.
    if (data.size() > limit) {
      ::close(fd);
      throw Error(too_large);
    }
  }
  ::close(fd);
  return data;
}

// Follows symbolic links to the file that will really be replaced; renaming onto the link itself
// would replace the link. Existing targets other than regular files are refused.
std::string output_target(const std::string &path)
{
  namespace fs = std::filesystem;
  fs::path at(path);
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      // This also covers a link whose target does not exist yet: the target is then created.
      if (errno == ENOENT) return at.string();  // a new file (its folder is checked when it is written)
      throw Error("cannot write '" + path + "': " + sys_error());
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == 40) throw Error("cannot write '" + path + "': too many levels of symbolic links");
      std::error_code ec;
      fs::path to = fs::read_symlink(at, ec);
      if (ec) throw Error("cannot write '" + path + "': " + ec.message());
      // A relative link counts from the folder it lies in: a/link pointing to ../b/x becomes
      // a/../b/x.
      at = to.is_absolute() ? to : at.parent_path() / to;
      continue;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      throw Error("will not write '" + path +
                  "': it is a device, and outputs are written only as files, so that an "
                  "output is either complete or untouched; write a file, then copy it to the device "
                  "(dd if=FILE of=" +
                  path + " bs=64k conv=fsync)");
    if (S_ISDIR(st.st_mode)) throw Error("cannot write '" + path + "': it is a folder");
    if (!S_ISREG(st.st_mode)) throw Error("cannot write '" + path + "': it is not a regular file (a pipe or a socket)");
    return at.string();
  }
}

// Writes a temporary file and renames it over the target, so a failure leaves an earlier output as
// it was. mode_from names a file whose permissions are copied; if it is empty or cannot be
// examined, the usual mode for new files applies.
void write_file(const std::string &path, const Bytes &data, const std::string &mode_from)
{
  std::filesystem::path target(output_target(path));
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // In the target's own folder, because rename cannot cross file systems. mkstemp fills in the X's
  // in place, hence the writable, terminated copy below.
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');

  int fd = ::mkstemp(name.data());
  if (fd < 0) throw Error("cannot write '" + path + "': " + sys_error());
  // Always throws, and the write loop relies on that: after an error it must not go on to add a
  // negative count. The reason is passed as text, made before close can change errno.
  auto fail = [&](const std::string &why) {
    ::close(fd);
    ::unlink(name.data());
    throw Error("cannot write '" + path + "': " + why);
  };

  size_t done = 0;
  while (done < data.size()) {
    // write may accept fewer bytes than offered, so the loop continues from what has been done.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(sys_error());
    }
    done += (size_t)n;
  }

  mode_t mode;
  struct stat st;
  if (!mode_from.empty() && ::stat(mode_from.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644; without this step the file would keep the owner-only mode of mkstemp.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) fail(sys_error());
  // close can still report a write error, so it is checked before the rename. fail is not used
  // from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    std::string why = sys_error();
    ::unlink(name.data());
    throw Error("cannot write '" + path + "': " + why);
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    std::string why = sys_error();
    ::unlink(name.data());
    throw Error("cannot write '" + path + "': " + why);
  }
}

}  // namespace fwpack
