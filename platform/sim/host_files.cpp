/*
 * Reads a whole regular file into memory under a size limit, and replaces a whole file by way of a
 * temporary one. Both directions check the file type before moving content and retry transfers
 * that a signal interrupted. Error texts are phrases that leave out the path. The two small
 * queries, on folder permission and file identity, change nothing on the disk.
 */
#include "platform/sim/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sim {

namespace fs = std::filesystem;

ReadResult read_file(const std::string &path, size_t limit, std::string &bytes, std::string &error)
{
  bytes.clear();
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // error is left untouched here; only REFUSED sets it.
    if (errno == ENOENT) return ReadResult::MISSING;
    error = std::string("cannot be read: ") + std::strerror(errno);
    return ReadResult::REFUSED;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "is not a regular file";
    return ReadResult::REFUSED;
  }
  const std::string too_large = "is larger than " + std::to_string(limit) + " bytes";
  if (uint64_t(st.st_size) > limit) {
    ::close(fd);
    error = too_large;
    return ReadResult::REFUSED;
  }
  // One byte more than the limit is asked for, so that a file that grew
  // since fstat is still seen to be too large.
  bytes.resize(limit + 1);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      bytes.clear();
      return ReadResult::REFUSED;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  ::close(fd);
  if (done > limit) {
    bytes.clear();
    error = too_large;
    return ReadResult::REFUSED;
  }
  // Drops the unused tail: the buffer was limit + 1 bytes long, the file only done.
  bytes.resize(done);
  return ReadResult::READ;
}

namespace {

std::string folder_of(const std::string &path)
{
  const fs::path p(path);
  // "out/a.bin" gives "out"; a bare "a.bin" has no parent and gives the current folder.
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

}  // namespace

bool folder_writable(const std::string &path) { return ::access(folder_of(path).c_str(), W_OK | X_OK) == 0; }

bool same_file(const std::string &a, const std::string &b)
{
  struct stat sa, sb;
  // Device and inode together identify a file, so hard links and symbolic links to it compare
  // equal.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Not both there yet: the same place once made absolute.
  std::error_code ea, eb;
  // weakly_canonical accepts a path whose last parts don't exist, so "./new.bin" and "new.bin"
  // still match. An error on either side gives false.
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  return !ea && !eb && pa == pb;
}

bool write_whole_file(const std::string &path, const void *data, size_t size, std::string &error)
{
  std::string target = path;
  std::error_code ec;
  // rename would replace the link itself, so the path it leads to becomes the target.
  if (fs::is_symlink(path, ec)) {
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
      error = "cannot follow the link: " + ec.message();
      return false;
    }
    target = resolved.string();
  }
  // Only a regular file is replaced: renaming over a device or a FIFO would
  // put a file in its place.
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = "is not a regular file";
    return false;
  }
  // Staying in the target's folder keeps the rename within one file system. mkstemp overwrites the
  // X's in this string with the name it chose.
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
  }
  // mkstemp creates the file for its owner only, so the mode is set explicitly: the old file's
  // bits, or for a new file 0666 less the umask, such as 0644 under 022.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  const char *bytes = static_cast<const char *>(data);
  size_t done = 0;
  int failure = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno; calling it a full disk ends the loop with a reason.
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(n);
  }
  // Content must reach the disk before the rename gives it the final name. Each later step keeps
  // the first failure recorded.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // The target has not been touched at this point; only the temporary file needs removing.
    std::remove(temporary.c_str());
    error = std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace sim
