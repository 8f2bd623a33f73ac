// Recording on DOS: the environment variable CDRWREC names the file
// (SET CDRWREC=A:\CDRW.REC).  The recording is kept in a DOS memory block of
// its own, outside the program's 64 KB data segment, and written to the file
// only once the program has ended and put the IDE vectors and the 8259 masks
// back: DOS is never asked to write while the program's handlers hold the
// IRQs.  It goes to a temporary file beside the named one, renamed into
// place when whole, so the named file is either the recording or as it was.
// What went wrong, and a recording that did not fit, is said on standard
// error at the end.
#include <cstdint>

#include "platform/common/common.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/record/build_id.h"
#include "platform/record/record.h"

namespace {

constexpr uint16_t MOST_PARAGRAPHS = 0x4000;  // 256 KB
constexpr uint16_t LEAST_PARAGRAPHS = 32;     // 512 bytes, the least the recorder takes
constexpr uint16_t WRITE_PARAGRAPHS = 0x800;  // 32 KB per DOS write
constexpr uint16_t STDERR = 2;
constexpr int PATH_SIZE = 80;

enum Fault { NO_FAULT, NOT_A_DOS_NAME, NO_MEMORY };

char path[PATH_SIZE];
char temporary[PATH_SIZE];
Fault fault;
uint16_t block;  // segment of the memory block
uint32_t capacity;

void store_write(uint32_t at, const uint8_t *bytes, uint32_t n)
{
  for (uint32_t i = 0; i < n; ++i, ++at)
    dos::far_pokeb(static_cast<uint16_t>(block + (at >> 4)), static_cast<uint16_t>(at & 15), bytes[i]);
}

// A line on standard error.
void say(const char *line)
{
  dos::Regs r = dos::regs(0x4000);
  r.ebx = STDERR;
  r.ecx = strlen(line);
  r.edx = reinterpret_cast<uint32_t>(line);
  dos::dos_int21(&r);
}

// A memory block of MOST_PARAGRAPHS, or the largest there is; its size in
// paragraphs, 0 when there is none worth having.
uint16_t allocate()
{
  dos::Regs r = dos::regs(0x4800);
  r.ebx = MOST_PARAGRAPHS;
  dos::dos_int21(&r);
  if (!(r.flags & dos::CARRY)) {
    block = static_cast<uint16_t>(r.eax);
    return MOST_PARAGRAPHS;
  }
  uint16_t largest = static_cast<uint16_t>(r.ebx);
  if (largest < LEAST_PARAGRAPHS) return 0;
  r = dos::regs(0x4800);
  r.ebx = largest;
  dos::dos_int21(&r);
  if (r.flags & dos::CARRY) return 0;
  block = static_cast<uint16_t>(r.eax);
  return largest;
}

bool call_ok(dos::Regs &r)
{
  dos::dos_int21(&r);
  return !(r.flags & dos::CARRY);
}

void remove_file(const char *name)
{
  dos::Regs r = dos::regs(0x4100);
  r.edx = reinterpret_cast<uint32_t>(name);
  dos::dos_int21(&r);
}

// The recording's `size` bytes into the temporary file, then renamed to the
// named one.
bool write_recording(uint32_t size)
{
  dos::Regs r = dos::regs(0x3C00);  // create, normal attributes
  r.edx = reinterpret_cast<uint32_t>(temporary);
  if (!call_ok(r)) return false;
  uint16_t handle = static_cast<uint16_t>(r.eax);
  bool ok = true;
  for (uint32_t at = 0; ok && at < size; at += WRITE_PARAGRAPHS * 16u) {
    uint32_t n = size - at < WRITE_PARAGRAPHS * 16u ? size - at : WRITE_PARAGRAPHS * 16u;
    r = dos::regs(0x4000);
    r.ebx = handle;
    r.ecx = n;
    r.ds = static_cast<uint16_t>(block + (at >> 4));
    r.edx = 0;
    ok = call_ok(r) && (r.eax & 0xFFFF) == n;  // fewer bytes: the disk is full
  }
  r = dos::regs(0x3E00);
  r.ebx = handle;
  ok = call_ok(r) && ok;
  if (ok) {
    remove_file(path);
    r = dos::regs(0x5600);
    r.edx = reinterpret_cast<uint32_t>(temporary);
    r.edi = reinterpret_cast<uint32_t>(path);
    ok = call_ok(r);
  }
  if (!ok) remove_file(temporary);
  return ok;
}

}  // namespace

namespace dos {

void record_start(int argc, char *const argv[])
{
  if (!environment("CDRWREC", path, PATH_SIZE) || path[0] == 0) return;
  if (strlen(path) >= PATH_SIZE - 1 || !fits_dos_names(path)) {
    fault = NOT_A_DOS_NAME;
    return;
  }
  // The temporary file: CDRWREC.$$$ in the named file's folder.
  int folder = 0;
  for (int i = 0; path[i] != 0; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') folder = i + 1;
  if (folder + 12 >= PATH_SIZE) {
    fault = NOT_A_DOS_NAME;
    return;
  }
  memcpy(temporary, path, folder);
  strcpy(temporary + folder, "CDRWREC.$$$");
  uint16_t paragraphs = allocate();
  if (paragraphs == 0) {
    fault = NO_MEMORY;
    return;
  }
  capacity = paragraphs * 16u;
  rec::start(rec::Store{store_write, capacity, nullptr}, "dos", CDRW_BUILD_ID, argc, argv);
}

void record_finish(int status)
{
  char line[200];
  if (fault == NOT_A_DOS_NAME) {
    common::format_to(line, sizeof line, "CDRWREC: %s is not a DOS file name: no recording made.\r\n", path);
    say(line);
  }
  if (fault == NO_MEMORY) say("CDRWREC: no memory free for a recording: no recording made.\r\n");
  if (!rec::active) return;
  rec::exit(status);
  uint32_t size = rec::finish();
  if (handlers_installed()) {
    say("CDRWREC: the program ended with its interrupt handlers in place: the recording was not written.\r\n");
    return;
  }
  if (!write_recording(size)) {
    common::format_to(line, sizeof line, "CDRWREC: cannot write %s: no recording made.\r\n", path);
    say(line);
    return;
  }
  if (rec::dropped() > 0) {
    common::format_to(line, sizeof line,
                      "CDRWREC: the recording's memory (%lu bytes) was full: the last %lu events were dropped; "
                      "%s holds the run up to there.\r\n",
                      static_cast<unsigned long>(capacity), static_cast<unsigned long>(rec::dropped()), path);
    say(line);
  }
}

}  // namespace dos
