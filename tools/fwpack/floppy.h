// fwpack dos-floppy: a DOS boot floppy that starts the program.  The user's
// boot image is copied; the copy gets the DOS program, the chosen firmware
// images and an AUTOEXEC.BAT that runs the program, all through mtools.
//
// Every failure is reported by throwing fwpack::Error; the output is then
// not written (an earlier one stays as it was) and the boot image is never
// touched.
#ifndef TOOLS_FWPACK_FLOPPY_H
#define TOOLS_FWPACK_FLOPPY_H

#include <string>
#include <vector>

namespace fwpack {

// The line in AUTOEXEC.BAT in front of what dos-floppy adds.  A later run on
// its own output replaces everything from this line on instead of adding the
// block a second time.
inline constexpr const char *kAutoexecMarker = "REM Added by fwpack dos-floppy";

// The DOS name a host file gets on the floppy: its base name in upper case,
// which must be a valid 8.3 name; throws Error naming the file otherwise.
std::string dos_name(const std::string &host_path);

// The AUTOEXEC.BAT text that results from `original` (the boot floppy's own,
// empty when it has none): its lines up to any earlier block of ours, then a
// block that runs `program` with the first of `images` (none: the firmware
// it carries).  CR LF line ends throughout.
std::string autoexec_text(const std::string &original, const std::string &program,
                          const std::vector<std::string> &images);

// Writes `out`: a copy of `boot` holding `program` and `images` under their
// DOS names, and the AUTOEXEC.BAT that runs the program.  mcopy is taken
// from PATH.
void write_dos_floppy(const std::string &boot, const std::string &out, const std::string &program,
                      const std::vector<std::string> &images);

}  // namespace fwpack

#endif
