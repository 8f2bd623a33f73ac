/*
 * Gathers the recording in memory while the program runs and makes a host file of it only at the
 * end. record_start gives the recorder a store built from store_write and the virtual clock, so
 * its bytes land in g_bytes; record_finish closes the recording, cuts the buffer to the size the
 * recorder reports and has write_whole put it in place. record_fault looks only at the environment
 * and the file system, so it needs neither of them to have run.
 */
#include "platform/sim/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/record/build_id.h"
#include "platform/record/record.h"
#include "platform/sim/sim_machine.h"

namespace sim {

namespace {

std::vector<uint8_t> g_bytes;
std::string g_path;

// The buffer grows to the end of each write that passes it, so writes may come at any offset and
// in any order; a gap before `at` holds zeros until it is written.
void store_write(uint32_t at, const uint8_t *bytes, uint32_t n)
{
  if (g_bytes.size() < size_t(at) + n) g_bytes.resize(size_t(at) + n);
  std::memcpy(g_bytes.data() + at, bytes, n);
}

// Virtual time in microseconds: the timeline's clock.
uint32_t store_now_us() { return uint32_t(current().now() / MICRO); }

const char *record_path()
{
  const char *path = std::getenv("CDRWFLASH_RECORD");
  return path && *path ? path : nullptr;
}

// Written beside its place under a temporary name and renamed into place,
// so that the file is either the whole recording or as it was.
bool write_whole(const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp makes the file readable by its owner alone. The umask can only be read by setting it,
  // so it is put back at once; a umask of 022 gives the file mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The data must be on the disk before the rename, or a crash could leave the final name on a
  // file with part of its bytes.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string record_fault()
{
  const char *replay = std::getenv("CDRWFLASH_REPLAY");
  const char *path = record_path();
  if (replay && *replay) {
    if (path != nullptr)
      return "CDRWFLASH_RECORD and CDRWFLASH_REPLAY do not go together: a replay runs no machine to record";
    if (access(replay, R_OK) != 0) return std::string("CDRWFLASH_REPLAY: cannot read ") + replay;
  }
  if (path == nullptr) return "";
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    return std::string("CDRWFLASH_RECORD: cannot write the recording to ") + path + " (a folder)";
  // The folder must take the temporary file the recording is written to.
  const std::filesystem::path folder = std::filesystem::path(path).has_parent_path()
                                           ? std::filesystem::path(path).parent_path()
                                           : std::filesystem::path(".");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return std::string("CDRWFLASH_RECORD: cannot write the recording to ") + path;
  return "";
}

void record_start(int argc, char *const argv[])
{
  const char *path = record_path();
  if (path == nullptr) return;
  g_path = path;
  g_bytes.clear();
  g_bytes.reserve(1 << 16);
  rec::start(rec::Store{&store_write, 0x40000000u, &store_now_us}, "sim", CDRW_BUILD_ID, argc, argv);
}

void record_finish(int status)
{
  if (!rec::active) return;
  rec::exit(status);
  const uint32_t size = rec::finish();
  g_bytes.resize(size);
  if (!write_whole(g_path, g_bytes))
    std::fprintf(stderr, "cdrwflash: cannot write the recording to %s\n", g_path.c_str());
}

}  // namespace sim
