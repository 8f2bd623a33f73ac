// A host's-eye view of one simulated IDE channel for the device tests: raw
// port I/O through the booted machine, the channel's IRQ line, and the steps
// of the packet protocol, each asserting what the registers show.
#ifndef PLATFORM_SIM_IDE_TESTS_RIG_H
#define PLATFORM_SIM_IDE_TESTS_RIG_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sim/ide/channel.h"
#include "platform/sim/machine.h"

namespace ide_rig {

using Packet = std::array<uint8_t, 12>;

constexpr uint8_t MASTER = 0xA0;
constexpr uint8_t SLAVE = 0xB0;

// Boots a machine from the device sections given (the [machine] part is
// added) and returns it.
sim::Machine &boot(const std::string &devices, const std::string &base_dir = ".");

// Lets `seconds` of virtual time pass (whole milliseconds at least 1).
void pass(double seconds);

struct Host {
  explicit Host(int channel = 0, uint8_t select = SLAVE);

  uint16_t base;
  uint16_t control;
  uint8_t select;
  sim::ide::IdeChannel *channel;

  uint8_t in(uint16_t offset) const { return plat::inportb(static_cast<uint16_t>(base + offset)); }
  void out(uint16_t offset, uint8_t v) const { plat::outportb(static_cast<uint16_t>(base + offset), v); }
  uint8_t status() const { return in(7); }
  uint8_t alt() const { return plat::inportb(control); }
  uint8_t reason() const { return in(2); }
  uint8_t error() const { return in(1); }
  uint16_t count() const { return static_cast<uint16_t>(in(5) << 8 | in(4)); }
  bool irq() const { return channel->irq_line(); }

  void reset();  // DEVICE RESET to the selected position
  // Selects the position and writes PACKET with the byte count limit
  // `limit`, checking nothing and waiting for nothing.
  void packet(uint16_t limit);
  // PACKET with `limit`, then the packet once the drive asks for it.
  // Checks the packet request: status 0x58, reason 1, IRQ as `packet_irq`.
  void send_packet(const Packet &p, uint16_t limit, bool packet_irq = false);

  struct Result {
    std::vector<uint8_t> data;     // bytes the drive delivered (block sizes as reported)
    std::vector<uint32_t> blocks;  // the size of each block
    uint8_t status = 0;            // at the completion
    uint8_t reason = 0;
    uint8_t error = 0;
  };
  // A data-in (or no-data) command to its completion; checks every block:
  // interrupt, status 0x58, reason 2, DRQ kept until its last word.
  Result run_in(const Packet &p, uint16_t limit, bool packet_irq = false);
  // A data-out command with `data`; checks every block request.
  Result run_out(const Packet &p, const std::vector<uint8_t> &data, uint16_t limit, bool packet_irq = false,
                 double completion_wait = 0.01);
  // Reads the completion: waits, checks the interrupt and reason 3.
  void finish(Result &r, double wait = 0.01);
};

// The fixed-format sense data the drive reports.
struct Sense {
  uint8_t key, asc, ascq;
};
Sense request_sense(Host &h);

// Image bytes for a page write test: 262,144 bytes carrying "REV:" + revision.
std::vector<uint8_t> make_image(const std::string &revision, uint8_t seed = 1);
uint16_t sum16(const std::vector<uint8_t> &v, size_t from, size_t n, uint16_t sum);
Packet page_write_packet(uint8_t bank, uint16_t checksum);

}  // namespace ide_rig

#endif
