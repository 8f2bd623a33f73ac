// The timing matrix: the ways real PCs and drives differ in time, each run
// over a set of arrangements (the CD-R/RW drive at each IDE position, alone,
// beside a disk or a DVD-ROM drive on its cable, with a disk on the other
// cable or not, and two CD-R/RW drives on one cable or on both), with the
// channels' IRQs left open and left masked by the BIOS:
//
//  - where in the 18.2 Hz tick the program starts, with a drive that needs
//    80 ms before it asks for each block;
//  - a drive whose INTRQ rises 2, 10 or 50 us after DRQ or the end of BSY,
//    in the packet, data or completion phase;
//  - nIEN left set in both channels' device control registers;
//  - a flash that takes 60 s or four minutes to program.
//
// Every run is the whole program, in-process, on the carried image: every
// CD-R/RW drive is chosen and upgraded to the image's revision, and the
// masks and vectors are back as the BIOS left them.  Each variant prints its
// tally; the one that completes the set writes the summary CI prints.  The
// shipped machine files of a slow-flash drive and a late-INTRQ drive are run
// too.
#include "platform/sim/machine.h"
#include "tests/arrangements/matrix.h"
#include "tests/kit/kit.h"
#include "tests/kit/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace matrix;
using nlohmann::json;

struct Variant {
  std::string name;
  std::string machine;  // more keys of [machine]
  std::string drive;    // more keys of every packet drive
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

std::vector<Variant> variants()
{
  std::vector<Variant> v;
  v.push_back({"Plain", "", ""});
  for (const char *phase : {"0.0", "0.3", "0.6", "0.9", "0.99"}) {
    std::string digits = phase;
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    v.push_back({"TickPhase" + digits, std::string("tick_phase = ") + phase + "\n", "block_time = 0.08\n"});
  }
  v.push_back({"IntrqLag0", "", "packet_irq = true\n"});
  for (const char *phase : {"packet", "data", "completion"})
    for (int us : {2, 10, 50}) {
      std::string name = std::string("IntrqLag") + std::to_string(us) + "us" + (char)(phase[0] - 32) + (phase + 1);
      v.push_back(
          {name, "", "packet_irq = true\n" + std::string(phase) + "_intrq_delay = " + std::to_string(us) + "e-6\n"});
    }
  v.push_back({"NienSetAtStart", "nien = \"both\"\n", "packet_irq = true\n"});
  v.push_back({"Flash60s", "", "flash_time = 60.0\n"});
  v.push_back({"Flash240s", "", "flash_time = 240.0\n"});
  return v;
}

// The arrangements each variant runs.
std::vector<Arrangement> arrangements()
{
  std::vector<Arrangement> all;
  for (int p = 0; p < 4; p++)
    for (Kind partner : {NONE, DISK, DVD})
      for (Kind other : {NONE, DISK}) {
        Arrangement a = {NONE, NONE, NONE, NONE};
        a[p] = CDRW;
        a[p ^ 1] = partner;
        a[p < 2 ? 2 : 0] = other;
        all.push_back(a);
      }
  all.push_back({CDRW, CDRW, NONE, NONE});
  all.push_back({CDRW, NONE, CDRW, NONE});
  all.push_back({DISK, CDRW, NONE, CDRW});
  return all;
}

std::string machine_file(const Arrangement &a, const Variant &v, bool irqs_open)
{
  return "[machine]\nslave_mask = " + std::string(irqs_open ? "0x1F" : "0xDF") +
         "\nabsent_slave = \"master_answers\"\n" + v.machine + device_tables(a, "unit_attention = true\n" + v.drive);
}

// What one run must show and leave; empty when all holds.
std::string run_faults(const Arrangement &a, const Variant &v, bool irqs_open, int &upgraded)
{
  sim::Machine &m = sim::boot(machine_file(a, v, irqs_open));
  m.set_trace_enabled(false);
  // Every CD-R/RW drive is chosen by its listed number.
  std::string input;
  const std::vector<Listed> listed = listed_drives(a);
  for (const Listed &l : listed) input += std::to_string(l.number) + "\n";
  const int cdrw = (int)listed.size();
  m.set_input(input + "q\n");

  std::string out;
  const int status = sim::run_captured({std::getenv("CDRWFLASH_BIN")}, out);
  const json r = m.report();
  std::string faults;
  if (status != 0) faults += "exit status " + std::to_string(status) + "; ";
  upgraded = kit::count_of(out, kit::text::SUCCESS);
  if (upgraded != cdrw) faults += std::to_string(upgraded) + " of " + std::to_string(cdrw) + " upgraded; ";
  faults += kit::left_as_found(r);
  for (int p = 0; p < 4; p++) {
    if (a[p] != CDRW) continue;
    const json flash = kit::device(r, p)["flash"];
    if (flash["state"] != "programmed" || flash["revision"] != IMAGE_REVISION)
      faults += "position " + std::to_string(p) + ": flash " + flash.dump() + "; ";
  }
  if (!faults.empty()) faults += "\n--- screen ---\n" + out;
  return faults;
}

std::string tally_line(const std::string &what, const Tally &t)
{
  return what + ": " + std::to_string(t.runs) + " runs, " + std::to_string(t.upgraded) + " drives upgraded, " +
         std::to_string(t.failed_runs) + " runs failed";
}

class TimingMatrix : public ::testing::TestWithParam<Variant> {};

TEST_P(TimingMatrix, EveryCdrwDriveIsUpgraded)
{
  const Variant v = GetParam();
  Tally tally;
  for (const Arrangement &a : arrangements())
    for (bool irqs_open : {true, false}) {
      int upgraded = 0;
      const std::string faults = run_faults(a, v, irqs_open, upgraded);
      tally.count_run(upgraded, !faults.empty());
      if (!faults.empty()) ADD_FAILURE() << name_of(a) << (irqs_open ? " IRQs open" : " IRQs masked") << ": " << faults;
    }
  const std::string line = tally_line(v.name, tally);
  std::printf("%s\n", line.c_str());
  // The variant that completes the set writes the summary.
  const Recorded all = record_slice("timing-matrix", v.name, tally, line);
  if (all.lines.size() < variants().size()) return;
  write_summary("timing-matrix.txt",
                "Timing matrix: " + std::to_string(variants().size()) + " variants x " +
                    std::to_string(arrangements().size()) + " arrangements x IRQs open and masked, " +
                    tally_line("in all", all.total).substr(8),
                all.lines);
}

INSTANTIATE_TEST_SUITE_P(Variants, TimingMatrix, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant> &info) { return info.param.name; });

}  // namespace

// The shipped machine files of slow and late drives upgrade their drive and
// leave the machine as the BIOS left it.
TEST(ShippedTimingMachines, UpgradeTheirDrive)
{
  const std::string dir = std::string(std::getenv("CDRWFLASH_SOURCE_DIR")) + "/platform/sim/machines/";
  for (const char *name : {"slow-flash.toml", "late-intrq.toml"}) {
    const std::string text = kit::slurp(dir + name);
    ASSERT_FALSE(text.empty()) << name;
    sim::Machine &m = sim::boot(text, dir);
    m.set_trace_enabled(false);
    m.set_input("");
    std::string out;
    EXPECT_EQ(sim::run_captured({std::getenv("CDRWFLASH_BIN")}, out), 0) << name;
    EXPECT_EQ(kit::count_of(out, kit::text::SUCCESS), 1) << name << "\n" << out;
    EXPECT_EQ(kit::left_as_found(m.report()), "") << name;
  }
}
