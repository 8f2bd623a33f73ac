// What one command costs through the transport on the simulated CD-R/RW
// drive: a 40,960-byte page write (bank 0) and a 38-byte INQUIRY, in wall
// time, virtual time and port accesses, for the drive's default block size
// and for small blocks.  Prints figures; asserts nothing.
//
//   ide_transport_bench [runs]     (default 20)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ide/ide.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Byte 4 holds the allocation length, 0x26 = 38, and has to agree with the byte count inquiry()
// passes to measure().
const uint8_t INQUIRY_38[12] = {0x12, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct Cost {
  double wall_us;
  double virtual_ms;
  uint64_t accesses;
  int result;
};

// Boots a fresh machine for each run and selects its drive. The caller's settings are appended
// last, so they fall inside the [ide.primary.slave] table.
sim::Machine &boot_drive(const char *settings)
{
  sim::Machine &m = sim::boot(std::string("[machine]\n[ide.primary.slave]\ntype = \"cdrw\"\n") + settings);
  // Tracing is switched off so that recording each port access does not add to the wall time.
  m.set_trace_enabled(false);
  drive_sel = (uint8_t)search_var[1].ms_port;
  set_all_port_value(search_var[1].ps_port);
  trap_irq();
  return m;
}

// Loads the transport's shared command state before sampling any counter, so only send_atapi_cmd()
// is measured. The copy is sized by com because packet is a plain pointer here.
Cost measure(sim::Machine &m, const uint8_t packet[12], uint16_t io, uint32_t count)
{
  memcpy(com, packet, sizeof com);
  cur_io_type = io;
  byte_count_save = count;
  sim::Nanos v0 = m.now();
  uint64_t a0 = m.port_accesses();
  auto t0 = Clock::now();
  int r = send_atapi_cmd();
  double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return {wall, double(m.now() - v0) / double(sim::MILLI), m.port_accesses() - a0, r};
}

void page_write(const char *label, const char *settings, int runs)
{
  double best = 1e30;
  Cost c{};
  for (int i = 0; i < runs; i++) {
    sim::Machine &m = boot_drive(settings);
    uint16_t sum = 0;
    // The running sum wraps at 16 bits and must cover exactly the bytes sent, since it goes into
    // the packet as the checksum.
    for (uint32_t k = 0; k < RECEIVE_MEM_SIZE; k++) {
      receive_mem[k] = (uint8_t)(k * 31);
      sum = (uint16_t)(sum + receive_mem[k]);
    }
    // Bytes 7-8 give the length big-endian, 0xA000 = 40,960; bytes 9-10 give the checksum, high
    // byte first.
    const uint8_t packet[12] = {0x55,         0x00, 0x2B, 'Q', 'E', 'V', 0x00, 0xA0, 0x00, (uint8_t)(sum >> 8),
                                (uint8_t)sum, 0x00};
    c = measure(m, packet, 2, 40960);
    best = c.wall_us < best ? c.wall_us : best;
    // Undoes boot_drive()'s trap_irq() before the next run boots another machine.
    restore_all_irq();
  }
  // Only the wall time is the best of the runs; the other figures come from the last one.
  std::printf("page write, %-18s %9.1f us wall (best of %d), %8.3f ms virtual, %6llu port accesses, result %d\n", label,
              best, runs, c.virtual_ms, (unsigned long long)c.accesses, c.result);
}

void inquiry(int runs)
{
  double best = 1e30;
  Cost c{};
  for (int i = 0; i < runs; i++) {
    sim::Machine &m = boot_drive("");
    c = measure(m, INQUIRY_38, 1, 38);
    best = c.wall_us < best ? c.wall_us : best;
    restore_all_irq();
  }
  std::printf(
      "INQUIRY, 38 bytes             %9.1f us wall (best of %d), %8.3f ms virtual, %6llu port accesses, result %d\n",
      best, runs, c.virtual_ms, (unsigned long long)c.accesses, c.result);
}

}  // namespace

int main(int argc, char **argv)
{
  // Text that is not a number gives 0, which becomes one run.
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  if (runs < 1) runs = 1;
  page_write("one 40,960 block:", "", runs);
  page_write("2,048-byte blocks:", "max_block = 2048\n", runs);
  inquiry(runs);
  return 0;
}
