/*
 * Builds the machine file's device tables and the expected drive listing from one arrangement,
 * both by walking positions 0 to 3, and gathers the slices' results. Slices share no memory: each
 * leaves a tally file in a common folder and sums all it finds there. The callers write the
 * summary only once enough lines have come back.
 */
#include "tests/arrangements/matrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace matrix {

namespace {

namespace fs = std::filesystem;

const char *const POSITION_TABLE[4] = {"ide.primary.master", "ide.primary.slave", "ide.secondary.master",
                                       "ide.secondary.slave"};

fs::path build_dir() { return std::getenv("CDRWFLASH_BINARY_DIR"); }

}  // namespace

std::string name_of(const Arrangement &a)
{
  return {KIND_LETTER[a[0]], KIND_LETTER[a[1]], KIND_LETTER[a[2]], KIND_LETTER[a[3]]};
}

// Eleven characters, one digit and four spaces fill the 16 bytes of an INQUIRY product field.
std::string product_at(int position) { return "CD-R/RW POS" + std::to_string(position) + "    "; }

std::string device_tables(const Arrangement &a, const std::string &packet_keys)
{
  std::string t;
  for (int p = 0; p < 4; p++) {
    if (a[p] == NONE) continue;
    t += std::string("[") + POSITION_TABLE[p] + "]\n";
    switch (a[p]) {
      case CDRW: t += "type = \"cdrw\"\nrevision = \"1.20\"\nproduct = \"" + product_at(p) + "\"\n"; break;
      case DVD: t += "type = \"dvd\"\n"; break;
      // Leaves the switch and the loop body at once, so a disk's table never gets `packet_keys`.
      case DISK: t += "type = \"disk\"\n"; continue;
      case NONE: continue;
    }
    t += packet_keys;
  }
  return t;
}

std::vector<Listed> listed_drives(const Arrangement &a)
{
  std::vector<Listed> listed;
  int identified = 0;
  for (int p = 0; p < 4; p++) {
    if (a[p] == CDRW) listed.push_back({identified, p});
    // A DVD-ROM drive takes a number without being listed: for D, C, K, C the result is {1, 1} and
    // {2, 3}.
    if (a[p] == CDRW || a[p] == DVD) identified++;
  }
  return listed;
}

Recorded record_slice(const std::string &folder, const std::string &name, const Tally &t, const std::string &line)
{
  const fs::path dir = build_dir() / folder;
  fs::create_directories(dir);
  {
    std::ofstream out(dir / (name + ".part"));
    out << t.arrangements << ' ' << t.runs << ' ' << t.upgraded << ' ' << t.failed_runs << '\n' << line << '\n';
  }
  // The inner block has closed the stream by now, so the renamed file holds everything written.
  fs::rename(dir / (name + ".part"), dir / (name + ".tally"));

  Recorded recorded;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".tally") continue;
    std::ifstream in(entry.path());
    Tally s;
    std::string text;
    in >> s.arrangements >> s.runs >> s.upgraded >> s.failed_runs;
    // Takes the newline left after the four numbers; the next call reads the slice's line.
    std::getline(in, text);
    std::getline(in, text);
    recorded.lines.push_back(text);
    recorded.total.arrangements += s.arrangements;
    recorded.total.runs += s.runs;
    recorded.total.upgraded += s.upgraded;
    recorded.total.failed_runs += s.failed_runs;
  }
  // Directory iteration has no specified order.
  std::sort(recorded.lines.begin(), recorded.lines.end());
  return recorded;
}

void write_summary(const std::string &file, const std::string &summary, const std::vector<std::string> &lines)
{
  std::ofstream out(build_dir() / file);
  out << summary << '\n';
  for (const std::string &line : lines) out << "  " << line << '\n';
  std::printf("%s\n", summary.c_str());
}

}  // namespace matrix
