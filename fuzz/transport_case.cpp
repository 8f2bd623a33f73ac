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

#include "ide/ide.h"
#include "platform/platform.h"
#include "platform/sim/machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t STATUS_BSY = 0x80;
constexpr uint8_t STATUS_DRQ = 0x08;
constexpr uint8_t CMD_PACKET = 0xA0;

// BSY times before a phase, in nanoseconds: from none to past the 5.0 s
// interrupt time-out.
constexpr sim::Nanos DELAYS[8] = {0,
                                  10 * sim::kMicro,
                                  200 * sim::kMicro,
                                  5 * sim::kMilli,
                                  90 * sim::kMilli,
                                  500 * sim::kMilli,
                                  2500 * sim::kMilli,
                                  6 * sim::kSecond};

struct Input {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t u16() { return (uint16_t)(byte() | byte() << 8); }
};

enum class End : uint8_t { kCountWords, kWords, kStatusReads };

struct Phase {
  uint8_t status, reason, count_lo, count_hi, error;
  bool irq, spurious;
  End end;
  sim::Nanos delay;
  uint16_t n;
};

// The drive on one channel's task-file ports.
class FuzzDrive : public sim::PortDevice {
 public:
  FuzzDrive(sim::Machine &m, uint16_t base, int irq) : m_(m), base_(base), irq_(irq) {}

  uint8_t idle_status = 0x50;
  uint16_t idle_reads = 0;        // status reads before the drive shows 0x50; 0xFFFF: never
  uint16_t storm_pulses = 0;
  sim::Nanos storm_period = 0;
  std::vector<Phase> phases;

  uint32_t words_in = 0;          // data words the host read
  // Bytes of the buffer the data words carried, in each direction: every
  // word carries two, except the last word of an odd block, which carries
  // its low half only.  The block is the byte count the host last read;
  // words beyond it count two bytes each.
  uint32_t bytes_in = 0;
  uint32_t bytes_out = 0;
  uint32_t edges = 0;             // interrupt edges raised
  uint32_t reason_reads = 0;      // reads of the interrupt reason
  // Reads of the interrupt reason in a row with no data word moved.  A
  // data-out phase moves at least one word for every block it accepts, so a
  // long run of them means it keeps asking without sending: the drive then
  // drops DRQ to end the command, and the case reports it.
  uint32_t reads_without_data = 0;
  bool asked_without_sending = false;

  uint8_t in8(uint16_t port) override
  {
    switch (port - base_) {
      case 1: return error_;
      case 2: return read_reason();
      case 4: block_lo_ = count_lo_; block_words_ = 0; return count_lo_;
      case 5: block_hi_ = count_hi_; block_words_ = 0; return count_hi_;
      case 7: return read_status();
      case 0x206: return started_ ? (busy_ ? STATUS_BSY : status_) : idle_status;   // alternate status
      default: return 0;
    }
  }

  void out8(uint16_t port, uint8_t value) override
  {
    if (port - base_ != 7 || value != CMD_PACKET || started_)
      return;
    started_ = true;
    status_ = 0x58;   // asks for the packet: six words
    reason_ = 0x01;
    packet_words_ = 6;
    if (storm_pulses > 0) {
      for (uint16_t i = 0; i < storm_pulses; i++)
        edge_at(m_.now() + storm_period * (i + 1));
    }
  }

  uint16_t in16(uint16_t port) override
  {
    if (port != base_ || !(status_ & STATUS_DRQ) || busy_)
      return 0;
    words_in++;
    bytes_in += word_bytes();
    reads_without_data = 0;
    data_access();
    return (uint16_t)(0x5A00 | (words_in & 0xFF));
  }

  void out16(uint16_t port, uint16_t) override
  {
    if (port != base_ || !(status_ & STATUS_DRQ) || busy_)
      return;
    if (packet_words_ > 0) {
      if (--packet_words_ == 0)
        next_phase();
      return;
    }
    bytes_out += word_bytes();
    reads_without_data = 0;
    data_access();
  }

 private:
  // Bytes the next data word carries within the block the host last read.
  uint32_t word_bytes()
  {
    uint32_t block = block_hi_ * 256u + block_lo_;
    uint32_t word = ++block_words_;
    return 2 * word == block + 1 ? 1 : 2;
  }

  uint8_t read_reason()
  {
    reason_reads++;
    if (started_ && ++reads_without_data > 100 && !asked_without_sending) {
      asked_without_sending = true;
      status_ &= (uint8_t)~STATUS_DRQ;
      current_ = phases.size();
    }
    return reason_;
  }

  uint8_t read_status()
  {
    if (!started_) {
      if (idle_reads != 0xFFFF && reads_++ >= idle_reads)
        return 0x50;
      return idle_status;
    }
    if (busy_)
      return STATUS_BSY;
    if (current_ < phases.size() && phases[current_].end == End::kStatusReads &&
        ++in_phase_ > phases[current_].n)
      next_phase();
    return busy_ ? STATUS_BSY : status_;
  }

  void data_access()
  {
    if (current_ >= phases.size())
      return;
    const Phase &p = phases[current_];
    uint32_t words = p.end == End::kCountWords ? ((p.count_hi * 256u + p.count_lo) + 1) / 2 : p.n;
    if (p.end != End::kStatusReads && ++in_phase_ >= words)
      next_phase();
  }

  // Leaves the phase in progress (or the packet request) for the next one,
  // with BSY for the next phase's delay in between.
  void next_phase()
  {
    current_ = started_phase_ ? current_ + 1 : 0;
    started_phase_ = true;
    in_phase_ = 0;
    if (current_ >= phases.size()) {
      status_ &= (uint8_t)~STATUS_DRQ;
      return;
    }
    const Phase p = phases[current_];
    busy_ = true;
    m_.schedule(m_.now() + p.delay, [this, p] {
      busy_ = false;
      status_ = p.status & (uint8_t)~STATUS_BSY;
      reason_ = p.reason;
      count_lo_ = p.count_lo;
      count_hi_ = p.count_hi;
      error_ = p.error;
      if (p.irq)
        edge_at(m_.now());
      if (p.spurious)
        edge_at(m_.now() + sim::kMilli * (1 + p.n % 16));
    });
  }

  void edge_at(sim::Nanos at)
  {
    edges++;
    m_.schedule(at, [this] {
      m_.set_irq_line(irq_, false);
      m_.set_irq_line(irq_, true);
    });
  }

  sim::Machine &m_;
  uint16_t base_;
  int irq_;
  bool started_ = false;
  bool started_phase_ = false;
  bool busy_ = false;
  uint8_t status_ = 0x50, reason_ = 0, count_lo_ = 0, count_hi_ = 0, error_ = 0;
  uint16_t reads_ = 0;
  uint8_t block_lo_ = 0, block_hi_ = 0;   // the byte count as the host last read it
  uint32_t block_words_ = 0;             // data words moved since then
  int packet_words_ = 0;
  size_t current_ = 0;
  uint32_t in_phase_ = 0;
};

// The drive of the last input stays alive until the next machine is booted:
// the old machine's pending events point at it.
std::unique_ptr<FuzzDrive> g_drive;

}  // namespace

const char *fuzzcase::transport_case(const uint8_t *data, size_t size)
{
  Input in{data, size};
  uint16_t direction = in.byte() % 4;
  int position = in.byte() % 4;
  uint32_t expected = (in.u16() | (uint32_t)(in.byte() & 1) << 16);

  sim::Machine &m = sim::boot("");
  const uint16_t base = search_var[position].ps_port;
  const int irq = base == 0x1F0 ? 14 : 15;
  const uint8_t irq_bit = base == 0x1F0 ? 0x40 : 0x80;
  g_drive = std::make_unique<FuzzDrive>(m, base, irq);
  FuzzDrive &drive = *g_drive;
  m.map_ports(base, (uint16_t)(base + 7), &drive);
  m.map_ports((uint16_t)(base + 0x206), (uint16_t)(base + 0x206), &drive);

  drive.idle_status = in.byte();
  uint8_t reads = in.byte();
  drive.idle_reads = reads == 0xFF ? 0xFFFF : reads;
  uint8_t storm = in.byte();
  drive.storm_pulses = (storm & 0x80) ? (uint16_t)((storm & 0x7F) * 8) : 0;
  drive.storm_period = DELAYS[1 + in.byte() % 4];
  while (in.at + 7 <= in.size && drive.phases.size() < 64) {
    Phase p;
    p.status = in.byte();
    p.reason = in.byte();
    p.count_lo = in.byte();
    p.count_hi = in.byte();
    p.error = in.byte();
    uint8_t flags = in.byte();
    p.irq = flags & 1;
    p.spurious = flags & 2;
    p.end = (End)((flags >> 2) % 3);
    p.delay = DELAYS[(flags >> 4) & 7];
    p.n = in.byte();
    drive.phases.push_back(p);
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

  for (int i = 0; i < 12; i++)
    com[i] = (uint8_t)(0x12 + i);
  cur_io_type = direction;
  byte_count_save = expected;
  const sim::Nanos start = m.now();
  send_atapi_cmd();
  const double seconds = double(m.now() - start) / double(sim::kSecond);

  if (cdrom_int != 0)
    return "cdrom_int is left set";
  // A data-in phase only ever lowers the count to what arrived.
  if (byte_count_save > expected)
    return "byte_count_save grew past the expected length";
  if (direction == 2 && drive.asked_without_sending)
    return "the data-out phase kept taking blocks without sending a word";
  if (drive.bytes_out > expected)
    return "the data-out phase sent more than it had";
  if (drive.bytes_in > RECEIVE_MEM_SIZE)
    return "the data-in phase took more than the buffer holds";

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
  if ((m.pic_mask(1) & irq_bit) != (sim::kDefaultSlaveMask & irq_bit))
    return "the channel's mask bit is not back as the command found it";

  restore_all_irq();
  if (m.pic_mask(0) != sim::kDefaultMasterMask || m.pic_mask(1) != sim::kDefaultSlaveMask)
    return "the masks are not back as the BIOS left them";
  for (uint8_t v : {0x76, 0x77})
    if (m.vector(v) != m.bios_vector(v))
      return "a vector is not back as the BIOS left it";
  return nullptr;
}
