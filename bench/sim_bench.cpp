// What the simulated PC costs in wall time: one port access with and without
// the trace, a 50-second clock poll, and a full upgrade run by the program's
// executable on the built-in machine.  Prints figures; asserts nothing.
//
//   sim_bench [runs of the full upgrade]     (default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/sim/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void port_accesses(bool trace)
{
  sim::Machine &m = sim::boot("[machine]\n");
  m.set_trace_enabled(trace);
  constexpr int ACCESSES = 2000000;
  const auto t0 = Clock::now();
  // The sum is printed below, so the reads have a visible use and cannot be dropped as dead code.
  uint32_t sum = 0;
  for (int i = 0; i < ACCESSES; ++i) sum += plat::inport(0x1F0);
  const double s = seconds_since(t0);
  std::printf("port access, trace %-3s   %7.1f ns each (%d word reads, sum %u)\n", trace ? "on" : "off",
              s * 1e9 / ACCESSES, ACCESSES, sum);
}

void clock_poll()
{
  sim::Machine &m = sim::boot("[machine]\n");
  const auto t0 = Clock::now();
  const sim::Nanos v0 = m.now();
  // The unsigned difference from this start stays right even if the counter wraps. At the PC's
  // 18.2 ticks per second, 910 ticks make 50 s.
  const uint32_t start = plat::clock();
  unsigned polls = 0;
  while (plat::clock() - start < 910) ++polls;
  std::printf("50 s clock poll          %7.3f ms wall, %.3f s virtual, %u polls\n", seconds_since(t0) * 1e3,
              double(m.now() - v0) / sim::SECOND, polls);
}

// Times the whole child process, shell and program start-up included. One failed run abandons the
// figures.
void full_upgrade(int runs)
{
  const std::string report = "/tmp/sim_bench_report.json";
  // The echo answers the program's prompt on standard input, and env drops any inherited
  // CDRWFLASH_MACHINE so that the built-in machine is used.
  const std::string command = std::string("echo 1 | env -u CDRWFLASH_MACHINE CDRWFLASH_REPORT=") + report + " '" +
                              CDRWFLASH_BIN_PATH + "' > /dev/null";
  double best = 1e9, total = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::printf("full upgrade: the program failed\n");
      return;
    }
    const double s = seconds_since(t0);
    best = s < best ? s : best;
    total += s;
  }
  // Read once after the loop, so the virtual time and port accesses describe a single run, not a
  // mean.
  std::ifstream in(report);
  // With exceptions turned off, a missing or malformed report yields a discarded value, which is
  // tested next.
  const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
  if (r.is_discarded()) {
    std::printf("full upgrade: no report\n");
    return;
  }
  std::printf("full upgrade             %7.1f ms wall best, %.1f ms mean of %d; %.1f s virtual, %llu port accesses\n",
              best * 1e3, total * 1e3 / runs, runs, r["virtual_seconds"].get<double>(),
              (unsigned long long)r["port_accesses"].get<uint64_t>());
}

}  // namespace

int main(int argc, char **argv)
{
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  port_accesses(true);
  port_accesses(false);
  clock_poll();
  // At least one run is needed, because the mean divides by the count.
  full_upgrade(runs > 0 ? runs : 1);
  return 0;
}
