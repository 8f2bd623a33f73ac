// One full upgrade on the built-in simulated PC, from the program's own
// payload, and what it costs:
//
//   - wall time of the whole run;
//   - virtual time, beside the time the drive itself is busy plus the bus
//     time of the words moved: the rest is what the program adds;
//   - port accesses per data word sent (the floor is one OUT per word);
//   - heap allocations made by the program's own code during the run;
//   - peak memory of the process, and the program's static data;
//   - the same run recorded (CDRWFLASH_RECORD): its wall time beside the
//     runs without, and the recording's size.
//
// The program's code is linked here as a shared library of its own, so an
// allocation can be told apart by where it was called from: the program's
// code, or the simulated PC serving it.  Prints figures; asserts nothing.
//
//   upgrade_bench [timed runs]      (default 5)
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

// The counting allocator's own functions sit in a section of their own, so
// that the walk up the stack can step over them.
#define ALLOCATOR_HOOK __attribute__((section("cdrw_bench_hooks"), noinline))
extern "C" char __start_cdrw_bench_hooks[], __stop_cdrw_bench_hooks[];

namespace {

// ---- Allocation counting ------------------------------------------------------

struct Range {
  uintptr_t first = 0, end = 0;
  bool holds(uintptr_t a) const { return a >= first && a < end; }
};

Range g_program_code;         // the program's shared library, executable part
Range g_simulator_code;       // this executable: the simulated PC
Range g_hooks;                // the counting allocator in it
size_t g_program_static = 0;  // the program's writable data and bss

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_all_allocations{0};
std::atomic<uint64_t> g_program_allocations{0};
thread_local bool t_in_hook = false;

// Who asked for memory: the nearest caller that is either the program's code
// or the simulator's, skipping the C and C++ libraries in between (so that an
// allocation inside, say, a string function is charged to its caller).
ALLOCATOR_HOOK void count_allocation()
{
  if (!g_counting.load(std::memory_order_relaxed) || t_in_hook) return;
  t_in_hook = true;
  g_all_allocations++;
  void *frames[16];
  int n = backtrace(frames, 16);
  for (int i = 0; i < n; i++) {
    uintptr_t a = reinterpret_cast<uintptr_t>(frames[i]);
    if (g_hooks.holds(a)) continue;
    if (g_program_code.holds(a)) {
      g_program_allocations++;
      break;
    }
    if (g_simulator_code.holds(a)) break;
  }
  t_in_hook = false;
}

int find_code(struct dl_phdr_info *info, size_t, void *)
{
  const bool program = std::strstr(info->dlpi_name, "libcdrw_program") != nullptr;
  const bool simulator = info->dlpi_name[0] == '\0';
  if (!program && !simulator) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t first = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_flags & PF_X) {
      Range &r = program ? g_program_code : g_simulator_code;
      if (r.end == 0) r = Range{first, first + ph.p_memsz};
    } else if ((ph.p_flags & PF_W) && program) {
      g_program_static += ph.p_memsz;
    }
  }
  return 0;
}

// ---- One run --------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct RunResult {
  int status = -1;
  double wall = 0;
  nlohmann::json report;
};

RunResult upgrade_once(bool trace)
{
  sim::Machine &m = sim::boot_default();
  m.set_trace_enabled(trace);
  std::string program = CDRWFLASH_BIN_PATH;
  char *argv[] = {program.data(), nullptr};

  RunResult r;
  const auto t0 = Clock::now();
  g_counting = true;
  r.status = sim::run_main(1, argv);
  g_counting = false;
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.report = m.report();
  return r;
}

// The drive at IDE position `position` in the report.
nlohmann::json device(const nlohmann::json &report, int position)
{
  for (const auto &channel : report["ide"])
    for (const auto &d : channel["devices"])
      if (d["ide"] == position) return d;
  return {};
}

// The built-in machine's CD-R/RW drive keeps the default timings.
constexpr double READY_TIME = 0.00005, BLOCK_TIME = 0.0002, COMPLETION_TIME = 0.0001, FLASH_TIME = 25.0;
// The simulated bus: about 1 us per port access.
constexpr double PORT_ACCESS_TIME = 1e-6;

void print_figures(const RunResult &traced, const std::vector<double> &walls)
{
  const nlohmann::json &r = traced.report;
  const nlohmann::json cdrw = device(r, 1);
  if (traced.status != 0 || !cdrw.contains("page_writes") || cdrw["page_writes"].size() != 7 ||
      cdrw["flash"]["state"] != "programmed") {
    std::printf("the upgrade did not succeed (status %d); no figures\n", traced.status);
    return;
  }

  std::vector<double> sorted = walls;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (double w : walls) mean += w;
  mean /= (double)walls.size();
  std::printf("one full upgrade, built-in machine, program's own payload\n\n");
  std::printf("wall time                  %8.1f ms best, %.1f ms median, %.1f ms mean of %zu runs (trace off)\n",
              sorted.front() * 1e3, sorted[sorted.size() / 2] * 1e3, mean * 1e3, walls.size());
  std::printf("                           %8.1f ms with the port trace on\n\n", traced.wall * 1e3);

  // What the drive spends by itself: each packet command is ready, moves its
  // data in one block (every transfer of this run fits one) and completes;
  // then the flash programming.  Plus the bus time of every word moved.
  const double virtual_seconds = r["virtual_seconds"].get<double>();
  const uint64_t packets = cdrw["packets"].size();
  const uint64_t bytes_out = cdrw["bytes_from_host"].get<uint64_t>();
  const uint64_t bytes_in = cdrw["bytes_to_host"].get<uint64_t>();
  const uint64_t words = (bytes_out + 1) / 2 + (bytes_in + 1) / 2 + 6 * packets;
  const double drive_busy = (double)packets * (READY_TIME + BLOCK_TIME + COMPLETION_TIME) + FLASH_TIME;
  const double bus = (double)words * PORT_ACCESS_TIME;
  std::printf("virtual time               %8.3f s in all (detection, listing and the upgrade)\n", virtual_seconds);
  std::printf("  drive busy               %8.3f s (%llu packet commands, flash programming %.1f s)\n", drive_busy,
              (unsigned long long)packets, FLASH_TIME);
  std::printf("  bus time of words moved  %8.3f s (%llu words: data and packets)\n", bus, (unsigned long long)words);
  std::printf("  ratio                    %8.3f (virtual / (busy + bus))\n", virtual_seconds / (drive_busy + bus));

  // The upgrade run alone, from its first page write's PACKET command to the
  // end: what the program adds beyond the drive there.
  const auto &trace = sim::machine().trace();
  sim::Nanos first_write = 0, last = trace.empty() ? 0 : trace.back().time;
  int packet_commands = 0;
  for (const sim::PortAccess &a : trace)
    if (a.write && !a.bios && a.port == 0x1F7 && a.value == 0xA0 && ++packet_commands == 3) first_write = a.time;
  const double run_seconds = double(last - first_write) / sim::SECOND;
  const double run_busy = 7 * (READY_TIME + BLOCK_TIME + COMPLETION_TIME) + FLASH_TIME;
  const double run_bus = (7.0 * (40960 / 2 + 6)) * PORT_ACCESS_TIME;
  std::printf("  before the first bank   %8.3f s (detection, listing, MODE SENSE)\n",
              double(first_write) / sim::SECOND);
  std::printf("  the seven page writes    %8.3f s, against %.3f s busy + %.3f s bus: ratio %.3f\n\n", run_seconds,
              run_busy, run_bus, run_seconds / (run_busy + run_bus));

  // Port accesses per data word sent.
  uint64_t program_accesses = 0, data_port_outs = 0, during_writes = 0;
  for (const sim::PortAccess &a : trace) {
    if (a.bios) continue;
    program_accesses++;
    if (a.time >= first_write) during_writes++;
    if (a.write && a.width == 16 && a.port == 0x1F0) data_port_outs++;
  }
  const double data_words = (double)bytes_out / 2;
  // The primary channel's packets go out through the same port, six words each.
  const uint64_t data_word_outs = data_port_outs - 6 * packets;
  std::printf("port accesses              %llu by the program (%llu by the BIOS's handlers)\n",
              (unsigned long long)program_accesses, (unsigned long long)r["bios_port_accesses"].get<uint64_t>());
  std::printf("  data words sent          %.0f; data-port OUTs %llu besides the packets' (%.3f per word; floor 1)\n",
              data_words, (unsigned long long)data_word_outs, (double)data_word_outs / data_words);
  std::printf("  per data word sent       %.4f over the whole run, %.4f during the page writes\n\n",
              (double)program_accesses / data_words, (double)during_writes / data_words);
}

}  // namespace

// ---- The allocator, counted ---------------------------------------------------------

extern "C" {
ALLOCATOR_HOOK void *malloc(size_t size)
{
  count_allocation();
  return __libc_malloc(size);
}
ALLOCATOR_HOOK void *calloc(size_t n, size_t size)
{
  count_allocation();
  return __libc_calloc(n, size);
}
ALLOCATOR_HOOK void *realloc(void *p, size_t size)
{
  count_allocation();
  return __libc_realloc(p, size);
}
ALLOCATOR_HOOK void *memalign(size_t alignment, size_t size)
{
  count_allocation();
  return __libc_memalign(alignment, size);
}
ALLOCATOR_HOOK void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
ALLOCATOR_HOOK int posix_memalign(void **out, size_t alignment, size_t size)
{
  void *p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void *p) { __libc_free(p); }
}

ALLOCATOR_HOOK void *operator new(size_t size)
{
  if (void *p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
ALLOCATOR_HOOK void *operator new[](size_t size) { return operator new(size); }
ALLOCATOR_HOOK void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
ALLOCATOR_HOOK void *operator new[](size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

int main(int argc, char **argv)
{
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  dl_iterate_phdr(find_code, nullptr);
  g_hooks = Range{reinterpret_cast<uintptr_t>(__start_cdrw_bench_hooks),
                  reinterpret_cast<uintptr_t>(__stop_cdrw_bench_hooks)};
  if (g_program_code.end == 0) {
    std::printf("the program's library is not loaded; no figures\n");
    return 0;
  }
  void *warm[4];
  backtrace(warm, 4);  // loads the unwinder before anything is counted

  struct rusage before;
  getrusage(RUSAGE_SELF, &before);

  std::vector<double> walls;
  uint64_t program_allocations = 0, all_allocations = 0;
  for (int i = 0; i < runs; i++) {
    g_all_allocations = 0;
    g_program_allocations = 0;
    RunResult r = upgrade_once(false);
    walls.push_back(r.wall);
    program_allocations = std::max<uint64_t>(program_allocations, g_program_allocations);
    all_allocations = g_all_allocations - g_program_allocations;
  }
  g_all_allocations = 0;
  g_program_allocations = 0;
  RunResult traced = upgrade_once(true);
  program_allocations = std::max<uint64_t>(program_allocations, g_program_allocations);

  print_figures(traced, walls);

  // Recording on: the runs again, each recorded to a file as
  // CDRWFLASH_RECORD does it.
  char recording[] = "/tmp/cdrwflash-bench-XXXXXX";
  const int fd = mkstemp(recording);
  if (fd >= 0) {
    close(fd);
    setenv("CDRWFLASH_RECORD", recording, 1);
    std::vector<double> recorded;
    for (int i = 0; i < runs; i++) recorded.push_back(upgrade_once(false).wall);
    unsetenv("CDRWFLASH_RECORD");
    struct stat st {};
    const long long size = stat(recording, &st) == 0 ? (long long)st.st_size : -1;
    std::remove(recording);
    std::vector<double> off = walls;
    std::sort(off.begin(), off.end());
    std::sort(recorded.begin(), recorded.end());
    const double off_median = off[off.size() / 2], on_median = recorded[recorded.size() / 2];
    std::printf(
        "recording                  %8.1f ms median with CDRWFLASH_RECORD, %.1f ms without: %+.1f ms (%+.0f%%)\n",
        on_median * 1e3, off_median * 1e3, (on_median - off_median) * 1e3, 100 * (on_median - off_median) / off_median);
    std::printf(
        "                           %lld bytes (%.1f KiB) for the whole run: detection, listing and seven banks\n",
        size, double(size) / 1024);
    std::printf(
        "                           recording off, each platform call tests one flag; the data-port OUTs per word are "
        "the figure above\n\n");
  }

  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  std::printf("heap allocations           %llu by the program's code (goal 0); %llu by the simulated PC serving it\n",
              (unsigned long long)program_allocations, (unsigned long long)all_allocations);
  std::printf("memory                     %ld KiB peak resident (%ld KiB before the first run)\n", after.ru_maxrss,
              before.ru_maxrss);
  std::printf("                           %zu bytes of static data in the program's code\n", g_program_static);
  return 0;
}
