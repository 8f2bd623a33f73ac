/*
 * Turns recorded port accesses into ATA/ATAPI terms. decode() walks a recording with a Cursor and
 * hands each event, with its number and time, to one Decoder. feed() returns a readable line for
 * the event and, along the way, builds the list of commands from the register writes, status reads
 * and data words. Its state is kept per channel: the selected device, the current command, whether
 * a packet is due and whether a data phase is open. Events must therefore arrive in recorded
 * order, with repeats already expanded.
 */
#include "platform/record/ata.h"

#include <cstdio>

namespace rec {

namespace {

// Indexed by channel number, as is CONTROL, so the order primary, secondary must agree with
// channel_name() and with the IRQ mapping in feed().
constexpr uint16_t BASE[2] = {0x1F0, 0x170};
constexpr uint16_t CONTROL[2] = {0x3F6, 0x376};
constexpr uint64_t TICK_US = 54925;  // one BIOS tick, 65536 / 1193182 s

// The mask keeps the result at two digits whatever the caller passes.
std::string hex2(unsigned v)
{
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
  return b;
}

std::string hex8(uint32_t v)
{
  char b[12];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Which channel register a port is: channel 0/1 and register 0-7, 8 for the
// control block (alternate status / device control); false for other ports.
bool ide_register(uint16_t port, int &channel, int &reg)
{
  // Port 0x177 gives channel 1, register 7; 0x3F6 gives channel 0, register 8; 0x3F7 belongs to
  // neither block and gives false. The outputs are left as they were when the result is false.
  for (int c = 0; c < 2; ++c) {
    if (port >= BASE[c] && port <= BASE[c] + 7) {
      channel = c;
      reg = port - BASE[c];
      return true;
    }
    if (port == CONTROL[c]) {
      channel = c;
      reg = 8;
      return true;
    }
  }
  return false;
}

const char *channel_name(int c) { return c == 0 ? "primary" : "secondary"; }

std::string packet_bytes(const std::vector<uint8_t> &p)
{
  std::string out;
  for (uint8_t b : p) {
    // Holds exactly a space, two digits and the terminating zero.
    char x[4];
    std::snprintf(x, sizeof x, "%s%02X", out.empty() ? "" : " ", b);
    out += x;
  }
  return out;
}

// High byte first, as SCSI packets store their fields: 0x12, 0x34 gives 0x1234. The caller must
// make sure that at + 1 lies inside p.
unsigned be16(const std::vector<uint8_t> &p, size_t at) { return unsigned(p[at]) << 8 | p[at + 1]; }

}  // namespace

std::string ata_command_name(uint8_t code)
{
  switch (code) {
    case 0x00: return "NOP";
    case 0x08: return "DEVICE RESET";
    case 0x20: return "READ SECTORS";
    case 0x90: return "EXECUTE DEVICE DIAGNOSTIC";
    case 0xA0: return "PACKET";
    case 0xA1: return "IDENTIFY PACKET DEVICE";
    case 0xE7: return "FLUSH CACHE";
    case 0xEC: return "IDENTIFY DEVICE";
    case 0xEF: return "SET FEATURES";
    default: return "command " + hex2(code);
  }
}

std::string packet_name(const std::vector<uint8_t> &p)
{
  // Covers every fixed index used below; the highest is byte 10, the second half of be16(p, 9).
  if (p.size() < 12) return "a short packet";
  switch (p[0]) {
    case 0x00: return "TEST UNIT READY";
    case 0x03: return "REQUEST SENSE, " + std::to_string(p[4]) + " bytes";
    case 0x12: return "INQUIRY, " + std::to_string(p[4]) + " bytes";
    case 0x1B: return "START STOP UNIT";
    case 0x1E: return "PREVENT ALLOW MEDIUM REMOVAL";
    case 0x25: return "READ CAPACITY";
    case 0x28: return "READ(10)";
    case 0x43: return "READ TOC";
    case 0x46: return "GET CONFIGURATION";
    case 0x4A: return "GET EVENT STATUS NOTIFICATION";
    case 0x55: {
      // The page write carries its bank in byte 6 and the running checksum
      // in bytes 9 and 10.
      char b[96];
      if (p[6] == 0xFF)
        std::snprintf(b, sizeof b, "MODE SELECT(10) last bank, checksum 0x%04X, %u bytes", be16(p, 9), be16(p, 7));
      else
        std::snprintf(b, sizeof b, "MODE SELECT(10) bank %u, checksum 0x%04X, %u bytes", p[6], be16(p, 9), be16(p, 7));
      return b;
    }
    // The low six bits of byte 2 are the page code; the two above them select which kind of values
    // is asked for and are left out. Bytes 7 and 8 are the allocation length.
    case 0x5A: return "MODE SENSE(10) page " + hex2(p[2] & 0x3F) + ", " + std::to_string(be16(p, 7)) + " bytes";
    case 0xBD: return "MECHANISM STATUS";
    default: return "packet " + hex2(p[0]);
  }
}

std::string data_in_text(const std::vector<uint8_t> &packet, const std::vector<uint8_t> &data)
{
  if (packet.empty()) return "";
  // Stops at the end of the data, so a short answer gives a shorter text, and shows unprintable
  // bytes as dots.
  auto text = [&data](size_t from, size_t n) {
    std::string out;
    for (size_t i = from; i < from + n && i < data.size(); ++i)
      out += data[i] >= 0x20 && data[i] < 0x7F ? char(data[i]) : '.';
    return out;
  };
  // The three fields end at byte 35, hence the 36. With fewer bytes nothing is said; feed() calls
  // again as more words of the same command come in.
  if (packet[0] == 0x12 && data.size() >= 36)
    return "\"" + text(8, 8) + "\" \"" + text(16, 16) + "\" \"" + text(32, 4) + "\"";
  // ASCQ at byte 13 is the last one needed. The sense key shares byte 2 with flag bits, which the
  // mask removes.
  if (packet[0] == 0x03 && data.size() >= 14) {
    char b[64];
    std::snprintf(b, sizeof b, "sense key %u, ASC 0x%02X, ASCQ 0x%02X", data[2] & 0x0F, data[12], data[13]);
    return b;
  }
  return "";
}

std::string status_text(uint8_t s)
{
  // Indexed by bit number and walked from the top bit down: 0x58 becomes "0x58 DRDY DSC DRQ".
  static const char *const bits[8] = {"ERR", "IDX", "CORR", "DRQ", "DSC", "DF", "DRDY", "BSY"};
  std::string out = hex2(s);
  for (int b = 7; b >= 0; --b)
    if (s & (1 << b)) out += std::string(" ") + bits[b];
  return out;
}

std::string error_text(uint8_t e)
{
  // The ATAPI layout, with the sense key in the upper four bits: 0x54 becomes "0x54 sense key 5
  // ABRT".
  std::string out = hex2(e) + " sense key " + std::to_string(e >> 4);
  if (e & 0x04) out += " ABRT";
  if (e & 0x02) out += " EOM";
  if (e & 0x01) out += " ILI";
  return out;
}

std::string reason_text(uint8_t r)
{
  // Indexed by the two low bits, C/D in bit 0 and I/O in bit 1: 1 is the packet being asked for, 2
  // data to the host, 3 the final status.
  static const char *const phases[4] = {"data out", "packet", "data in", "status"};
  std::string out = hex2(r) + " " + phases[r & 3];
  if (r & 0x04) out += " REL";
  return out;
}

std::string Command::device_name() const
{
  return std::string(channel_name(channel)) + (device ? " slave" : " master");
}

std::string Command::name() const
{
  std::string out = ata_command_name(code);
  // A PACKET command whose packet words have not been seen yet is named by its command alone.
  if (code == 0xA0 && !packet.empty()) out += " " + packet_name(packet) + " [" + packet_bytes(packet) + "]";
  return out;
}

std::string Command::summary() const
{
  // Leaves out times and event numbers, so that two runs that did the same thing give equal text.
  // The status is masked with 0xE9 for the same reason: DSC, CORR and IDX are dropped, and 0x50
  // prints as 0x40.
  std::string out = device_name() + ": " + name();
  for (const Phase &p : phases)
    out += std::string("; data ") + (p.in ? "in " : "out ") + std::to_string(p.bytes) + " bytes " + hex8(p.sum);
  // The outcome: busy, ready, fault, DRQ and error bits of the last status,
  // and the error register when the program read it.
  if (have_status) out += "; status " + hex2(status & 0xE9);
  if (have_error) out += "; error " + hex2(error);
  return out;
}

Command *Decoder::current(int channel)
{
  // The index is turned into a pointer on each call because commands_ may move its elements when
  // it grows. A pointer from here must not be used after a push_back.
  const int i = channels_[channel].current;
  return i < 0 ? nullptr : &commands_[size_t(i)];
}

Decoder::Line Decoder::feed(const Event &e, uint64_t number, uint64_t time_us)
{
  last_number_ = number;
  int channel = 0, reg = 0;
  // The type is tested first because the port field has a meaning just for these four types.
  if ((e.type == IN8 || e.type == OUT8 || e.type == IN16 || e.type == OUT16) && ide_register(e.port, channel, reg)) {
    Channel &ch = channels_[channel];
    // Word transfers join into one phase when nothing at all came between them: events 40 and 41
    // on the data port do, but 40 and 42 with a status read at 41 do not. Both values on the right
    // are from the channel's previous access, so this must be worked out before the two
    // assignments below.
    const bool continues =
        ch.phase_open && ch.last_event + 1 == number && reg == 0 && (e.type == IN16 || e.type == OUT16);
    ch.phase_open = false;
    ch.last_event = number;
    // What the channel says belongs to its command while the command's
    // device is the one selected, until a device is selected again once the
    // command has completed (the next command's start).
    if (e.type == OUT8 && reg == 6 && current(channel) && current(channel)->completed) ch.current = -1;
    Command *cmd = current(channel);
    // Clears the local pointer, not ch.current: accesses to the other device are kept out of the
    // command, and it is picked up again if its own device is reselected before it has completed.
    if (cmd && cmd->device != ch.device) cmd = nullptr;
    if (cmd) {
      cmd->last_event = number;
      cmd->end_us = time_us;
    }
    // Taken before the switch, so it names the device selected up to now; the device register case
    // builds its own text from the new selection.
    const std::string where_selected = std::string(channel_name(channel)) + (ch.device ? " slave" : " master");
    const uint8_t v = uint8_t(e.value);
    if (e.type == OUT8) {
      switch (reg) {
        case 1: return {where_selected, "features " + hex2(v)};
        case 2: return {where_selected, "sector count " + hex2(v)};
        case 3: return {where_selected, "sector number " + hex2(v)};
        case 4: return {where_selected, "byte count low " + hex2(v)};
        case 5: return {where_selected, "byte count high " + hex2(v)};
        case 6:
          // Bit 4 is the DEV bit: 0xA0 selects the master, 0xB0 the slave.
          ch.device = (v >> 4) & 1;
          return {std::string(channel_name(channel)) + (ch.device ? " slave" : " master"),
                  "device selected (" + hex2(v) + ")"};
        // A command write starts a new entry even if the previous command never completed. cmd may
        // dangle after the push_back, so this case returns without touching it.
        case 7: {
          Command c;
          c.channel = channel;
          c.device = ch.device;
          c.code = v;
          c.start_us = c.end_us = time_us;
          c.first_event = c.last_event = number;
          commands_.push_back(c);
          ch.current = int(commands_.size() - 1);
          // While set, a status with BSY and DRQ clear does not complete the command, and the next
          // word write is taken as the packet. Any other command clears it.
          ch.packet_due = v == 0xA0;
          return {where_selected, ata_command_name(v)};
        }
        case 8:
          return {where_selected,
                  "device control " + hex2(v) + ((v & 0x04) ? " SRST" : "") + ((v & 0x02) ? " nIEN" : "")};
        default: return {where_selected, "data port byte " + hex2(v)};
      }
    }
    if (e.type == IN8) {
      switch (reg) {
        case 1:
          if (cmd) {
            cmd->have_error = true;
            cmd->error = v;
          }
          return {where_selected, "error " + error_text(v)};
        // On a read this register holds the ATAPI interrupt reason; on a write it is named the
        // sector count above.
        case 2: return {where_selected, "interrupt reason " + reason_text(v)};
        case 3: return {where_selected, "sector number " + hex2(v)};
        case 4: return {where_selected, "byte count low " + hex2(v)};
        case 5: return {where_selected, "byte count high " + hex2(v)};
        case 6: return {where_selected, "device register " + hex2(v)};
        // Both ports give the same status bits, so polling either one updates the command.
        // Completion needs BSY and DRQ both clear: 0x50 completes it, 0x58 does not. Once set,
        // completed stays set, and the next write to the device register then lets go of the
        // command.
        case 7:
        case 8:
          if (cmd) {
            cmd->have_status = true;
            cmd->status = v;
            // Neither busy nor asking for data: done, its packet sent first.
            if ((v & 0x88) == 0 && !ch.packet_due) cmd->completed = true;
          }
          return {where_selected, std::string(reg == 7 ? "status " : "alternate status ") + status_text(v)};
        default: return {where_selected, "data port byte read " + hex2(v)};
      }
    }
    // Words on the data port: the packet after PACKET, data phases otherwise.
    ch.phase_open = reg == 0;
    if (reg != 0) return {where_selected, describe(e)};
    const bool in = e.type == IN16;
    // Needs a command on the selected device; otherwise the words are handled as plain data below.
    // The phase is closed again so that a data out phase right after the packet does not look like
    // its continuation.
    if (!in && ch.packet_due && cmd) {
      ch.packet_due = false;
      ch.phase_open = false;
      // Each word goes out low byte first and adds two bytes, so the packet stops at exactly 12
      // even if more words were written.
      for (size_t i = 0; i < e.words.size() && cmd->packet.size() < 12; ++i) {
        cmd->packet.push_back(uint8_t(e.words[i]));
        cmd->packet.push_back(uint8_t(e.words[i] >> 8));
      }
      return {where_selected, "packet " + packet_name(cmd->packet) + " [" + packet_bytes(cmd->packet) + "]" +
                                  (e.count != 6 ? " (" + std::to_string(e.count) + " words)" : "")};
    }
    // Any other word transfer ends the wait for a packet, so that later writes count as data.
    ch.packet_due = false;
    // From the count, not from words.size(): a long write keeps just its first words.
    const uint32_t bytes = 2 * e.count;
    std::string said;
    if (cmd && in) {
      for (uint16_t w : e.words) {
        // Collected over all reads of the command, so a reply fetched in several pieces can still
        // be decoded. The length stays even and stops at exactly 256.
        if (cmd->data_in.size() >= 256) break;
        cmd->data_in.push_back(uint8_t(w));
        cmd->data_in.push_back(uint8_t(w >> 8));
      }
      said = data_in_text(cmd->packet, cmd->data_in);
      if (!said.empty()) said = ": " + said;
    }
    if (cmd) {
      // A change of direction starts a new phase even between neighbouring events.
      if (continues && !cmd->phases.empty() && cmd->phases.back().in == in) {
        Phase &p = cmd->phases.back();
        // Reads keep their words: the checksum goes on over them.
        for (uint16_t w : e.words) p.sum = checksum_byte(checksum_byte(p.sum, uint8_t(w)), uint8_t(w >> 8));
        p.bytes += bytes;
        p.end_us = time_us;
      } else {
        Phase p;
        p.in = in;
        p.bytes = bytes;
        p.sum = e.sum;
        p.start_us = p.end_us = time_us;
        cmd->phases.push_back(p);
      }
    }
    // Size and checksum are those of this event; the totals of a joined phase are in the command's
    // Phase.
    return {where_selected, std::string(in ? "data in " : "data out ") + std::to_string(bytes) + " bytes, checksum " +
                                hex8(e.sum) + (continues ? " (continued)" : "") + said};
  }
  // Every event that is not an access to an IDE port, a TIME event included, ends the open data
  // phase on both channels.
  channels_[0].phase_open = channels_[1].phase_open = false;
  switch (e.type) {
    case IN8:
    case OUT8: {
      const uint8_t v = uint8_t(e.value);
      const bool master = e.port == 0x20 || e.port == 0x21;
      if (e.port == 0x20 || e.port == 0xA0) {
        // 0x20 written to a command port is the non-specific end of interrupt; other values are
        // shown as the plain call.
        if (e.type == OUT8 && v == 0x20) return {master ? "8259 master" : "8259 slave", "end of interrupt"};
        return {master ? "8259 master" : "8259 slave", describe(e)};
      }
      if (e.port == 0x21 || e.port == 0xA1) {
        std::string masked;
        // A set bit masks its line, and the slave's lines count from 8: 0x40 on port 0xA1 reads as
        // IRQ 14 masked.
        for (int b = 0; b < 8; ++b)
          if (v & (1 << b)) masked += " " + std::to_string(master ? b : b + 8);
        return {master ? "8259 master" : "8259 slave",
                std::string(e.type == IN8 ? "mask read " : "mask written ") + hex2(v) +
                    (masked.empty() ? " (all IRQs open)" : " (masked:" + masked + ")")};
      }
      return {"port", describe(e)};
    }
    case INTERRUPT: {
      const int irq = int(e.value);
      // IRQ 14 belongs to the primary channel and 15 to the secondary. The interrupt is credited
      // to the channel's current command whichever device is selected, since the line is shared by
      // both.
      const int c = irq == 14 ? 0 : irq == 15 ? 1 : -1;
      if (c >= 0)
        if (Command *cmd = current(c)) cmd->interrupts.push_back(time_us);
      return {c >= 0 ? std::string(channel_name(c)) + " channel" : "interrupt", describe(e)};
    }
    case EXIT:
      exited_ = true;
      exit_status_ = e.a;
      return {"program", describe(e)};
    case PEEK:
    case POKE:
      if (e.a == 0x40 && e.b == 0x8E) return {"BIOS data", describe(e) + " (hard-disk interrupt flag)"};
      return {"BIOS data", describe(e)};
    case CLOCK:
    case DELAY:
    case TIME: return {"time", describe(e)};
    case GETVECT:
    case SETVECT:
    case CHAIN:
    case INTERRUPT_END: return {"vectors", describe(e)};
    case OPEN:
    case READ:
    case LSEEK:
    case FILELENGTH:
    case CLOSE: return {"DOS files", describe(e)};
    default: return {"console", describe(e)};
  }
}

bool has_fine_time(const Recording &r)
{
  // Looking at the stored events is enough, since a repeat can only replay events stored before
  // it.
  for (const Event &e : r.events)
    if (e.type == TIME) return true;
  return false;
}

// The product is formed in 64 bits; in 32 it would wrap after 78196 ticks, a little over an hour.
uint64_t event_time_us(const Cursor &c, bool fine) { return fine ? c.time_us() : uint64_t(c.ticks()) * TICK_US; }

Decoded decode(const Recording &r)
{
  Decoded d;
  Decoder decoder;
  Cursor c(r);
  const bool fine = has_fine_time(r);
  // The cursor moves its clock while giving the event, so the time has to be asked for after
  // next(); a TIME event's own step is already included.
  while (const Event *e = c.next()) {
    const uint64_t t = event_time_us(c, fine);
    decoder.feed(*e, c.number(), t);
    d.end_us = t;
  }
  d.commands = decoder.commands();
  d.has_time = fine;
  d.exited = decoder.exited();
  d.exit_status = decoder.exit_status();
  return d;
}

}  // namespace rec
