// DOS file handles on host files: read-only access, as the program needs it.
// Handles are small integers as DOS gives them: 0-4 belong to the standard
// devices, files get 5 upward, up to the process's handle table of 20.
#ifndef PLATFORM_SIM_DOS_FILES_H
#define PLATFORM_SIM_DOS_FILES_H

#include <cstdint>

namespace sim {

class DosFiles {
 public:
  static constexpr int FIRST_HANDLE = 5;
  static constexpr int HANDLES = 20;

  DosFiles() = default;
  DosFiles(const DosFiles &) = delete;
  DosFiles &operator=(const DosFiles &) = delete;
  ~DosFiles();

  // Opens an existing regular file for reading (access mode 0 of `flags`;
  // the text/binary bit changes nothing here).  Directories, devices and
  // write access are refused.  Handle, or -1.
  int open(const char *path, int flags);
  // Bytes read, 0 at the end of the file, -1 for a bad handle or a failed read.
  int read(int handle, void *buffer, unsigned count);
  // New position from the start, or -1.
  int32_t lseek(int handle, int32_t offset, int whence);
  int32_t filelength(int handle);
  int close(int handle);
  void close_all();
  int open_count() const;

 private:
  int fd(int handle) const;
  int host_fd_[HANDLES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace sim

#endif
