// The bank locator on executable-like files made from the fuzz input.
//
// Input: a 24-bit file size (0 to 393,216 bytes), a count of header
// plantings, each a 24-bit offset and a kind (a whole bank header, the header
// text with a nonzero byte after it, a text cut short, a header laid across
// a chunk boundary), then filler bytes repeated over the whole file.  The
// file goes to a temporary path and is scanned through the simulated PC's
// DOS files, as the program scans its own executable.
//
// Checked: no access outside receive_mem (the sanitizers), the scan ends,
// every header it reports lies inside the file and is a real one, one per
// chunk in file order, the unreported banks stay 0, and the results equal a
// plain scan of the same bytes.  Only the empty file ends the program, with
// status 255.
#include "fuzz/cases.h"
#include "fuzz/input.h"

#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "platform/sim/run_state.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MAX_FILE = 6 * 65536;
constexpr uint8_t PATTERN[HEADER_PATTERN_LEN] = {'Q', 'E', 'V', ' ', 'C', 'D', '-', 'R', 'O', 'M',
                                                 ' ', 'U', 'P', 'G', 'R', 'A', 'D', 'E', 0};

std::string g_path;

void remove_file() { unlink(g_path.c_str()); }

using fuzzcase::Input;

// The file the input describes.
std::vector<uint8_t> build_file(Input &in)
{
  uint32_t size = in.u24() % (MAX_FILE + 1);
  uint32_t plantings = in.byte() % 24;
  struct Planting {
    uint32_t offset;
    uint8_t kind;
  };
  std::vector<Planting> plant;
  for (uint32_t i = 0; i < plantings; i++) {
    uint32_t offset = in.u24();
    plant.push_back({offset, (uint8_t)in.byte()});
  }
  std::vector<uint8_t> file(size, 0);
  if (in.at < in.size) {
    size_t filler = in.size - in.at;
    for (uint32_t i = 0; i < size; i++) file[i] = in.data[in.at + i % filler];
  }
  for (const Planting &p : plant) {
    if (size == 0) break;
    uint32_t at = p.offset % size;
    uint8_t header[HEADER_SIZE] = {};
    memcpy(header, PATTERN, HEADER_PATTERN_LEN);
    uint32_t length = HEADER_SIZE;
    switch (p.kind & 3) {
      case 0:  // a whole bank header
        break;
      case 1:  // the text followed by a nonzero byte
        header[HEADER_TEXT_LEN] = (uint8_t)(1 + (p.kind >> 2));
        break;
      case 2:  // the text cut short
        length = 1 + (p.kind >> 2) % HEADER_TEXT_LEN;
        break;
      case 3: {  // a header across the nearest chunk boundary
        uint32_t boundary = (at / CHUNK_SIZE + 1) * CHUNK_SIZE;
        uint32_t back = 1 + (p.kind >> 2) % (HEADER_PATTERN_LEN - 1);
        at = boundary - back;
        break;
      }
    }
    for (uint32_t i = 0; i < length && at + i < size; i++) file[at + i] = header[i];
  }
  return file;
}

struct Expected {
  uint32_t data_address[BANK_COUNT] = {};
  uint32_t agid_ptr = 0;
  uint16_t banks = 0;
};

// The locator's rule, applied to bytes in memory: chunks of 40,960, the
// first whole pattern inside a chunk, at most seven.
Expected plain_scan(const std::vector<uint8_t> &file)
{
  Expected e;
  for (uint32_t chunk = 0; chunk < file.size() && e.banks < BANK_COUNT; chunk += CHUNK_SIZE) {
    uint32_t end = std::min<uint32_t>(chunk + CHUNK_SIZE, (uint32_t)file.size());
    for (uint32_t p = chunk; p + HEADER_PATTERN_LEN <= end; p++) {
      if (file[p] != PATTERN[0] || memcmp(&file[p], PATTERN, HEADER_PATTERN_LEN) != 0) continue;
      if (e.banks == 0) e.agid_ptr = p - TRAILER_SIZE;
      e.data_address[e.banks++] = p + HEADER_SIZE;
      break;
    }
  }
  return e;
}

}  // namespace

const char *fuzzcase::locator_case(const uint8_t *data, size_t size)
{
  if (g_path.empty()) {
    char name[] = "/tmp/cdrwflash-locator-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "no temporary file";
    close(fd);
    g_path = name;
    std::atexit(remove_file);
  }
  Input in{data, size};
  std::vector<uint8_t> file = build_file(in);
  std::FILE *out = std::fopen(g_path.c_str(), "wb");
  if (!out || (!file.empty() && std::fwrite(file.data(), 1, file.size(), out) != file.size()) || std::fclose(out) != 0)
    return "cannot write the temporary file";

  sim::Machine &m = sim::boot("");
  rfd = plat::open(g_path.c_str(), plat::O_RDONLY | plat::O_BINARY);
  if (rfd < 0) return "the file does not open";
  filesize = (uint32_t)plat::filelength(rfd);
  save_org_mask();

  // The read-failure exit comes back here instead of ending the process.
  sim::g_run.active = true;
  if (setjmp(sim::g_run.exit_point) != 0) {
    sim::g_run.active = false;
    if (!file.empty()) return "the program ended on a file with bytes to read";
    if (m.report()["exit_status"] != 255) return "the read failure did not end with status 255";
    return nullptr;
  }
  FindEntryPoint();
  sim::g_run.active = false;

  if (file.empty()) return "an empty file was scanned without a read failure";
  if (total_bank_no > BANK_COUNT) return "more banks than seven";
  uint32_t last_chunk = 0;
  for (uint16_t k = 0; k < BANK_COUNT; k++) {
    if (k >= total_bank_no) {
      if (data_address[k] != 0) return "a bank not found has an offset";
      continue;
    }
    uint32_t header = data_address[k] - HEADER_SIZE;
    if (data_address[k] < HEADER_SIZE || header + HEADER_PATTERN_LEN > file.size()) return "a header outside the file";
    if (memcmp(&file[header], PATTERN, HEADER_PATTERN_LEN) != 0) return "a header where the file holds none";
    if (header / CHUNK_SIZE != (header + HEADER_PATTERN_LEN - 1) / CHUNK_SIZE)
      return "a header across a chunk boundary";
    uint32_t chunk = header / CHUNK_SIZE + 1;
    if (chunk <= last_chunk) return "two headers from one chunk, or out of order";
    last_chunk = chunk;
  }
  if (total_bank_no > 0 && AGID_ptr != data_address[0] - HEADER_SIZE - TRAILER_SIZE)
    return "the trailer is not in front of the first header";
  // The scan stopped after the chunk that held the seventh header, or at
  // the end of the file.
  uint32_t chunks_read = location / CHUNK_SIZE;
  uint32_t chunks_in_file = (uint32_t)((file.size() + CHUNK_SIZE - 1) / CHUNK_SIZE);
  if (chunks_read > chunks_in_file || (total_bank_no == BANK_COUNT && chunks_read != last_chunk) ||
      (total_bank_no < BANK_COUNT && chunks_read != chunks_in_file))
    return "the scan read the wrong number of chunks";

  Expected e = plain_scan(file);
  if (e.banks != total_bank_no || memcmp(e.data_address, data_address, sizeof data_address) != 0 ||
      (e.banks > 0 && e.agid_ptr != AGID_ptr))
    return "the locator differs from a plain scan of the file";

  plat::close(rfd);
  restore_all_irq();
  return nullptr;
}
