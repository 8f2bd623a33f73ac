/*
 * Maps DOS handle numbers to host file descriptors through one table, in which a negative entry
 * marks a free slot. open puts a new descriptor in the lowest free slot; read, lseek, filelength
 * and close find it again through fd, and close frees the slot for reuse. Failures come back as -1
 * with no reason given.
 */
#include "platform/sim/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace sim {

namespace {
constexpr int ACCESS_MASK = 0x0007;  // the C library's O_RDONLY 1, O_WRONLY 2, O_RDWR 4
constexpr int DOS_SEEK_SET = 0;
constexpr int DOS_SEEK_CUR = 1;
constexpr int DOS_SEEK_END = 2;
}  // namespace

DosFiles::~DosFiles() { close_all(); }

int DosFiles::fd(int handle) const
{
  // A free slot in range yields its own -1, so callers need a single test for a negative
  // descriptor.
  if (handle < FIRST_HANDLE || handle >= HANDLES) return -1;
  return host_fd_[handle];
}

int DosFiles::open(const char *path, int flags)
{
  if (path == nullptr || *path == '\0') return -1;
  // Read access only: O_RDONLY (the low bit of the flag word 0x8001).
  const int access = flags & ACCESS_MASK;
  // 0x8001 masks to 1 and passes, 0x8002 masks to 2 and is refused.
  if (access != 0 && access != 1) return -1;
  int slot = FIRST_HANDLE;
  while (slot < HANDLES && host_fd_[slot] >= 0) ++slot;
  if (slot == HANDLES) return -1;  // too many open files
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the type check can refuse
  // it.
  const int host = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (host < 0) return -1;
  struct stat st;
  if (::fstat(host, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(host);  // a directory or device is not a file to DOS
    return -1;
  }
  host_fd_[slot] = host;
  return slot;
}

int DosFiles::read(int handle, void *buffer, unsigned count)
{
  const int host = fd(handle);
  if (host < 0 || (buffer == nullptr && count > 0)) return -1;
  // The int result can't count higher than INT_MAX, so a larger request is cut short.
  if (count > unsigned(INT_MAX)) count = unsigned(INT_MAX);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(host, static_cast<char *>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already in the buffer are reported in preference to the error.
      return done > 0 ? int(done) : -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int(done);
}

int32_t DosFiles::lseek(int handle, int32_t offset, int whence)
{
  const int host = fd(handle);
  if (host < 0) return -1;
  int how;
  switch (whence) {
    case DOS_SEEK_SET: how = SEEK_SET; break;
    case DOS_SEEK_CUR: how = SEEK_CUR; break;
    case DOS_SEEK_END: how = SEEK_END; break;
    default: return -1;
  }
  const off_t at = ::lseek(host, off_t(offset), how);
  // A position above 2147483647 doesn't fit the result and counts as a failure.
  if (at < 0 || at > INT32_MAX) return -1;
  return int32_t(at);
}

int32_t DosFiles::filelength(int handle)
{
  const int host = fd(handle);
  if (host < 0) return -1;
  struct stat st;
  if (::fstat(host, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return int32_t(st.st_size);
}

int DosFiles::close(int handle)
{
  const int host = fd(handle);
  if (host < 0) return -1;
  ::close(host);
  host_fd_[handle] = -1;
  return 0;
}

void DosFiles::close_all()
{
  // close ignores free slots, so calling this again, as the destructor may, does no harm.
  for (int h = FIRST_HANDLE; h < HANDLES; ++h) close(h);
}

int DosFiles::open_count() const
{
  int n = 0;
  for (int h = FIRST_HANDLE; h < HANDLES; ++h) n += host_fd_[h] >= 0;
  return n;
}

}  // namespace sim
