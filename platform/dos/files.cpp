// Files, the disk flush and the command line through DOS.
//
// argv[0] is the program's full path, which DOS 3 and later put after the
// environment strings (the double zero, then a count word, then the path);
// argv[1..] are the command tail in the PSP split at blanks, as a DOS C
// runtime splits it.  While a recording is made each file call is recorded
// once it is done.
#include <cstdint>

#include "platform/common/recorded.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t PSP_ENVIRONMENT = 0x2C;  // segment of the environment block
constexpr uint16_t PSP_TAIL_LENGTH = 0x80;
constexpr uint16_t PSP_TAIL = 0x81;
constexpr int TAIL_SIZE = 128;
constexpr int PATH_SIZE = 128;
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000;  // 32 KB, the largest DOS environment

char tail[TAIL_SIZE];
char self_path[PATH_SIZE];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program's path from the environment block, or "" where DOS put none.
void read_self_path(uint16_t psp)
{
  uint16_t env = dos::far_peekw(psp, PSP_ENVIRONMENT);
  self_path[0] = 0;
  if (env == 0) return;
  uint16_t at = 0;
  while (at < ENVIRONMENT_LIMIT && (dos::far_peekb(env, at) != 0 || dos::far_peekb(env, at + 1) != 0)) ++at;
  if (at >= ENVIRONMENT_LIMIT) return;
  at += 2;
  if (dos::far_peekw(env, at) == 0) return;  // no strings follow
  at += 2;
  int n = 0;
  for (char c; n < PATH_SIZE - 1 && (c = static_cast<char>(dos::far_peekb(env, at + n))) != 0; ++n) self_path[n] = c;
  self_path[n] = 0;
}

int32_t dos_lseek(int handle, int32_t offset, uint8_t whence)
{
  dos::Regs r = dos::regs(0x4200 | whence);
  r.ebx = static_cast<uint16_t>(handle);
  r.ecx = static_cast<uint32_t>(offset) >> 16;
  r.edx = static_cast<uint32_t>(offset) & 0xFFFF;
  dos::dos_int21(&r);
  if (r.flags & dos::CARRY) return -1;
  return static_cast<int32_t>((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
}

}  // namespace

namespace dos {

// The environment block holds NAME=value strings, each ended by a zero, and
// a zero after the last.
bool environment(const char *name, char *out, int size)
{
  uint16_t env = far_peekw(psp_segment(), PSP_ENVIRONMENT);
  if (env == 0 || size <= 0) return false;
  int length = static_cast<int>(strlen(name));
  for (uint16_t at = 0; at < ENVIRONMENT_LIMIT && far_peekb(env, at) != 0;) {
    int i = 0;
    while (i < length && far_peekb(env, static_cast<uint16_t>(at + i)) == static_cast<uint8_t>(name[i])) ++i;
    if (i == length && far_peekb(env, static_cast<uint16_t>(at + i)) == '=') {
      at = static_cast<uint16_t>(at + i + 1);
      int n = 0;
      for (char c; n < size - 1 && (c = static_cast<char>(far_peekb(env, at + n))) != 0; ++n) out[n] = c;
      out[n] = 0;
      return true;
    }
    while (at < ENVIRONMENT_LIMIT && far_peekb(env, at) != 0) ++at;
    ++at;
  }
  return false;
}

int command_line(char **argv, int max_args)
{
  uint16_t psp = psp_segment();
  read_self_path(psp);
  int length = far_peekb(psp, PSP_TAIL_LENGTH);
  if (length > TAIL_SIZE - 1) length = TAIL_SIZE - 1;
  int n = 0;
  for (char c; n < length && (c = static_cast<char>(far_peekb(psp, PSP_TAIL + n))) != '\r'; ++n) tail[n] = c;
  tail[n] = 0;

  int argc = 0;
  argv[argc++] = self_path;
  for (char *p = tail; *p != 0 && argc < max_args;) {
    while (is_blank(*p)) *p++ = 0;
    if (*p == 0) break;
    argv[argc++] = p;
    while (*p != 0 && !is_blank(*p)) ++p;
  }
  argv[argc] = nullptr;
  return argc;
}

}  // namespace dos

namespace plat {

// Read-only access (DOS access mode 0); DOS has no text mode of its own, so
// binary is what it always does.
namespace {

int dos_open(const char *path, int flags)
{
  if ((flags & 0x0003) != O_RDONLY || !dos::fits_dos_names(path)) return -1;
  dos::Regs r = dos::regs(0x3D00);
  r.edx = reinterpret_cast<uint32_t>(path);
  dos::dos_int21(&r);
  if (r.flags & dos::CARRY) return -1;
  return static_cast<int>(r.eax & 0xFFFF);
}

int dos_read(int handle, void *buffer, unsigned count)
{
  if (count > 0xFFFF) count = 0xFFFF;  // one DOS read moves at most 64 KB - 1
  dos::Regs r = dos::regs(0x3F00);
  r.ebx = static_cast<uint16_t>(handle);
  r.ecx = count;
  r.edx = reinterpret_cast<uint32_t>(buffer);
  dos::dos_int21(&r);
  if (r.flags & dos::CARRY) return -1;
  return static_cast<int>(r.eax & 0xFFFF);
}

// The length from a seek to the end; the position is put back.
int32_t dos_filelength(int handle)
{
  int32_t here = dos_lseek(handle, 0, 1);
  if (here < 0) return -1;
  int32_t length = dos_lseek(handle, 0, 2);
  dos_lseek(handle, here, 0);
  return length;
}

int dos_close(int handle)
{
  dos::Regs r = dos::regs(0x3E00);
  r.ebx = static_cast<uint16_t>(handle);
  dos::dos_int21(&r);
  return r.flags & dos::CARRY ? -1 : 0;
}

}  // namespace

int open(const char *path, int flags)
{
  common::call_begins();
  int handle = dos_open(path, flags);
  common::call_ends([&] { rec::open(path, flags, handle); });
  return handle;
}

int read(int handle, void *buffer, unsigned count)
{
  common::call_begins();
  int n = dos_read(handle, buffer, count);
  common::call_ends([&] { rec::read(handle, count, n, buffer); });
  return n;
}

int32_t lseek(int handle, int32_t offset, int whence)
{
  common::call_begins();
  int32_t at = whence != SEEK_SET || offset < 0 ? -1 : dos_lseek(handle, offset, 0);
  common::call_ends([&] { rec::lseek(handle, offset, whence, at); });
  return at;
}

int32_t filelength(int handle)
{
  common::call_begins();
  int32_t length = dos_filelength(handle);
  common::call_ends([&] { rec::filelength(handle, length); });
  return length;
}

int close(int handle)
{
  common::call_begins();
  int result = dos_close(handle);
  common::call_ends([&] { rec::close(handle, result); });
  return result;
}

}  // namespace plat

namespace dos {

// DOS's own buffers first (int 21h 0Dh), then a write-behind cache through
// the multiplex interrupt's cache call, asked only of a cache that answers
// its installation check (AX=4A10h BX=0 gives AX=BABEh): a DOS without one
// passes function 4Ah on to handlers that may read BX as something else.
void flush_disks()
{
  Regs r = regs(0x0D00);
  dos_int21(&r);
  constexpr uint32_t CACHE_CALL = 0x4A10;
  constexpr uint32_t CACHE_PRESENT = 0xBABE;
  constexpr uint32_t CACHE_COMMIT = 0x0001;
  Regs check = regs(CACHE_CALL);
  check.ebx = 0;
  dos_int2f(&check);
  if ((check.eax & 0xFFFF) != CACHE_PRESENT) return;
  Regs commit = regs(CACHE_CALL);
  commit.ebx = CACHE_COMMIT;
  dos_int2f(&commit);
}

}  // namespace dos
