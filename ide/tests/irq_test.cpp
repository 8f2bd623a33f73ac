// Interrupt capture and the timed waits, on a machine whose IDE channels
// are empty: the tests raise the IRQ lines themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ide/ide.h"
#include "ide/tests/fixture.h"
#include "platform/platform.h"

using namespace ide_test;

namespace {

constexpr uint32_t START_TICK = 3;

class IrqTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    boot_empty();
    make_current(0);
  }
  // Leaves no vector hooked for a next test in the same process.
  void TearDown() override { restore_all_irq(); }
  sim::Machine &m() { return sim::machine(); }
  // Opens both IDE lines in the slave controller, as many BIOSes leave them.
  void unmask_ide_lines() { plat::outportb(SLAVE_MASK, plat::inportb(SLAVE_MASK) & 0x3F); }
};

// A fresh machine whose primary master stays busy, made current, with the
// clock at START_TICK: a wait started now runs to its deadline.
std::unique_ptr<ScriptedDrive> busy_primary_at_start_tick()
{
  boot_empty();
  auto busy = std::make_unique<ScriptedDrive>(PRIMARY, 14);
  busy->idle_status = 0xD0;
  make_current(0);
  run_until_tick(START_TICK);
  return busy;
}

TEST_F(IrqTest, ChannelLookupFollowsTheDataPort)
{
  struct Case {
    unsigned port;
    int irq;
    uint8_t mask;
  };
  const Case cases[] = {{0x1F0, 14, 0x40}, {0x170, 15, 0x80}, {0x1E8, 0, 0}, {0x1F7, 0, 0}};
  for (const Case &c : cases) {
    set_all_port_value(c.port);
    EXPECT_EQ(GetIRQ(), c.irq) << std::hex << c.port;
    EXPECT_EQ(get_irq_mask(), c.mask) << std::hex << c.port;
    EXPECT_EQ(int_table[GetIRQ()], c.irq == 14 ? 0x76 : c.irq == 15 ? 0x77 : 0x08);
  }
}

// A wait that gets nothing from a busy drive gives up at the first pass on
// which the tick count has moved far enough on, counting from the tick after
// its start; it leaves the IRQ's mask bit as it found it and cdrom_int at 0.
// (Each wait starts at the same early tick: the single-precision deadline
// of a 5.0 s wait falls one tick later from a few starting ticks.)
TEST_F(IrqTest, WaitsGiveUpAfterTheirTickCounts)
{
  struct Case {
    float seconds;
    uint32_t ticks;
  };
  const Case cases[] = {{0.1f, 3}, {1.0f, 20}, {2.0f, 38}, {5.0f, 92}};
  for (const Case &c : cases) {
    for (int with_drq = 0; with_drq < 2; with_drq++) {
      const auto busy = busy_primary_at_start_tick();
      uint8_t bit_before = m().pic_mask(1) & 0x40;
      int r = with_drq ? wait_for_int_or_drq(c.seconds) : wait_for_int(c.seconds);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(last_wait_tick() - START_TICK, c.ticks) << c.seconds << " s, with_drq " << with_drq;
      EXPECT_EQ(last_wait_ticks(c.seconds), c.ticks);
      EXPECT_EQ(cdrom_int, 0);
      EXPECT_EQ(m().pic_mask(1) & 0x40, bit_before);
    }
  }
}

// No wait ends before its nominal length, wherever in the tick it starts; it
// may end up to about a tick later than the count from its first tick.
TEST_F(IrqTest, NoWaitIsShorterThanItsLengthWhateverTheTickPhase)
{
  const sim::Nanos tick = 65536ull * sim::SECOND / 1193182ull;
  for (float seconds : {0.1f, 1.0f, 2.0f}) {
    for (int eighths = 0; eighths < 8; eighths++) {
      const auto busy = busy_primary_at_start_tick();
      plat::delay((unsigned)(eighths * 7));  // exactly, where polling the clock would skip to the tick
      sim::Nanos start = m().now();
      EXPECT_EQ(wait_for_int(seconds), 0);
      sim::Nanos lasted = m().now() - start;
      EXPECT_GE(lasted, (sim::Nanos)(seconds * 1e9)) << seconds << " s from " << eighths << "/8 of a tick";
      EXPECT_LE(lasted, (sim::Nanos)(seconds * 1e9) + 2 * tick) << seconds << " s from " << eighths << "/8";
    }
  }
}

// A zero time-out tests the condition and gives up at the next tick.
TEST_F(IrqTest, ZeroTimeOutEndsAtTheNextTick)
{
  ScriptedDrive busy(PRIMARY, 14);
  busy.idle_status = 0xD0;
  run_until_tick(START_TICK);
  EXPECT_EQ(wait_for_int_or_drq(0.0f), 0);
  EXPECT_EQ(last_wait_tick(), START_TICK + 1);

  busy.idle_status = 0x50;
  cdrom_int_flag = 1;
  EXPECT_EQ(wait_for_int(0.0f), 1);
  EXPECT_EQ(cdrom_int_flag, 0);
}

TEST_F(IrqTest, FlagLeftSetEndsTheNextWaitAtOnce)
{
  ScriptedDrive drive(PRIMARY, 14);  // status 0x50: the drive has answered
  run_until_tick(START_TICK);
  cdrom_int_flag = 1;
  EXPECT_EQ(wait_for_int(5.0f), 1);
  EXPECT_EQ(last_wait_tick(), START_TICK);
  EXPECT_EQ(cdrom_int_flag, 0);
  EXPECT_EQ(cdrom_int, 0);
}

// A drive that has already ended its busy phase when the wait starts has
// answered: its interrupt may have come before the wait was armed and gone
// to the BIOS on a line the BIOS keeps open.  The wait ends at once, reading
// only the alternate status.  A busy drive's leftover interrupt is taken
// back by a status read, so that its answer makes a fresh edge.
TEST_F(IrqTest, WaitStartsByLookingAtTheDrive)
{
  struct Case {
    uint8_t status;
    int result;
    size_t alt_reads;
    size_t status_reads;
  };
  const Case cases[] = {{0x58, 1, 1, 0}, {0x50, 1, 1, 0}, {0xD0, 0, 1, 1}};
  for (const Case &c : cases) {
    boot_empty();
    ScriptedDrive drive(PRIMARY, 14);
    drive.idle_status = c.status;
    make_current(0);
    trap_irq();
    size_t from = m().trace().size();
    EXPECT_EQ(wait_for_int(0.1f), c.result) << std::hex << (int)c.status;
    EXPECT_EQ(accesses(from, 0x3F6, 0x3F6).size(), c.alt_reads) << (int)c.status;
    if (c.result)
      EXPECT_EQ(accesses(from, 0x1F7, 0x1F7).size(), c.status_reads) << (int)c.status;
    else
      EXPECT_GE(accesses(from, 0x1F7, 0x1F7).size(), c.status_reads) << (int)c.status;
    restore_all_irq();
  }
}

// An interface that does not decode the alternate status reads 0xFF there:
// the status register decides instead, so a claim is not dropped as busy.
TEST_F(IrqTest, AlternateStatusThatReadsFFIsNotTakenForBusy)
{
  ScriptedDrive drive(PRIMARY, 14);
  drive.idle_status = 0xD0;
  m().map_ports(0x3F6, 0x3F6, nullptr);  // nobody answers: 0xFF
  trap_irq();
  sim::Nanos answer = m().now() + 20 * sim::MILLI;
  m().schedule(answer, [&drive] { drive.idle_status = 0x50; });
  irq_edge_at(answer, 14);
  EXPECT_EQ(wait_for_int(1.0f), 1);
  EXPECT_GE(m().now(), answer);
  restore_all_irq();
}

// DRQ means nothing while BSY is set: such a status does not end the wait.
TEST_F(IrqTest, DrqCountsOnlyWithBsyClear)
{
  ScriptedDrive drive(PRIMARY, 14);
  drive.idle_status = 0xD8;
  EXPECT_EQ(wait_for_int_or_drq(0.1f), 0);
  drive.idle_status = 0x58;
  EXPECT_EQ(wait_for_int_or_drq(0.1f), 2);
}

TEST_F(IrqTest, DrqWinsOverAClaimedInterrupt)
{
  ScriptedDrive drive(PRIMARY, 14);
  drive.idle_status = 0x58;
  cdrom_int_flag = 1;
  EXPECT_EQ(wait_for_int_or_drq(2.0f), 2);
  EXPECT_EQ(cdrom_int_flag, 1);
  EXPECT_EQ(cdrom_int, 0);
}

TEST_F(IrqTest, ClaimedInterruptWithoutDrq)
{
  ScriptedDrive drive(PRIMARY, 14);  // status 0x50: no DRQ
  cdrom_int_flag = 1;
  EXPECT_EQ(wait_for_int_or_drq(2.0f), 1);
  EXPECT_EQ(cdrom_int_flag, 0);
}

// A claim counts only when the drive shows BSY clear.  A claim that comes
// while the drive is busy (here a request raised while the line was masked,
// delivered when the wait unmasks it) is dropped and acknowledged through the
// status register, so the line is low again when the drive answers; the
// wait goes on to the drive's own interrupt or to its deadline.  Both waits
// judge claims alike.
TEST_F(IrqTest, ClaimWhileTheDriveIsBusyIsDroppedAndAcknowledged)
{
  struct Case {
    const char *what;
    bool drive_answers;
    int with_drq;
  };
  const Case cases[] = {
      {"answers later", true, 0},
      {"answers later, DRQ wait", true, 1},
      {"never answers", false, 0},
      {"never answers, DRQ wait", false, 1},
  };
  for (const Case &c : cases) {
    boot_empty();
    ScriptedDrive drive(PRIMARY, 14);
    drive.idle_status = 0xD0;  // busy
    make_current(0);
    trap_irq();
    run_until_tick(START_TICK);
    plat::outportb(SLAVE_MASK, plat::inportb(SLAVE_MASK) | 0x40);  // masked: the request waits in the controller
    irq_edge_at(m().now() + sim::MICRO, 14);
    run_for(10 * sim::MICRO);
    ASSERT_NE(m().pic_irr(1) & 0x40, 0) << c.what;
    sim::Nanos answer = m().now() + 300 * sim::MILLI;
    if (c.drive_answers) {
      m().schedule(answer, [&drive] { drive.idle_status = 0x50; });
      irq_edge_at(answer, 14);
    }
    size_t from = m().trace().size();
    int r = c.with_drq ? wait_for_int_or_drq(1.0f) : wait_for_int(1.0f);
    EXPECT_EQ(r, c.drive_answers ? 1 : 0) << c.what;
    // The dropped claim was acknowledged before the drive answered.
    auto status = accesses(from, 0x1F7, 0x1F7);
    EXPECT_TRUE(!status.empty() && status.front().time < answer) << c.what;
    if (c.drive_answers)
      EXPECT_GE(m().now(), answer) << c.what;
    else
      EXPECT_EQ(last_wait_ticks(1.0f), 20u) << c.what;
    EXPECT_EQ(cdrom_int_flag, 0) << c.what;
    EXPECT_EQ(cdrom_int, 0);
    m().set_irq_line(14, false);
    restore_all_irq();
  }
}

// Arming clears the channel's bit in the slave mask and disarming puts it
// back as the arming found it; the master mask is never written.  A port
// outside the table changes no bit.
TEST_F(IrqTest, WaitsUnmaskAndRestoreOnlyTheirChannel)
{
  struct Case {
    int position;
    unsigned port;
    uint8_t bit;
  };
  const Case cases[] = {{0, 0x1F0, 0x40}, {2, 0x170, 0x80}, {-1, 0x1E8, 0x00}};
  for (const Case &c : cases) {
    for (uint8_t start : {0x15, 0xD5}) {
      if (c.position >= 0)
        make_current(c.position);
      else
        set_all_port_value(c.port);
      plat::outportb(SLAVE_MASK, start);
      size_t from = m().trace().size();
      wait_for_int(0.0f);
      EXPECT_TRUE(writes_to(from, {MASTER_MASK}).empty());
      auto w = writes_to(from, {SLAVE_MASK});
      ASSERT_EQ(w.size(), 2u) << std::hex << c.port;
      EXPECT_EQ(w[0], W(SLAVE_MASK, start & ~c.bit));
      EXPECT_EQ(w[1], W(SLAVE_MASK, start));
    }
  }
}

// On the primary channel a wait clears bit 7 of the BIOS disk flag unless
// the flag reads exactly 0x80; the flag never ends a wait by itself.  The
// secondary channel leaves it alone.
TEST_F(IrqTest, BiosDiskFlagPerChannel)
{
  struct Case {
    int position;
    uint8_t before;
    uint8_t after;
  };
  const Case cases[] = {
      {0, 0xFF, 0x7F}, {0, 0x00, 0x00}, {0, 0x80, 0x80}, {0, 0xC3, 0x43}, {2, 0xFF, 0xFF}, {2, 0x80, 0x80},
  };
  ScriptedDrive primary(PRIMARY, 14), secondary(SECONDARY, 15);
  primary.idle_status = secondary.idle_status = 0xD0;  // busy: the waits run to their deadline
  for (const Case &c : cases) {
    make_current(c.position);
    m().set_memory(BIOS_DISK_FLAG, c.before);
    EXPECT_EQ(wait_for_int(0.1f), 0);
    EXPECT_EQ(m().memory(BIOS_DISK_FLAG), c.after) << c.position << " " << (int)c.before;
  }
}

// The handler claims an interrupt that arrives during a wait and
// acknowledges the two controllers itself, in its channel's order.  (The
// BIOS tick handler may acknowledge the master in between; only the writes
// around the one to the slave belong to the handler.)
TEST_F(IrqTest, HandlerClaimsDuringAWaitInItsEoiOrder)
{
  struct Case {
    int position;
    int irq;
    uint16_t first;
    uint16_t second;
  };
  const Case cases[] = {{0, 14, 0xA0, 0x20}, {2, 15, 0x20, 0xA0}};
  for (const Case &c : cases) {
    ScriptedDrive drive(search_var[c.position].ps_port, c.irq);
    drive.idle_status = 0xD0;
    make_current(c.position);
    trap_irq();
    sim::Nanos at = m().now() + 10 * sim::MILLI;
    m().schedule(at, [&drive] { drive.idle_status = 0x50; });
    irq_edge_at(at, c.irq);
    size_t from = m().trace().size();
    EXPECT_EQ(wait_for_int(1.0f), 1);
    EXPECT_GE(m().now(), at);
    auto eoi = writes_to(from, {0x20, 0xA0});
    size_t slave = 0, slaves = 0;
    for (size_t i = 0; i < eoi.size(); i++)
      if (eoi[i].first == 0xA0) {
        slave = i;
        slaves++;
      }
    ASSERT_EQ(slaves, 1u) << "IRQ " << c.irq;
    ASSERT_TRUE(c.first == 0xA0 || slave > 0);
    size_t pair_at = c.first == 0xA0 ? slave : slave - 1;
    ASSERT_LT(pair_at + 1, eoi.size());
    Writes want = {W(c.first, 0x20), W(c.second, 0x20)};
    Writes got = {eoi[pair_at], eoi[pair_at + 1]};
    EXPECT_EQ(got, want) << "IRQ " << c.irq;
    EXPECT_EQ(m().pic_isr(0), 0);
    EXPECT_EQ(m().pic_isr(1), 0);
    EXPECT_EQ(cdrom_int_flag, 0);
    m().set_irq_line(c.irq, false);
  }
}

// Outside a wait the interrupt goes to the handler the vector held before:
// the BIOS's, which sets its disk flag (IRQ 14) and sends the EOIs.
TEST_F(IrqTest, InterruptOutsideAWaitReachesTheBios)
{
  struct Case {
    int position;
    int irq;
    uint8_t flag_after;
  };
  const Case cases[] = {{0, 14, 0xFF}, {2, 15, 0x00}};
  for (const Case &c : cases) {
    make_current(c.position);
    trap_irq();
    unmask_ide_lines();
    m().set_memory(BIOS_DISK_FLAG, 0x00);
    size_t from = m().trace().size();
    irq_edge_at(m().now() + sim::MILLI, c.irq);
    run_for(5 * sim::MILLI);
    EXPECT_EQ(m().memory(BIOS_DISK_FLAG), c.flag_after) << "IRQ " << c.irq;
    EXPECT_EQ(cdrom_int_flag, 0);
    EXPECT_GE(writes_to(from, {0x20}).size(), 1u);
    EXPECT_EQ(writes_to(from, {0xA0}).size(), 1u);
    EXPECT_EQ(m().pic_isr(0), 0);
    EXPECT_EQ(m().pic_isr(1), 0);
    m().set_irq_line(c.irq, false);
  }
}

TEST_F(IrqTest, EachChannelIsHookedOnce)
{
  plat::isr_t bios76 = m().bios_vector(0x76);
  plat::isr_t bios77 = m().bios_vector(0x77);

  make_current(2);
  trap_irq();
  EXPECT_EQ(m().vector(0x77), &cdrom_2nd_irq);
  EXPECT_EQ(m().vector(0x76), bios76);  // the primary waits for a primary position

  make_current(1);
  trap_irq();
  trap_irq();
  make_current(3);
  trap_irq();
  EXPECT_EQ(m().vector(0x76), &cdrom_1st_irq);
  EXPECT_EQ(m().vector(0x77), &cdrom_2nd_irq);
  EXPECT_EQ(save_1st_irq, bios76);
  EXPECT_EQ(save_2nd_irq, bios77);

  set_all_port_value(0x1E8);
  trap_irq();
  EXPECT_EQ(primary_irq_trapped + secondary_irq_trapped, 2);
}

TEST_F(IrqTest, MasksSavedAndRestoredInOrder)
{
  plat::outportb(MASTER_MASK, 0xB8);
  plat::outportb(SLAVE_MASK, 0x3D);
  size_t from = m().trace().size();
  save_org_mask();
  auto reads = accesses(from, 0x21, 0xA1);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].port, MASTER_MASK);
  EXPECT_EQ(reads[1].port, SLAVE_MASK);

  plat::outportb(MASTER_MASK, 0xFF);
  plat::outportb(SLAVE_MASK, 0xFF);
  from = m().trace().size();
  restore_org_mask();
  Writes want = {W(MASTER_MASK, 0xB8), W(SLAVE_MASK, 0x3D)};
  EXPECT_EQ(writes_to(from, {MASTER_MASK, SLAVE_MASK}), want);
  EXPECT_EQ(m().pic_mask(0), 0xB8);
  EXPECT_EQ(m().pic_mask(1), 0x3D);
}

// restore_all_irq puts back exactly the vectors that were hooked, writes the
// masks back and clears both bytes; ide_data_reg ends at the last channel
// restored.
TEST_F(IrqTest, RestoreAllPutsBackWhatWasHooked)
{
  struct Case {
    bool primary;
    bool secondary;
    uint16_t data_reg_after;
  };
  const Case cases[] = {
      {false, false, 0x1E8},
      {true, false, 0x1F0},
      {false, true, 0x170},
      {true, true, 0x170},
  };
  for (const Case &c : cases) {
    boot_empty();
    save_org_mask();
    if (c.primary) {
      make_current(0);
      trap_irq();
    }
    if (c.secondary) {
      make_current(3);
      trap_irq();
    }
    set_all_port_value(0x1E8);
    plat::outportb(SLAVE_MASK, 0xFF);
    cdrom_int = 1;
    cdrom_int_flag = 1;

    restore_all_irq();
    EXPECT_EQ(m().vector(0x76), m().bios_vector(0x76));
    EXPECT_EQ(m().vector(0x77), m().bios_vector(0x77));
    EXPECT_EQ(m().pic_mask(1), org_slave_mask);
    EXPECT_EQ(ide_data_reg, c.data_reg_after);
    EXPECT_EQ(ide_status, 0x1EF);  // the rest of the register set is untouched
    EXPECT_EQ(cdrom_int, 0);
    EXPECT_EQ(cdrom_int_flag, 0);
    EXPECT_EQ(primary_irq_trapped, 0);
    EXPECT_EQ(secondary_irq_trapped, 0);
  }
}

}  // namespace
