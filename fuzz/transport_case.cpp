// The transport against a drive whose every register answer comes from the
// fuzz input.
//
// Input: the command's direction (none, in, out, or a direction the
// transport does not know), the IDE position, the expected byte count, the
// status the drive shows before the PACKET command and for how many reads,
// an interrupt storm (pulses, period), and then the drive's phases, seven
// bytes each: status, interrupt reason, byte count low and high, error,
// flags (interrupt at the start, one spurious interrupt later, how the phase
// ends), the BSY time before it and a count.  The PACKET command starts the
// first phase; each phase ends after the data words its byte count implies,
// after a given number of data words or after a given number of status
// reads, and the next follows after its BSY time.  After the last phase the
// drive shows DRQ clear with the last phase's other registers.
//
// Checked after every command: the sanitizers saw no access outside
// receive_mem; a data-out phase sent no more bytes than it had and a
// data-in phase took no more bytes than the buffer holds, and left
// byte_count_save no larger than it was; the command ended
// within its time-outs in virtual time; cdrom_int is 0 and the channel's mask
// bit as the BIOS left it; and restore_all_irq puts the masks and vectors back.
#include "fuzz/cases.h"
#include "fuzz/input.h"

#include "ide/ide.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "tests/kit/scripted_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t STATUS_BSY = 0x80;

// BSY times before a phase, in nanoseconds: from none to past the 5.0 s
// interrupt time-out.
constexpr sim::Nanos DELAYS[8] = {0,
                                  10 * sim::MICRO,
                                  200 * sim::MICRO,
                                  5 * sim::MILLI,
                                  90 * sim::MILLI,
                                  500 * sim::MILLI,
                                  2500 * sim::MILLI,
                                  6 * sim::SECOND};

using fuzzcase::Input;

// The drive of the last input stays alive until the next machine is booted:
// the old machine's pending events point at it.
std::unique_ptr<kit::ScriptedDrive> g_drive;

}  // namespace

const char *fuzzcase::transport_case(const uint8_t *data, size_t size)
{
  Input in{data, size};
  uint16_t direction = in.byte() % 4;
  int position = in.byte() % 4;
  uint32_t expected = in.u24() & 0x1FFFF;

  sim::Machine &m = sim::boot("");
  const uint16_t base = search_var[position].ps_port;
  const int irq = base == 0x1F0 ? 14 : 15;
  const uint8_t irq_bit = base == 0x1F0 ? 0x40 : 0x80;
  g_drive = std::make_unique<kit::ScriptedDrive>(m, base, irq);
  kit::ScriptedDrive &drive = *g_drive;
  // Registers readable while BSY, INTRQ held until the next edge, data words
  // only with DRQ; after the last phase DRQ clear with its other registers;
  // asked a hundred times for the reason with no word moved, it ends the
  // command.
  drive.busy_hides_registers = false;
  drive.status_read_acks = false;
  drive.data_needs_drq = true;
  drive.drq_clear_after_last = true;
  drive.give_up_after_reason_reads = 100;

  drive.idle_status = in.byte();
  uint8_t reads = in.byte();
  drive.idle_reads = reads == 0xFF ? 0xFFFF : reads;
  uint8_t storm = in.byte();
  drive.storm_pulses = (storm & 0x80) ? (uint16_t)((storm & 0x7F) * 8) : 0;
  drive.storm_period = DELAYS[1 + in.byte() % 4];
  // The packet request right after the PACKET command, then the phases.
  kit::Step request = kit::packet_request();
  request.delay = 0;
  drive.steps.push_back(request);
  while (in.at + 7 <= in.size && drive.steps.size() < 65) {
    kit::Step p;
    p.status = in.byte() & (uint8_t)~STATUS_BSY;
    p.reason = in.byte();
    uint8_t count_lo = in.byte();
    p.count = (uint16_t)(count_lo | in.byte() << 8);
    p.error = in.byte();
    uint8_t flags = in.byte();
    p.irq = flags & 1;
    const bool spurious = flags & 2;
    static const kit::Step::End ENDS[3] = {kit::Step::End::COUNT_WORDS, kit::Step::End::WORDS,
                                           kit::Step::End::STATUS_READS};
    p.end = ENDS[(flags >> 2) % 3];
    p.delay = DELAYS[(flags >> 4) & 7];
    const uint8_t n = in.byte();
    // A phase that ends after data words ends at the first one at least.
    p.words = p.end == kit::Step::End::WORDS ? std::max<uint32_t>(n, 1) : n;
    p.spurious = spurious ? sim::MILLI * (1 + n % 16) : 0;
    drive.steps.push_back(p);
  }

  // The program's interrupt state as a fresh run has it.
  cdrom_int = 0;
  cdrom_int_flag = 0;
  primary_irq_trapped = 0;
  secondary_irq_trapped = 0;
  save_org_mask();
  drive_sel = (uint8_t)search_var[position].ms_port;
  set_all_port_value(base);
  trap_irq();

  for (int i = 0; i < 12; i++) com[i] = (uint8_t)(0x12 + i);
  cur_io_type = direction;
  byte_count_save = expected;
  const sim::Nanos start = m.now();
  send_atapi_cmd();
  const double seconds = double(m.now() - start) / double(sim::SECOND);

  if (cdrom_int != 0) return "cdrom_int is left set";
  // A data-in phase only ever lowers the count to what arrived.
  if (byte_count_save > expected) return "byte_count_save grew past the expected length";
  if (direction == 2 && drive.gave_up) return "the data-out phase kept taking blocks without sending a word";
  if (drive.bytes_out > expected) return "the data-out phase sent more than it had";
  if (drive.bytes_in > RECEIVE_MEM_SIZE) return "the data-in phase took more than the buffer holds";

  // Time-outs: 2.0 s for BSY, 1.0 s for DRQ and 2.0 s for the packet
  // request, then 5.0 s per interrupt of a no-data or data-in command, or a
  // single 0.1 s try before the first data-out block and up to 500 tries
  // before each later one.  Each wait counts from the tick after its start
  // and may overrun by the tick it ends on.
  const double tick = 1 / 18.2;
  double limit = 2.0 + 1.0 + 2.0 + 6 * tick;
  if (direction == 2)
    limit += (drive.reason_reads + 2.0) * 500 * (0.1 + 2 * tick);
  else
    limit += (drive.edges + 2.0) * (5.0 + 2 * tick);
  if (seconds > limit) {
    std::fprintf(stderr, "%.3f s against a limit of %.3f s\n", seconds, limit);
    return "the command outlasted its time-outs";
  }

  // Every wait puts the channel's mask bit back as it found it, so the
  // command leaves it as the BIOS did.
  if ((m.pic_mask(1) & irq_bit) != (sim::DEFAULT_SLAVE_MASK & irq_bit))
    return "the channel's mask bit is not back as the command found it";

  restore_all_irq();
  if (m.pic_mask(0) != sim::DEFAULT_MASTER_MASK || m.pic_mask(1) != sim::DEFAULT_SLAVE_MASK)
    return "the masks are not back as the BIOS left them";
  for (uint8_t v : {0x76, 0x77})
    if (m.vector(v) != m.bios_vector(v)) return "a vector is not back as the BIOS left it";
  return nullptr;
}
