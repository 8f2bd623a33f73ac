// The simulated PC as the program meets it: the bus, interrupt delivery to
// the vector table, the BIOS's handlers, the tick clock and virtual time,
// events, the machine file, run_main and the machine report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/ide/config.h"
#include "platform/sim/tests/sim_fixture.h"

std::function<int(int, char **)> simtest::program;

int upgrade_main(int argc, char *argv[]) { return simtest::program ? simtest::program(argc, argv) : 0; }

namespace {

using simtest::BareMachine;
using simtest::TestPort;

// What the test handlers saw.
struct HandlerLog {
  std::vector<std::string> calls;
  std::vector<bool> disabled;  // interrupts disabled while it ran
  std::vector<sim::Nanos> times;
};
HandlerLog g_log;
plat::isr_t g_saved = nullptr;

void note(const char *who)
{
  g_log.calls.push_back(who);
  g_log.disabled.push_back(sim::machine().in_interrupt());
  g_log.times.push_back(sim::machine().now());
}

void eoi_handler_14()
{
  note("14");
  plat::outportb(0xA0, 0x20);
  plat::outportb(0x20, 0x20);
}

// Raises IRQ 15 from inside the IRQ 14 handler: the second must wait.
void raising_handler_14()
{
  note("14 start");
  sim::machine().set_irq_line(15, true);
  sim::machine().set_irq_line(15, false);
  plat::inportb(0x300);  // a touch point inside the handler
  note("14 end");
  plat::outportb(0xA0, 0x20);
  plat::outportb(0x20, 0x20);
}

void eoi_handler_15()
{
  note("15");
  plat::outportb(0x20, 0x20);
  plat::outportb(0xA0, 0x20);
}

void chaining_handler_14()
{
  note("chain");
  plat::chain_interrupt(g_saved);
}

uint32_t bda_ticks(sim::Machine &m)
{
  uint32_t t = 0;
  for (int i = 3; i >= 0; --i) t = t << 8 | m.memory(0x46C + i);
  return t;
}

void pulse(sim::Machine &m, int irq)
{
  m.set_irq_line(irq, true);
  m.set_irq_line(irq, false);
}

class Machine : public BareMachine {
 protected:
  void SetUp() override
  {
    BareMachine::SetUp();
    g_log = {};
    g_saved = nullptr;
  }
};

TEST_F(Machine, UnmappedPortsFloatHighAndEveryAccessIsTracedAndCosted)
{
  m->clear_trace();
  const uint64_t before = m->port_accesses();
  const sim::Nanos t0 = m->now();
  EXPECT_EQ(plat::inportb(0x300), 0xFF);
  EXPECT_EQ(plat::inport(0x302), 0xFFFF);
  plat::outportb(0x300, 0x12);
  plat::outport(0x302, 0xBEEF);
  EXPECT_EQ(plat::inportb(0x300), 0xFF);  // the write went nowhere
  EXPECT_EQ(m->port_accesses() - before, 5u);
  ASSERT_EQ(m->trace().size(), 5u);
  const sim::PortAccess &w = m->trace()[3];
  EXPECT_EQ(w.port, 0x302);
  EXPECT_EQ(w.value, 0xBEEF);
  EXPECT_EQ(w.width, 16);
  EXPECT_TRUE(w.write);
  EXPECT_FALSE(w.bios);
  EXPECT_LT(m->trace()[0].time, m->trace()[4].time);
  EXPECT_GE(m->now() - t0, 5 * 500u);  // half a microsecond or more each

  TestPort dev;
  dev.value = 0x5A;
  m->map_ports(0x300, 0x301, &dev);
  EXPECT_EQ(plat::inportb(0x301), 0x5A);
  plat::outportb(0x300, 7);
  EXPECT_EQ(dev.written, std::vector<uint8_t>{7});
}

TEST_F(Machine, ARequestReachesTheVectorAtTheNextTouchPointOnly)
{
  plat::setvect(0x76, &eoi_handler_14);
  const sim::Nanos at = m->now() + 3 * sim::MILLI;
  m->schedule(at, [this] { pulse(*m, 14); });
  plat::inportb(0x300);
  EXPECT_TRUE(g_log.calls.empty());  // not yet due
  plat::delay(5);                    // delivered during the delay, at its time
  ASSERT_EQ(g_log.calls, std::vector<std::string>{"14"});
  EXPECT_TRUE(g_log.disabled[0]);
  EXPECT_GE(g_log.times[0], at);
  EXPECT_LT(g_log.times[0], at + 10 * sim::MICRO);
  EXPECT_EQ(m->pic_isr(0), 0);
  EXPECT_EQ(m->pic_isr(1), 0);

  // Each touch point takes a request: the clock, the BIOS byte, a port.
  for (int round = 0; round < 3; ++round) {
    pulse(*m, 14);
    if (round == 0) plat::clock();
    if (round == 1) plat::peekb(0x40, 0x8E);
    if (round == 2) plat::outportb(0x300, 0);
    EXPECT_EQ(g_log.calls.size(), size_t(round + 2));
  }
}

TEST_F(Machine, HandlersDoNotNestAndAWaitingRequestFollowsTheReturn)
{
  plat::outportb(0xA1, 0x1F);  // IRQ 13, 14, 15 open
  plat::setvect(0x76, &raising_handler_14);
  plat::setvect(0x77, &eoi_handler_15);
  pulse(*m, 14);
  plat::inportb(0x300);
  EXPECT_EQ(g_log.calls, (std::vector<std::string>{"14 start", "14 end", "15"}));
  EXPECT_FALSE(m->in_interrupt());
}

TEST_F(Machine, UnmaskingTakesThePendingRequestRightAfterTheOut)
{
  plat::setvect(0x76, &eoi_handler_14);
  plat::outportb(0xA1, 0xDF);  // IRQ 14 masked
  pulse(*m, 14);
  plat::inportb(0x300);
  EXPECT_TRUE(g_log.calls.empty());
  EXPECT_EQ(m->pic_irr(1), 0x40);
  plat::outportb(0xA1, 0x9F);
  EXPECT_EQ(g_log.calls.size(), 1u);
  plat::inportb(0x300);
  EXPECT_EQ(g_log.calls.size(), 1u);  // once
}

TEST_F(Machine, BiosDiskHandlerSetsTheDataAreaByteAndAcknowledgesSlaveThenMaster)
{
  EXPECT_EQ(m->vector(0x76), m->bios_vector(0x76));
  plat::pokeb(0x40, 0x8E, 0x00);
  m->clear_trace();
  pulse(*m, 14);
  plat::inportb(0x300);
  EXPECT_EQ(plat::peekb(0x40, 0x8E), 0xFF);
  EXPECT_EQ(m->memory(0x48E), 0xFF);
  std::vector<uint16_t> eois;
  for (const auto &a : m->trace())
    if (a.bios && a.write && a.value == 0x20) eois.push_back(a.port);
  EXPECT_EQ(eois, (std::vector<uint16_t>{0xA0, 0x20}));
  EXPECT_EQ(m->pic_isr(0), 0);
  EXPECT_EQ(m->pic_isr(1), 0);
}

TEST_F(Machine, BiosIrq15HandlerAcknowledgesBoth)
{
  plat::outportb(0xA1, 0x1F);
  pulse(*m, 15);
  plat::inportb(0x300);
  EXPECT_EQ(m->pic_isr(0), 0);
  EXPECT_EQ(m->pic_isr(1), 0);
  EXPECT_EQ(m->memory(0x48E), 0x00);  // not the disk's flag
  pulse(*m, 15);
  plat::inportb(0x300);
  EXPECT_EQ(m->pic_isr(1), 0);  // taken again: the first was acknowledged
}

TEST_F(Machine, ChainedHandlerReachesTheBiosWhichSendsTheEoi)
{
  g_saved = plat::getvect(0x76);
  plat::setvect(0x76, &chaining_handler_14);
  m->clear_trace();
  pulse(*m, 14);
  plat::inportb(0x300);
  EXPECT_EQ(g_log.calls, std::vector<std::string>{"chain"});
  EXPECT_EQ(m->memory(0x48E), 0xFF);
  EXPECT_EQ(m->pic_isr(1), 0);
  // Called from the main flow, chain_interrupt enters the handler as an
  // interrupt would: interrupts disabled while it runs.
  plat::setvect(0x76, g_saved);
  g_saved = &eoi_handler_14;
  plat::chain_interrupt(&chaining_handler_14);
  EXPECT_EQ(g_log.calls.back(), "14");
  EXPECT_TRUE(g_log.disabled.back());
}

TEST_F(Machine, TimerTicksAt18Point2HzAndClockCountsThemFromTheBda)
{
  const uint32_t c0 = plat::clock();
  const uint32_t b0 = bda_ticks(*m);
  plat::delay(1000);
  EXPECT_EQ(plat::clock() - c0, 18u);
  plat::delay(9000);
  EXPECT_EQ(plat::clock() - c0, 182u);  // 10 s * 1193182 / 65536 = 182.06
  EXPECT_EQ(bda_ticks(*m) - b0, 182u);
  EXPECT_EQ(m->ticks(), plat::clock());

  // With IRQ 0 masked the BIOS counts nothing, as on a PC.
  plat::outportb(0x21, 0xB9);
  const uint32_t c1 = plat::clock();
  plat::delay(1000);
  EXPECT_EQ(plat::clock(), c1);
}

TEST_F(Machine, PollingTheClockJumpsToTheNextTickYetEndsExactly)
{
  // 50 s of "while (clock() - start < ticks)": a few polls per tick instead
  // of millions, exact in ticks, and the loop sees every tick value.
  const uint32_t start = plat::clock();
  const sim::Nanos t0 = m->now();
  uint32_t polls = 0, last = start, seen = 0;
  for (uint32_t now = start; now - start < 910; now = plat::clock()) {
    ++polls;
    if (now != last) ++seen;
    last = now;
  }
  const double virtual_s = double(m->now() - t0) / sim::SECOND;
  EXPECT_NEAR(virtual_s, 910 * 65536.0 / 1193182.0, 0.06);
  EXPECT_EQ(seen, 909u);       // every value on the way; the 910th ends the loop
  EXPECT_LT(polls, 910u * 6);  // four unchanged readings in a row make a poll loop
}

// One wait ending and the next starting read the clock twice with nothing
// in between: that is not a poll loop, and the second wait starts at once,
// where a real PC's would, not at the next tick edge.
TEST_F(Machine, ASecondClockReadingIsNotAPollLoop)
{
  plat::delay(10);
  plat::clock();
  const sim::Nanos before = m->now();
  plat::clock();
  EXPECT_LE(m->now() - before, 2 * sim::MICRO);
}

TEST_F(Machine, PollingAStatusPortJumpsToTheDevicesEvent)
{
  TestPort dev;
  dev.value = 0x80;  // busy
  m->map_ports(0x300, 0x300, &dev);
  const sim::Nanos ready = m->now() + 2 * sim::SECOND + 123 * sim::MICRO;
  m->schedule(ready, [&dev] { dev.value = 0x50; });
  while (plat::inportb(0x300) & 0x80) {
  }
  EXPECT_GE(m->now(), ready);
  EXPECT_LT(m->now(), ready + 100 * sim::MICRO);
  EXPECT_LT(dev.reads, 2000);  // not two million 1-us reads
}

TEST_F(Machine, PollingTheBiosByteJumpsToTheInterrupt)
{
  const sim::Nanos at = m->now() + 3 * sim::SECOND;
  m->schedule(at, [this] { pulse(*m, 14); });
  plat::pokeb(0x40, 0x8E, 0x00);
  int looks = 0;
  while (plat::peekb(0x40, 0x8E) == 0x00) ++looks;
  EXPECT_GE(m->now(), at);
  EXPECT_LT(m->now(), at + 100 * sim::MICRO);
  EXPECT_LT(looks, 2000);
}

TEST_F(Machine, DataWordsThatRepeatAreNotMistakenForPolling)
{
  TestPort dev;  // reads as zero words
  m->map_ports(0x300, 0x300, &dev);
  m->schedule(m->now() + 10 * sim::SECOND, [] {});
  const sim::Nanos t0 = m->now();
  for (int i = 0; i < 20480; ++i) plat::inport(0x300);
  EXPECT_LT(m->now() - t0, 100 * sim::MILLI);  // about 20 ms of I/O cycles
  EXPECT_GE(m->now() - t0, 20480 * 500u);
}

TEST_F(Machine, EventsRunInTimeOrderAndCancelledOnesNever)
{
  std::vector<int> order;
  const sim::Nanos t = m->now();
  m->schedule(t + 300, [&] { order.push_back(3); });
  m->schedule(t + 100, [&] { order.push_back(1); });
  const auto id = m->schedule(t + 200, [&] { order.push_back(2); });
  m->schedule(t + 100, [&] { order.push_back(11); });  // same time: in order given
  m->cancel(id);
  plat::delay(1);
  EXPECT_EQ(order, (std::vector<int>{1, 11, 3}));
}

TEST_F(Machine, PeekAndPokeAddressRealModeMemory)
{
  plat::pokeb(0x0040, 0x008E, 0x7F);
  EXPECT_EQ(m->memory(0x48E), 0x7F);
  EXPECT_EQ(plat::peekb(0x0000, 0x048E), 0x7F);  // same physical byte
  EXPECT_EQ(plat::peekb(0x0048, 0x000E), 0x7F);
  plat::pokeb(0xFFFF, 0x0010, 0xAB);  // wraps at 1 MB
  EXPECT_EQ(m->memory(0x0), 0xAB);
  EXPECT_EQ(m->memory(0x449), 0x03);  // BIOS video mode 3
}

// ---- machine file ----------------------------------------------------------

TEST(MachineFile, StartUpMasksAndDefaults)
{
  sim::Machine &m = sim::boot("[machine]\nmaster_mask = 0xFA\nslave_mask = 0x3F\n");
  EXPECT_EQ(m.pic_mask(0), 0xFA);
  EXPECT_EQ(m.pic_mask(1), 0x3F);
  EXPECT_EQ(plat::inportb(0x21), 0xFA);
  sim::Machine &d = sim::boot("");
  EXPECT_EQ(d.pic_mask(0), 0xB8);
  EXPECT_EQ(d.pic_mask(1), 0x9F);
  EXPECT_NE(sim::default_machine_toml().find("[machine]"), std::string::npos);
  sim::boot_default();
}

TEST(MachineFile, BadFilesAreRefusedWithAReadableMessage)
{
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"[machine\n", "line 1"},
      {"[machine]\nmaster_mask = 256\n", "machine.master_mask"},
      {"[machine]\nslave_mask = \"0x9F\"\n", "machine.slave_mask"},
      {"[machine]\npace = -1\n", "machine.pace"},
      {"[machine]\nspeed = 2\n", "unknown key machine.speed"},
      {"[machin]\n", "unknown section [machin]"},
      {"[ide.tertiary.master]\ntype = \"cdrw\"\n", "ide.tertiary"},
      {"[ide.primary.middle]\ntype = \"cdrw\"\n", "ide.primary.middle"},
      {"[ide]\nprimary = 3\n", "ide.primary"},
      {"machine = 1\n", "machine must be a table"},
      {"[machine]\ndos_disk = 1\n[ide.primary.master]\ntype = \"disk\"\n", "holds no disk"},
      {"[machine]\ndos_disk = 4\n", "machine.dos_disk"},
      {"[machine]\nbios_disk = \"dma\"\n", "machine.bios_disk"},
      {"[machine]\nbios_disk_timeout = 0\n", "machine.bios_disk_timeout"},
      {"[machine]\ninput = \"pipe\"\n", "machine.input"},
      {"[machine]\ntick_phase = 1.0\n", "machine.tick_phase"},
      {"[machine]\nnien = \"all\"\n", "machine.nien"},
      {"[ide.primary.master]\npacket_intrq_delay = 2.0\n", "packet_intrq_delay"},
      {"[ide.primary.master]\npreset = \"qemu-cd\"\n", "preset must be one of \"qemu-dvd\", \"bochs-cd\""},
      {"[ide.primary.master]\npreset = 1\n", "ide.primary.master: preset must be a string"},
      {"[ide.primary.master]\npreset = \"qemu-dvd\"\nspeed = 2\n", "unknown key 'speed'"},
      {"[ide.primary.master]\ncapabilities_reply = \"00 2G\"\n", "capabilities_reply must be bytes"},
      {"[ide.primary.master]\ncapabilities_reply = \"00 123\"\n", "capabilities_reply must be bytes"},
      {"[ide.primary.master]\ncapabilities_reply = \"001\"\n", "capabilities_reply must be bytes"},
      {"[ide.primary.master]\ninquiry_format = 256\n", "inquiry_format"},
  };
  for (const Case &c : cases) {
    try {
      sim::boot(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

// A preset is the peer's drive spelled out, with the table's own keys on top.
TEST(MachineFile, APresetIsItsDriveSpelledOutUnderTheTablesOwnKeys)
{
  auto parse = [](const char *text) { return sim::ide::parse_device(toml::parse(text), "ide.primary.slave", ""); };
  const sim::ide::DeviceConfig preset = parse("preset = \"qemu-dvd\"\nmedium = true\n");
  const sim::ide::DeviceConfig spelled = parse(
      "type = \"dvd\"\nvendor = \"QEMU    \"\nproduct = \"QEMU DVD-ROM    \"\nrevision = \"1.2B\"\n"
      "packet_irq = false\nmode_sense_defaults = false\npage_write = false\nmedium = true\n");
  EXPECT_EQ(preset.type, spelled.type);
  EXPECT_EQ(preset.vendor + preset.product + preset.revision, spelled.vendor + spelled.product + spelled.revision);
  EXPECT_EQ(preset.packet_irq, spelled.packet_irq);
  EXPECT_EQ(preset.mode_sense_defaults, spelled.mode_sense_defaults);
  EXPECT_EQ(preset.page_write, spelled.page_write);
  EXPECT_TRUE(preset.medium);  // the table's own key, over the preset's false
  // The default drive of that type is another drive.
  EXPECT_NE(parse("type = \"dvd\"\n").vendor, preset.vendor);
}

// ---- run_main, exit and the report ---------------------------------------------

void early_handler() {}

TEST(RunMain, ReturnsTheExitStatusAndWritesTheReport)
{
  const std::string path = std::string(::testing::TempDir()) + "sim_report.json";
  std::remove(path.c_str());
  setenv("CDRWFLASH_REPORT", path.c_str(), 1);
  sim::boot(simtest::BARE_MACHINE);
  simtest::program = [](int argc, char **argv) -> int {
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "x");
    plat::setvect(0x76, &early_handler);  // never put back
    plat::outportb(0xA1, 0xDF);           // neither is this
    plat::delay(2000);
    plat::exit(255);
  };
  char a0[] = "prog", a1[] = "x";
  char *argv[] = {a0, a1, nullptr};
  EXPECT_EQ(sim::run_main(2, argv), 255);
  unsetenv("CDRWFLASH_REPORT");

  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const nlohmann::json r = nlohmann::json::parse(in);
  EXPECT_EQ(r["exit_status"], 255);
  EXPECT_EQ(r["pic"]["master_mask"]["final"], 0xB8);
  EXPECT_EQ(r["pic"]["master_mask"]["restored"], true);
  EXPECT_EQ(r["pic"]["slave_mask"]["start"], 0x9F);
  EXPECT_EQ(r["pic"]["slave_mask"]["final"], 0xDF);
  EXPECT_EQ(r["pic"]["slave_mask"]["restored"], false);
  EXPECT_EQ(r["vectors"]["0x76"]["restored"], false);
  EXPECT_EQ(r["vectors"]["0x76"]["final"], "program");
  EXPECT_EQ(r["vectors"]["0x77"]["restored"], true);
  EXPECT_NEAR(r["virtual_seconds"].get<double>(), 2.0, 0.01);
  EXPECT_EQ(r["port_accesses"], 37);  // the program's one and the BIOS's 36 timer EOIs
  EXPECT_EQ(r["bios_port_accesses"], 36);
  EXPECT_TRUE(r["ide"].is_array());
  EXPECT_EQ(r["ide"].size(), 2u);

  // Returning from the entry point ends the program the same way.
  simtest::program = [](int, char **) { return 7; };
  EXPECT_EQ(sim::run_main(1, argv), 7);
  simtest::program = [](int, char **) -> int { plat::exit(-1); };
  EXPECT_EQ(sim::run_main(1, argv), 255);  // DOS keeps the low byte
}

// The program starts where in a tick the machine file says: the first tick
// comes the rest of a period later, wherever the machine's time had come to.
TEST(RunMain, TickPhaseSetsWhereInTheTickTheProgramStarts)
{
  const double period = 65536.0 / 1193182.0;
  for (double phase : {0.0, 0.25, 0.9}) {
    sim::Machine &m = sim::boot("[machine]\ntick_phase = " + std::to_string(phase) + "\n");
    plat::delay(1234);
    static sim::Nanos first_tick;
    simtest::program = [](int, char **) {
      sim::Nanos start = sim::machine().now();
      while (plat::clock() == 0) {
      }
      first_tick = sim::machine().now() - start;
      return 0;
    };
    char a0[] = "prog";
    char *argv[] = {a0, nullptr};
    EXPECT_EQ(sim::run_main(1, argv), 0);
    EXPECT_NEAR(double(first_tick) / 1e9, (1 - phase) * period, 20e-6) << phase;
    (void)m;
  }
}

// nIEN set at start keeps a channel's drives off its IRQ line until the
// device control register is written with it clear.
int g_irq15_taken = 0;
void count_irq15()
{
  ++g_irq15_taken;
  plat::outportb(0xA0, 0x20);
  plat::outportb(0x20, 0x20);
}

TEST(MachineFile, NienAtStartHoldsTheLineUntilCleared)
{
  sim::boot("[machine]\nnien = \"secondary\"\n[ide.secondary.master]\ntype = \"disk\"\n");
  plat::setvect(0x77, count_irq15);
  plat::outportb(0xA1, 0x3F);  // both IDE lines open
  g_irq15_taken = 0;
  plat::outportb(0x176, 0xA0);
  plat::outportb(0x177, 0x08);  // DEVICE RESET: a disk aborts it with an interrupt
  plat::delay(1);
  EXPECT_EQ(g_irq15_taken, 0);
  plat::outportb(0x376, 0x08);
  plat::delay(1);
  EXPECT_EQ(g_irq15_taken, 1);
}

// A report that cannot be written when the program ends (here its name has
// become a folder meanwhile) is said on standard error and gives status 3,
// whatever the program's own status.
TEST(RunMain, AReportThatCannotBeWrittenAtExitGivesStatus3)
{
  static std::string path;
  path = std::string(::testing::TempDir()) + "sim_report_folder";
  std::filesystem::remove_all(path);
  setenv("CDRWFLASH_REPORT", path.c_str(), 1);
  sim::boot(simtest::BARE_MACHINE);
  simtest::program = [](int, char **) {
    std::filesystem::create_directory(path);
    return 0;
  };
  char a0[] = "prog";
  char *argv[] = {a0, nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sim::run_main(1, argv), 3);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  unsetenv("CDRWFLASH_REPORT");
  EXPECT_NE(errors.find("cannot write the machine report to " + path + ": is not a regular file"), std::string::npos)
      << errors;
  EXPECT_TRUE(std::filesystem::is_empty(path));  // no temporary file left beside it either
  std::filesystem::remove_all(path);
}

TEST(RunMain, ClockCountsFromTheProgramsStart)
{
  sim::Machine &m = sim::boot(simtest::BARE_MACHINE);
  plat::delay(3000);
  simtest::program = [](int, char **) { return int(plat::clock()); };
  char a0[] = "prog";
  char *argv[] = {a0, nullptr};
  EXPECT_EQ(sim::run_main(1, argv), 0);  // the 54 ticks before it do not count
  EXPECT_EQ(m.report()["bios_ticks"], 0);
}

}  // namespace
