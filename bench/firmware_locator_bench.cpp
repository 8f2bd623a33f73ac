// The bank locator's throughput on a large executable, beside a plain
// sequential read of the same file in 40,960-byte chunks, on the simulated
// PC's DOS files.  Prints figures; asserts nothing.
//
//   firmware_locator_bench [MiB]     (default 64: payload at the end)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "tools/fwpack/payload.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double time_locator(const char *path)
{
  rfd = plat::open(path, plat::O_RDONLY | plat::O_BINARY);
  filesize = (uint32_t)plat::filelength(rfd);
  auto t0 = Clock::now();
  FindEntryPoint();
  double s = seconds_since(t0);
  plat::close(rfd);
  if (total_bank_no != BANK_COUNT) {
    std::fprintf(stderr, "locator found %u headers\n", (unsigned)total_bank_no);
    std::exit(1);
  }
  return s;
}

double time_plain_read(const char *path)
{
  int fd = plat::open(path, plat::O_RDONLY | plat::O_BINARY);
  auto t0 = Clock::now();
  uint32_t sum = 0;
  int got;
  while ((got = plat::read(fd, receive_mem, CHUNK_SIZE)) > 0) sum += receive_mem[got - 1];
  double s = seconds_since(t0);
  plat::close(fd);
  if (sum == 0xFFFFFFFF)  // keeps the reads from being optimised away
    std::printf(" ");
  return s;
}

}  // namespace

int main(int argc, char **argv)
{
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  if (mib < 1) mib = 1;
  size_t size = mib << 20;

  // A large program with the payload at its end, as fwpack attaches it.
  std::vector<uint8_t> program(size - fwpack::REGION_SIZE - CHUNK_SIZE);
  uint32_t state = 1;
  for (uint8_t &b : program) {
    state = state * 1664525u + 1013904223u;
    b = (uint8_t)(state >> 24);
  }
  fwpack::Bytes file = fwpack::attach(program, fwpack::generate({}), fwpack::DEFAULT_PATTERN, nullptr);
  std::string path = "/tmp/locator_bench_" + std::to_string(::getpid()) + ".exe";
  std::ofstream(path, std::ios::binary).write((const char *)file.data(), (std::streamsize)file.size());

  sim::boot_default();
  const int rounds = 5;
  double best_locate = 1e9, best_read = 1e9;
  for (int i = 0; i < rounds; i++) {
    best_read = std::min(best_read, time_plain_read(path.c_str()));
    best_locate = std::min(best_locate, time_locator(path.c_str()));
  }
  std::remove(path.c_str());

  double mb = (double)file.size() / 1e6;
  std::printf("file: %.1f MB, payload at %u, best of %d rounds\n", mb, AGID_ptr, rounds);
  std::printf("plain sequential read: %8.3f ms  %8.1f MB/s\n", best_read * 1e3, mb / best_read);
  std::printf("bank locator:          %8.3f ms  %8.1f MB/s\n", best_locate * 1e3, mb / best_locate);
  std::printf("locator time / read time: %.2f\n", best_locate / best_read);
  return 0;
}
