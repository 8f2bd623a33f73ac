// What the arrangement and the timing matrices share: the kinds of device
// they place at the four IDE positions, the machine file's tables of an
// arrangement, the CD-R/RW drives the prompt lists for it, and the tallies
// their slices leave beside the build for the summary the last one prints.
#ifndef TESTS_ARRANGEMENTS_MATRIX_H
#define TESTS_ARRANGEMENTS_MATRIX_H

#include <array>
#include <string>
#include <vector>

namespace matrix {

enum Kind { CDRW, DISK, DVD, NONE };
inline constexpr char KIND_LETTER[] = "CKDN";  // CD-R/RW, disK, DVD-ROM, Nothing

// What sits at IDE positions 0 to 3.
using Arrangement = std::array<Kind, 4>;

// The drives start at firmware 1.20; the carried image brings this one.
inline constexpr char IMAGE_REVISION[] = "1.30";

// The arrangement's name: its kinds' letters in position order ("CKDN").
std::string name_of(const Arrangement &a);

// The product name of the CD-R/RW drive at a position names the position.
std::string product_at(int position);

// The machine file's tables of the arrangement's devices: a CD-R/RW drive
// at 1.20 named by its position, a DVD-ROM drive, an ATA disk.  Every packet
// drive's table ends with `packet_keys`.
std::string device_tables(const Arrangement &a, const std::string &packet_keys);

// The CD-R/RW drives the prompt lists, in order: their numbers (the packet
// devices are numbered in position order) and their positions.
struct Listed {
  int number;
  int position;
};
std::vector<Listed> listed_drives(const Arrangement &a);

// ---- the tallies --------------------------------------------------------

struct Tally {
  int arrangements = 0;
  int runs = 0;
  int upgraded = 0;
  int failed_runs = 0;

  void count_run(int drives_upgraded, bool failed)
  {
    runs++;
    upgraded += drives_upgraded;
    failed_runs += failed;
  }
};

// The slices a matrix's folder holds so far: their lines, sorted, and their
// tallies summed.
struct Recorded {
  std::vector<std::string> lines;
  Tally total;
};

// Leaves the tally of the slice `name` and its line in the folder `folder`
// beside the build, and returns every slice the folder holds.  The slices
// run in processes of their own, in any order, and the one that completes
// the set reads them all: each file is written whole or not at all.
Recorded record_slice(const std::string &folder, const std::string &name, const Tally &t, const std::string &line);

// Writes `summary` (one line) and, indented below it, every slice's line to
// the file `file` beside the build, and prints the summary.
void write_summary(const std::string &file, const std::string &summary, const std::vector<std::string> &lines);

}  // namespace matrix

#endif
