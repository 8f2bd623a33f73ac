// The host files the simulated PC reads and writes for itself: the machine
// file, a drive's flash file, the machine report and the recording.
//
// A file is read only when it is a regular file, and never beyond the size
// it may have: a device, a FIFO or a file that is too large is refused with
// a message instead of being read without end.  A file is written under a
// temporary name beside it, flushed to the disk and renamed into place, so
// that it is either the whole new content or as it was.
#ifndef PLATFORM_SIM_HOST_FILES_H
#define PLATFORM_SIM_HOST_FILES_H

#include <cstddef>
#include <string>

namespace sim {

enum class ReadResult { READ, MISSING, REFUSED };

// Reads the regular file `path` into `bytes`, refusing one larger than
// `limit` bytes.  MISSING when there is no such file; REFUSED, with the
// reason in `error` ("is not a regular file", "cannot be read: ...", "is
// larger than N bytes"), when it cannot be taken.
ReadResult read_file(const std::string &path, size_t limit, std::string &bytes, std::string &error);

// Writes `size` bytes to `path` through a temporary file in its folder and a
// rename; a symbolic link is followed, so the file it names is replaced.
// False, with the reason in `error`, when the file could not be written; the
// old file then stays as it was.
bool write_whole_file(const std::string &path, const void *data, size_t size, std::string &error);

// The folder `path` would be written in can take the temporary file
// (it exists, and it may be written and searched).
bool folder_writable(const std::string &path);

// True when `a` and `b` name the same existing file.
bool same_file(const std::string &a, const std::string &b);

}  // namespace sim

#endif
