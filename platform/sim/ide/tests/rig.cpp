/*
 * Drives a simulated IDE channel through port reads and writes, as a host would. Host::run_in and
 * Host::run_out follow the same path: send_packet issues PACKET and hands over the twelve bytes, a
 * loop moves one block per data request, and finish reads the completion. Interrupts are looked at
 * before the status register is read, since that read clears them; the alternate status is used
 * wherever the line must stay as it is. The remaining functions build images, checksums and page
 * write packets for the tests.
 */
#include "platform/sim/ide/tests/rig.h"

#include <cmath>

namespace ide_rig {

sim::Machine &boot(const std::string &devices, const std::string &base_dir)
{
  return sim::boot("[machine]\n" + devices, base_dir);
}

void pass(double seconds)
{
  // Rounds up, so 0.0001 becomes 1 ms, and 0 also becomes 1 ms: a call always moves the clock.
  unsigned ms = static_cast<unsigned>(std::ceil(seconds * 1000));
  plat::delay(ms ? ms : 1);
}

Host::Host(int ch, uint8_t sel) : base(ch ? 0x170 : 0x1F0), control(ch ? 0x376 : 0x3F6), select(sel)
{
  // The cast is unchecked, so the machine's channel object must really be an IdeChannel.
  channel = static_cast<sim::ide::IdeChannel *>(sim::machine().ide_channel(ch));
}

void Host::reset()
{
  // The position is selected first because the command goes to whichever drive is selected at that
  // moment.
  out(6, select);
  out(7, 0x08);
}

void Host::packet(uint16_t limit)
{
  out(6, select);
  // The limit goes out as two bytes: 0xA000 puts 0x00 in register 4 and 0xA0 in register 5.
  out(4, static_cast<uint8_t>(limit));
  out(5, static_cast<uint8_t>(limit >> 8));
  out(7, 0xA0);
}

void Host::send_packet(const Packet &p, uint16_t limit, bool packet_irq)
{
  packet(limit);
  pass(0.001);
  EXPECT_EQ(alt(), 0x58) << "asking for the packet";
  EXPECT_EQ(irq(), packet_irq);
  EXPECT_EQ(reason(), 0x01);
  for (int k = 0; k < 6; ++k) plat::outport(base, static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8));
  EXPECT_EQ(alt() & 0x88, 0x80) << "BSY once the packet is in";
}

void Host::finish(Result &r, double wait)
{
  pass(wait);
  EXPECT_TRUE(irq()) << "completion interrupt";
  r.status = status();
  EXPECT_FALSE(irq()) << "status read clears the interrupt";
  r.reason = reason();
  r.error = error();
  EXPECT_EQ(r.reason, 0x03);
}

Host::Result Host::run_in(const Packet &p, uint16_t limit, bool packet_irq)
{
  Result r;
  send_packet(p, limit, packet_irq);
  for (;;) {
    pass(0.001);
    if (!(alt() & 0x08) || alt() != 0x58) break;
    EXPECT_TRUE(irq()) << "block announced";
    EXPECT_EQ(status(), 0x58);
    EXPECT_EQ(reason(), 0x02);
    uint16_t n = count();
    r.blocks.push_back(n);
    // Rounds up to whole words: a 5-byte block takes three reads, and the high byte of the third
    // is thrown away below.
    for (uint32_t w = 0; w < (n + 1u) / 2; ++w) {
      EXPECT_EQ(alt() & 0x08, 0x08) << "DRQ until the block's last word";
      uint16_t word = plat::inport(base);
      r.data.push_back(static_cast<uint8_t>(word));
      if (2 * w + 1 < n) r.data.push_back(static_cast<uint8_t>(word >> 8));
    }
    // Keeps a drive that never stops offering blocks from hanging the test.
    if (r.blocks.size() > 10000) break;
  }
  finish(r, 0);
  return r;
}

Host::Result Host::run_out(const Packet &p, const std::vector<uint8_t> &data, uint16_t limit, bool packet_irq,
                           double completion_wait)
{
  Result r;
  send_packet(p, limit, packet_irq);
  size_t pos = 0;
  for (;;) {
    pass(0.001);
    if (alt() != 0x58) break;
    EXPECT_TRUE(irq()) << "block requested with an interrupt";
    EXPECT_EQ(status(), 0x58);
    EXPECT_EQ(reason(), 0x00);
    uint16_t n = count();
    r.blocks.push_back(n);
    for (uint32_t w = 0; w < (n + 1u) / 2; ++w, pos += 2) {
      // Past the end of data zeros are sent, so the drive gets every byte it asked for even when
      // the caller supplied too few.
      uint8_t lo = pos < data.size() ? data[pos] : 0;
      uint8_t hi = pos + 1 < data.size() ? data[pos + 1] : 0;
      plat::outport(base, static_cast<uint16_t>(lo | hi << 8));
    }
    if (r.blocks.size() > 10000) break;
  }
  finish(r, completion_wait);
  return r;
}

Sense request_sense(Host &h)
{
  Host::Result r = h.run_in({0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0}, 18);
  EXPECT_EQ(r.data.size(), 18u);
  // The size check above does not stop the test, so a short answer has to return here before bytes
  // 12 and 13 are read.
  if (r.data.size() < 14) return {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(r.data[0], 0x70);
  return {r.data[2], r.data[12], r.data[13]};
}

std::vector<uint8_t> make_image(const std::string &revision, uint8_t seed)
{
  std::vector<uint8_t> img(262144);
  uint32_t x = seed * 7919u + 13;
  for (auto &b : img) {
    x = x * 1103515245u + 12345u;
    // Takes the upper bits because the low bits of such a generator repeat after a short period.
    // The same seed gives the same image.
    b = static_cast<uint8_t>(x >> 16);
  }
  const std::string marker = "REV:" + revision;
  for (size_t i = 0; i < marker.size(); ++i) img[0x40 + i] = static_cast<uint8_t>(marker[i]);
  return img;
}

uint16_t sum16(const std::vector<uint8_t> &v, size_t from, size_t n, uint16_t sum)
{
  for (size_t i = from; i < from + n; ++i) sum = static_cast<uint16_t>(sum + v[i]);
  return sum;
}

Packet page_write_packet(uint8_t bank, uint16_t checksum)
{
  // The checksum goes high byte first: 0x1234 is sent as 0x12, 0x34.
  return {0x55,
          0x00,
          0x2B,
          'Q',
          'E',
          'V',
          bank,
          0xA0,
          0x00,
          static_cast<uint8_t>(checksum >> 8),
          static_cast<uint8_t>(checksum),
          0x00};
}

}  // namespace ide_rig
