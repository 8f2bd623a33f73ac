// Misbehaviour knobs: each strikes where the machine file says, and only there.
#include <gtest/gtest.h>

#include "platform/sim/ide/tests/rig.h"

using namespace ide_rig;

namespace {

// Byte 4 allows 38 bytes, but the drive has 36 to give, which is why the tests expect 36.
const Packet INQUIRY = {0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0};
const Packet TEST_UNIT_READY = {};

std::string drive_with(const std::string &fault)
{
  return "[ide.primary.slave]\ntype = \"cdrw\"\n[[ide.primary.slave.faults]]\n" + fault + "\n";
}

// Issues PACKET + packet by hand and returns after `wait` seconds.
void start(Host &h, const Packet &p, uint16_t limit, double wait = 0.001)
{
  // Makes no checks, unlike Host::send_packet, because the faults under test upset the very
  // registers that one asserts.
  h.packet(limit);
  pass(0.001);
  h.status();  // takes the packet request's interrupt
  for (int k = 0; k < 6; ++k) plat::outport(h.base, static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8));
  pass(wait);
}

// The first INQUIRY uses up skip = 1. TEST UNIT READY does not match opcode 0x12, so it passes and
// uses up nothing. The second INQUIRY is struck and spends count = 1, which leaves the third
// untouched.
TEST(Faults, StrikeOnlyTheChosenCommand)
{
  boot(drive_with("kind = \"check\"\nopcode = 0x12\nvalue = 0x24\nskip = 1\ncount = 1"));
  Host h(0, SLAVE);
  EXPECT_EQ(h.run_in(INQUIRY, 38).status, 0x50) << "first INQUIRY let pass";
  EXPECT_EQ(h.run_in(TEST_UNIT_READY, 0).status, 0x50) << "another command";
  Host::Result r = h.run_in(INQUIRY, 38);
  EXPECT_EQ(r.status, 0x41);
  EXPECT_EQ(r.error, 0x24);
  EXPECT_EQ(r.data.size(), 36u) << "the data phase ran, the ending lies";
  EXPECT_EQ(h.run_in(INQUIRY, 38).status, 0x50) << "count spent";
}

TEST(Faults, PhaseKnobsShowInTheRegisters)
{
  {
    boot(drive_with("kind = \"bsy_stuck\"\nopcode = 0x12"));
    Host h(0, SLAVE);
    start(h, INQUIRY, 38, 1.0);
    EXPECT_EQ(h.alt() & 0x80, 0x80);
    h.reset();
    pass(0.01);
    EXPECT_EQ(h.alt() & 0x80, 0x80) << "not even a reset frees it";
  }
  {
    boot(drive_with("kind = \"no_packet_answer\"\nskip = 1"));
    Host h(0, SLAVE);
    EXPECT_EQ(h.run_in(TEST_UNIT_READY, 0).status, 0x50);
    h.out(7, 0xA0);
    pass(3.0);
    // Mask 0x88 covers BSY and DRQ: three seconds after the PACKET command the drive is neither
    // busy nor asking for the packet.
    EXPECT_EQ(h.alt() & 0x88, 0x00);
    EXPECT_FALSE(h.irq());
  }
  {
    boot(drive_with("kind = \"drq_stuck\""));
    Host h(0, SLAVE);
    start(h, TEST_UNIT_READY, 0, 0.01);
    // Status 0x58 still has DRQ set although reason 3 announces the completion, and TEST UNIT
    // READY has no data to move.
    EXPECT_EQ(h.status(), 0x58);
    EXPECT_EQ(h.reason(), 0x03);
    pass(2.0);
    EXPECT_EQ(h.alt() & 0x08, 0x08);
  }
  {
    boot(drive_with("kind = \"wrong_reason\"\nphase = \"data\"\nvalue = 0x03"));
    Host h(0, SLAVE);
    start(h, INQUIRY, 38);
    EXPECT_EQ(h.alt(), 0x58);
    EXPECT_EQ(h.reason(), 0x03);
  }
  {
    boot(drive_with("kind = \"no_irq\"\nphase = \"data\""));
    Host h(0, SLAVE);
    start(h, INQUIRY, 38);
    // Read through the alternate status, which leaves a pending interrupt alone. Reading status()
    // here would clear it, and the next check would then pass even without the fault.
    EXPECT_EQ(h.alt(), 0x58);
    EXPECT_FALSE(h.irq());
  }
  {
    boot(
        "[ide.primary.slave]\npacket_irq = true\n[[ide.primary.slave.faults]]\nkind = \"no_irq\"\nphase = "
        "\"packet\"\n");
    Host h(0, SLAVE);
    // The drive is set to interrupt when it wants the packet, so expecting no interrupt here
    // proves that the fault held it back. The completion interrupt is still checked by run_in.
    Host::Result r = h.run_in(INQUIRY, 38, /*packet_irq=*/false);
    EXPECT_EQ(r.status, 0x50);
  }
}

TEST(Faults, MoreDataThanAskedAndOversizeBlocks)
{
  {
    boot(drive_with("kind = \"oversize_block\"\nvalue = 36"));
    Host h(0, SLAVE);
    Host::Result r = h.run_in(INQUIRY, 8);
    // All 36 bytes come as a single block, where the limit of 8 would have called for several.
    EXPECT_EQ(r.blocks, (std::vector<uint32_t>{36})) << "past the limit of 8";
  }
  {
    boot(drive_with("kind = \"extra_data\"\nopcode = 0x12\nvalue = 50000"));
    Host h(0, SLAVE);
    // The limit is high enough for the 50,036 bytes, so the byte count limit does not get in the
    // way.
    Host::Result r = h.run_in(INQUIRY, 0xFFFE);
    EXPECT_EQ(r.data.size(), 36u + 50000u);
    EXPECT_EQ(r.status, 0x50);
  }
}

TEST(Faults, SpuriousInterruptsAndStorm)
{
  {
    boot(drive_with("kind = \"spurious_irq\"\ndelay = 0.01"));
    Host h(0, SLAVE);
    EXPECT_EQ(h.run_in(TEST_UNIT_READY, 0).status, 0x50);
    // run_in has already read the status and cleared the completion interrupt, so the one seen
    // after the delay must be the spurious one.
    EXPECT_FALSE(h.irq());
    pass(0.02);
    EXPECT_TRUE(h.irq()) << "an interrupt with nothing to say";
    EXPECT_EQ(h.status(), 0x50);
  }
  {
    boot(drive_with("kind = \"irq_storm\"\nvalue = 50\nperiod = 0.003"));
    Host h(0, SLAVE);
    EXPECT_EQ(h.run_in(TEST_UNIT_READY, 0).status, 0x50);
    int edges = 0;
    bool was = h.irq();
    for (int i = 0; i < 400; ++i) {
      // pass rounds up to a whole millisecond, so the loop watches 400 ms of virtual time rather
      // than 40. It never reads the status register, so the line is not acknowledged from here.
      pass(0.0001);
      bool now = h.irq();
      // Counts rising edges: samples low, high, high, low, high add two.
      edges += now && !was;
      was = now;
    }
    EXPECT_GE(edges, 20);
  }
}

TEST(Faults, VanishedDriveReadsAsAnEmptyPosition)
{
  boot("[ide.primary.master]\ntype = \"disk\"\n" + drive_with("kind = \"vanish\"\nopcode = 0x55\nbank = 0"));
  Host h(0, SLAVE);
  EXPECT_EQ(h.run_in(INQUIRY, 38).status, 0x50);
  start(h, page_write_packet(0, 0x1234), 0xA000, 0.01);
  EXPECT_EQ(h.alt(), 0x00);
  h.reset();
  pass(0.01);
  // 0xEB is the high byte of the signature a packet device shows after a reset, so it must not
  // appear once the drive is gone.
  EXPECT_NE(h.in(5), 0xEB);
  // The disk takes entry 0 of the report, which puts the slave at index 1.
  EXPECT_FALSE(h.channel->report()["devices"][1]["present_at_exit"]);
}

TEST(Faults, MachineFileMistakesAreClearErrors)
{
  // Each text holds one mistake that must stop the boot. For example, no_packet_answer cannot be
  // tied to an opcode, since the opcode travels in the packet that this fault keeps the drive from
  // asking for.
  const char *const bad[] = {
      "[ide.primary.slave]\npakcet_irq = true\n",
      "[ide.primary.slave]\ntype = \"tape\"\n",
      "[ide.primary.slave]\nvendor = \"MUCH TOO LONG\"\n",
      "[ide.primary.slave]\nflash_time = -1\n",
      "[ide.primary.slave]\n[[ide.primary.slave.faults]]\nkind = \"check\"\n",
      "[ide.primary.slave]\n[[ide.primary.slave.faults]]\nkind = \"nap\"\n",
      "[ide.primary.slave]\n[[ide.primary.slave.faults]]\nkind = \"no_packet_answer\"\nopcode = 0x12\n",
      "[ide.primary.slave]\n[[ide.primary.slave.faults]]\nkind = \"flash_fault\"\nphase = \"data\"\n",
      "[ide.primary.master]\ntype = \"disk\"\n[[ide.primary.master.faults]]\nkind = \"vanish\"\n",
  };
  // The text is added to the failure message because the loop would otherwise not show which entry
  // was accepted.
  for (const char *text : bad) EXPECT_THROW(boot(text), std::runtime_error) << text;
}

}  // namespace
