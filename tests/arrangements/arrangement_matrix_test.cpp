// The arrangement matrix: every way of placing a CD-R/RW drive, an ATA disk,
// a DVD-ROM drive or nothing at the four IDE positions that holds at least
// one CD-R/RW drive (175 arrangements), each run with drives that ask for
// the packet by DRQ alone and with drives that interrupt for it, with IRQ 15
// open and masked at start, and with both ways an absent slave can read: as
// QEMU shows it, and by the ATA-4 rule as on a real PC, whose drives also
// report UNIT ATTENTION after power-on and reset.
//
// Every run is the whole program, in-process, on the carried image: each
// CD-R/RW drive is listed at its own position in order, each is chosen at
// the prompt (or taken as the only one) and upgraded to the image's
// revision, its flash then holds the image, the masks and vectors are back
// as the BIOS left them, and no packet reaches a device other than the one
// addressed.  Where more than one drive is listed, the arrangement is run
// again with the answers in the other order (the last listed first) and
// once for each listed drive chosen alone: exactly the drives chosen are
// upgraded, and the others keep their firmware and get nothing but the
// INQUIRY of detection.  The test cases split the matrix by variant and by what sits
// at the primary master; each prints its tally, and the one that completes
// the set prints the whole matrix's summary.
//
// A second matrix boots DOS from a disk: for each position, every
// arrangement with a disk there and at least one CD-R/RW drive, DOS's files
// (the program with its payload, the answers redirected from a file) on that
// disk, read through a BIOS whose int 13h waits for the disk's IRQ.  Every
// DOS file call must succeed too, and the disk get only the reset of
// detection and its reads.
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
  bool packet_irq;    // the packet drives interrupt when they ask for the packet
  bool irq15_open;    // the BIOS left IRQ 15 open
  bool ata4;          // an absent slave reads as the ATA-4 rule says; drives report UNIT ATTENTION
  int dos_disk = -1;  // DOS's files on the disk at this position, read by an IRQ-waiting BIOS
};

std::string variant_name(const Variant &v)
{
  return std::string(v.packet_irq ? "InterruptDrq" : "AcceleratedDrq") + (v.irq15_open ? "Irq15Open" : "Irq15Masked") +
         (v.ata4 ? "Ata4AbsentSlave" : "ZeroAbsentSlave") +
         (v.dos_disk >= 0 ? "DosDisk" + std::to_string(v.dos_disk) : "");
}

std::string machine_file(const Arrangement &arrangement, const Variant &v)
{
  std::string t = "[machine]\nslave_mask = " + std::string(v.irq15_open ? "0x1F" : "0x9F") + "\n";
  if (v.ata4) t += "absent_slave = \"master_answers\"\n";
  if (v.dos_disk >= 0) t += "dos_disk = " + std::to_string(v.dos_disk) + "\nbios_disk = \"irq\"\ninput = \"file\"\n";
  return t + device_tables(arrangement, std::string(v.packet_irq ? "packet_irq = true\n" : "") +
                                            (v.ata4 ? "unit_attention = true\n" : ""));
}

using kit::carried_checksum;
using kit::count_of;

constexpr int SLICES = 32;  // 8 variants x 4 kinds at the primary master

std::string tally_line(const std::string &what, const Tally &t)
{
  return what + ": " + std::to_string(t.arrangements) + " arrangements, " + std::to_string(t.runs) + " runs, " +
         std::to_string(t.upgraded) + " drives upgraded, " + std::to_string(t.failed_runs) + " runs failed";
}

constexpr int DOS_DISK_SLICES = 6;  // the disk at each position, IRQ 15 open or masked where it is not the disk's

// The orders the drives are chosen in: each listed drive in turn; with more
// than one, also the last listed first, and each alone.  Indices into the
// listing.
std::vector<std::vector<int>> choices_for(size_t listed)
{
  std::vector<int> in_order;
  for (size_t i = 0; i < listed; i++) in_order.push_back((int)i);
  std::vector<std::vector<int>> choices = {in_order};
  if (listed > 1) {
    choices.push_back(std::vector<int>(in_order.rbegin(), in_order.rend()));
    for (int i : in_order) choices.push_back({i});
  }
  return choices;
}

std::string choice_name(const std::vector<Listed> &listed, const std::vector<int> &chosen)
{
  std::string name = "answers";
  for (int i : chosen) name += " " + std::to_string(listed[i].number);
  return name;
}

// What one run must show and leave; empty when all holds.  `chosen` are the
// listed drives answered at the prompt, in order (a single listed drive is
// taken without a question).
std::string run_faults(const Arrangement &arrangement, const Variant &v, const std::vector<int> &chosen,
                       unsigned image_sum, int &upgraded)
{
  sim::Machine &m = sim::boot(machine_file(arrangement, v));
  m.set_trace_enabled(false);

  const std::vector<Listed> listed = listed_drives(arrangement);
  std::vector<std::string> listing;
  for (const Listed &l : listed)
    listing.push_back(kit::text::drive_line(l.number, "ATAPI   " + product_at(l.position), "1.20") + "\n");
  int identified = 0;
  for (Kind k : arrangement) identified += k == CDRW || k == DVD;
  const int cdrw = (int)listed.size();
  std::string input;
  std::vector<bool> is_chosen(4, false);
  for (int i : chosen) {
    input += std::to_string(listed[i].number) + "\n";
    is_chosen[listed[i].position] = true;
  }
  input += "q\n";
  m.set_input(input);

  // With DOS on a disk the program's file is read through the simulated
  // BIOS: the program without its symbols, as small as a real one.
  std::string out;
  const int status = sim::run_captured({v.dos_disk >= 0 ? CDRW_SMALL_PROGRAM : std::getenv("CDRWFLASH_BIN")}, out);
  const json r = m.report();
  std::string faults;
  if (status != 0) faults += "exit status " + std::to_string(status) + "; ";

  const std::string total = kit::text::total_detected(identified) + "\n";
  if (out.find(total) == std::string::npos) faults += "no \"" + total + "\"; ";
  size_t at = 0;
  for (const std::string &line : listing) {
    size_t found = out.find(line, at);
    if (found == std::string::npos) {
      faults += "\"" + line.substr(0, line.size() - 1) + "\" not listed in order; ";
      break;
    }
    at = found + line.size();
  }
  if (count_of(out, "Drive ") != cdrw) faults += "other drives listed; ";
  upgraded = count_of(out, kit::text::SUCCESS);
  if (upgraded != (int)chosen.size())
    faults += std::to_string(upgraded) + " upgraded, " + std::to_string(chosen.size()) + " chosen; ";

  faults += kit::left_as_found(r);
  if (v.dos_disk >= 0 && (r["dos_disk"]["failed_dos_calls"] != 0 || r["dos_disk"]["int13_errors"] != 0))
    faults += "DOS disk reads failed: " + r["dos_disk"].dump() + "; ";

  // Each device got exactly the packets meant for it: the INQUIRY of
  // detection, and for a chosen CD-R/RW drive the MODE SENSE and the seven
  // page writes of its upgrade.  A disk gets the reset of detection alone.
  for (int p = 0; p < 4; p++) {
    const json d = kit::device(r, p);
    const std::string where = "position " + std::to_string(p) + ": ";
    switch (arrangement[p]) {
      case NONE: break;
      case DISK: {
        // The DOS disk also gets the BIOS's reads (READ SECTORS), before
        // detection and after.
        json commands = json::array();
        for (const json &c : d["ata_commands"])
          if (p != v.dos_disk || c != "20") commands.push_back(c);
        if (commands != json{"08"} || (p == v.dos_disk && d["sectors_read"] == 0))
          faults += where + "disk got " + d["ata_commands"].dump() + "; ";
        break;
      }
      case DVD:
        if (d["packets"].size() != 1 || d["packets"][0].get<std::string>().rfind("12", 0) != 0)
          faults += where + "DVD-ROM got " + d["packets"].dump() + "; ";
        break;
      case CDRW: {
        const json &packets = d["packets"];
        const json &flash = d["flash"];
        if (!is_chosen[p]) {
          if (packets.size() != 1 || packets[0].get<std::string>().rfind("12", 0) != 0)
            faults += where + "CD-R/RW not chosen got " + packets.dump() + "; ";
          if (flash["state"] != "unchanged" || flash["revision"] != "1.20")
            faults += where + "CD-R/RW not chosen: flash " + flash.dump() + "; ";
          break;
        }
        bool ok = packets.size() == 9 && packets[0].get<std::string>().rfind("12", 0) == 0 &&
                  packets[1].get<std::string>().rfind("5A", 0) == 0;
        for (size_t i = 2; ok && i < 9; i++) ok = packets[i].get<std::string>().rfind("55", 0) == 0;
        if (!ok) faults += where + "CD-R/RW got " + packets.dump() + "; ";
        if (flash["state"] != "programmed" || flash["revision"] != IMAGE_REVISION ||
            std::stoul(flash["checksum"].get<std::string>(), nullptr, 16) != image_sum)
          faults += where + "flash " + flash.dump() + "; ";
        break;
      }
    }
  }
  if (!faults.empty()) faults += "\n--- screen ---\n" + out;
  return faults;
}

// Runs an arrangement that holds a CD-R/RW drive with every choice of its
// drives, and counts it and its runs in `tally`.
void run_arrangement(const Arrangement &a, const Variant &v, unsigned image_sum, Tally &tally)
{
  if (std::find(a.begin(), a.end(), CDRW) == a.end()) return;
  tally.arrangements++;
  const std::vector<Listed> listed = listed_drives(a);
  for (const std::vector<int> &chosen : choices_for(listed.size())) {
    int upgraded = 0;
    const std::string faults = run_faults(a, v, chosen, image_sum, upgraded);
    tally.count_run(upgraded, !faults.empty());
    if (!faults.empty())
      ADD_FAILURE() << name_of(a) << " (" << variant_name(v) << ", " << choice_name(listed, chosen) << "): " << faults;
  }
}

struct Slice {
  Variant variant;
  Kind primary_master;
};

void PrintTo(const Slice &s, std::ostream *os)
{
  *os << variant_name(s.variant) << ", primary master " << KIND_LETTER[s.primary_master];
}

class ArrangementMatrix : public ::testing::TestWithParam<Slice> {};

TEST_P(ArrangementMatrix, EveryCdrwDriveIsListedAndUpgraded)
{
  const Slice slice = GetParam();
  const unsigned image_sum = carried_checksum();
  Tally tally;
  for (int code = 0; code < 64; code++)
    run_arrangement({slice.primary_master, Kind(code & 3), Kind(code >> 2 & 3), Kind(code >> 4 & 3)}, slice.variant,
                    image_sum, tally);
  const std::string name = variant_name(slice.variant) + ", primary master " + KIND_LETTER[slice.primary_master];
  const std::string line = tally_line(name, tally);
  std::printf("%s\n", line.c_str());
  const Recorded all = record_slice(
      "arrangement-matrix", variant_name(slice.variant) + "Master" + KIND_LETTER[slice.primary_master], tally, line);
  if ((int)all.lines.size() < SLICES) return;
  // Every slice holds the arrangements of its primary master in one variant.
  const int variants = SLICES / 4;
  write_summary("arrangement-matrix.txt",
                "Arrangement matrix: " + std::to_string(all.total.arrangements / variants) + " arrangements x " +
                    std::to_string(variants) + " variants, " + std::to_string(all.total.runs) + " runs, " +
                    std::to_string(all.total.upgraded) + " drives upgraded, " + std::to_string(all.total.failed_runs) +
                    " runs failed",
                all.lines);
}

std::vector<Slice> slices()
{
  std::vector<Slice> all;
  for (int v = 0; v < 8; v++)
    for (Kind k : {CDRW, DISK, DVD, NONE}) all.push_back({{(v & 1) != 0, (v & 2) != 0, (v & 4) != 0}, k});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Variants, ArrangementMatrix, ::testing::ValuesIn(slices()),
                         [](const ::testing::TestParamInfo<Slice> &info) {
                           return variant_name(info.param.variant) + "Master" + KIND_LETTER[info.param.primary_master];
                         });

// DOS on the disk at one position: the drives of a real PC (they interrupt
// for the packet, UNIT ATTENTION, the ATA-4 absent slave); IRQ 15 open as the
// BIOS that serves a secondary disk leaves it, and for a primary disk also
// masked.
class DosDiskMatrix : public ::testing::TestWithParam<Variant> {};

void PrintTo(const Variant &v, std::ostream *os) { *os << variant_name(v); }

TEST_P(DosDiskMatrix, EveryCdrwDriveIsUpgradedAndEveryDosReadWorks)
{
  const Variant v = GetParam();
  const unsigned image_sum = carried_checksum();
  Tally tally;
  for (int code = 0; code < 64; code++) {
    Arrangement a;
    for (int p = 0, shift = 0; p < 4; p++) a[p] = p == v.dos_disk ? DISK : Kind(code >> (2 * shift++) & 3);
    run_arrangement(a, v, image_sum, tally);
  }
  const std::string line = tally_line(variant_name(v), tally);
  std::printf("%s\n", line.c_str());
  const Recorded all = record_slice("arrangement-matrix-dos-disk", variant_name(v), tally, line);
  if ((int)all.lines.size() < DOS_DISK_SLICES) return;
  write_summary("arrangement-matrix-dos-disk.txt",
                "Arrangement matrix with DOS on a disk (int 13h waiting for the disk's IRQ): " +
                    std::to_string(all.total.arrangements) + " arrangements in " + std::to_string(DOS_DISK_SLICES) +
                    " variants, " + std::to_string(all.total.runs) + " runs, " + std::to_string(all.total.upgraded) +
                    " drives upgraded, " + std::to_string(all.total.failed_runs) + " runs failed",
                all.lines);
}

std::vector<Variant> dos_disk_variants()
{
  std::vector<Variant> all;
  for (int d = 0; d < 4; d++)
    for (bool irq15_open : {true, false})
      if (irq15_open || d < 2) all.push_back({true, irq15_open, true, d});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Positions, DosDiskMatrix, ::testing::ValuesIn(dos_disk_variants()),
                         [](const ::testing::TestParamInfo<Variant> &info) { return variant_name(info.param); });

// The shipped machine files of real PCs' arrangements upgrade their drive:
// both masks and both vectors back as the BIOS left them, and the drive's
// flash holding the image.
TEST(ShippedMachines, RealArrangementsUpgradeTheirDrive)
{
  const std::string dir = std::string(std::getenv("CDRWFLASH_SOURCE_DIR")) + "/platform/sim/machines/";
  const unsigned image_sum = carried_checksum();
  for (const char *name : {"disk-master-cd-slave.toml", "cd-master-disk-slave.toml", "secondary-master-cd.toml",
                           "secondary-slave-cd.toml", "secondary-cd-master-disk-slave.toml",
                           "secondary-disk-master-cd-slave.toml", "dos-disk-master-cd-slave.toml"}) {
    const std::string text = kit::slurp(dir + name);
    ASSERT_FALSE(text.empty()) << name;
    sim::Machine &m = sim::boot(text, dir);
    m.set_input("");
    std::string out;
    EXPECT_EQ(sim::run_captured({std::getenv("CDRWFLASH_BIN")}, out), 0) << name;
    EXPECT_EQ(count_of(out, kit::text::SUCCESS), 1) << name << "\n" << out;
    const json r = m.report();
    EXPECT_EQ(kit::left_as_found(r), "") << name;
    int programmed = 0;
    for (int p = 0; p < 4; p++) {
      const json d = kit::device(r, p);
      if (d.is_null() || !d.contains("flash") || d["flash"]["state"] == "unchanged") continue;
      programmed++;
      const json &flash = d["flash"];
      EXPECT_EQ(flash["state"], "programmed") << name << ": " << flash;
      EXPECT_EQ(flash["revision"], IMAGE_REVISION) << name << ": " << flash;
      EXPECT_EQ(std::stoul(flash["checksum"].get<std::string>(), nullptr, 16), image_sum) << name << ": " << flash;
    }
    EXPECT_EQ(programmed, 1) << name;
  }
}

}  // namespace
