// Recording on the bare PC: the command-line word pc.record=com1 (taken off
// before the program sees its arguments) records the run in memory and sends
// it over COM1 when the program has ended, as the text form of the recording
// (platform/record/README.md): lines that a terminal capture keeps intact,
// among the screen's own lines.
#include <cstdint>

#include "platform/pc/pc.h"
#include "platform/record/build_id.h"
#include "platform/record/record.h"

namespace {

constexpr uint32_t CAPACITY = 512 * 1024;
constexpr uint32_t LINE_BYTES = 32;

uint8_t recording[CAPACITY];

void store_write(uint32_t at, const uint8_t *bytes, uint32_t n) { memcpy(recording + at, bytes, n); }

}  // namespace

namespace pc {

bool record_requested;

void record_start(int argc, char *const argv[])
{
  if (record_requested) rec::start(rec::Store{store_write, CAPACITY, nullptr}, "pc", CDRW_BUILD_ID, argc, argv);
}

void record_send(int status)
{
  if (!rec::active) return;
  rec::exit(status);
  uint32_t size = rec::finish();
  char line[8 + 9 + LINE_BYTES * 2 + 9 + 3];  // "CDRWREC ", offset, bytes, checksum, CR LF
  for (uint32_t at = 0; at < size; at += LINE_BYTES) {
    uint32_t n = size - at < LINE_BYTES ? size - at : LINE_BYTES;
    int length = format_to(line, sizeof line, "CDRWREC %08lX ", static_cast<unsigned long>(at));
    for (uint32_t i = 0; i < n; ++i)
      length += format_to(line + length, static_cast<int>(sizeof line) - length, "%02X", recording[at + i]);
    format_to(line + length, static_cast<int>(sizeof line) - length, " %08lX\r\n",
              static_cast<unsigned long>(rec::checksum(recording + at, n)));
    serial_puts(line);
  }
  if (rec::dropped() > 0) {
    format_to(line, sizeof line, "[pc] recording full: the last %lu events were dropped\r\n",
              static_cast<unsigned long>(rec::dropped()));
    serial_puts(line);
  }
}

}  // namespace pc
