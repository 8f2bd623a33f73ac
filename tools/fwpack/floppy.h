// fwpack dos-floppy: a DOS boot floppy with the program on it.  The user's
// boot image is copied; the copy gets the DOS program, the chosen firmware
// images and an AUTOEXEC.BAT that shows what to type (or, asked for, runs
// the program), all through mtools.
//
// Every failure is reported by throwing fwpack::Error; the output is then
// not written (an earlier one stays as it was) and the boot image is never
// touched.
#ifndef TOOLS_FWPACK_FLOPPY_H
#define TOOLS_FWPACK_FLOPPY_H

#include <cstdint>
#include <string>
#include <vector>

namespace fwpack {

// The line in AUTOEXEC.BAT in front of what dos-floppy adds.  A later run on
// its own output replaces everything from this line on instead of adding the
// block a second time.
inline constexpr const char *AUTOEXEC_MARKER = "REM Added by fwpack dos-floppy";
// The block's last line: the files it put on the floppy, after this text.
// A later run removes those it does not put there again.
inline constexpr const char *FILES_RECORD = "REM Files:";

// The DOS name a host file gets on the floppy: its base name in upper case,
// which must be a valid 8.3 name; throws Error naming the file otherwise.
std::string dos_name(const std::string &host_path);

// The AUTOEXEC.BAT text that results from `original` (the boot floppy's own,
// empty when it has none): its lines up to any earlier block of ours, then
// our block.  With `autorun` the block runs `program` with the first of
// `images` (none: the firmware it carries); without, it starts nothing and
// shows what is on the floppy and the commands to type (the program alone
// only when it `carries` firmware).  The block ends with the files record.
// CR LF line ends throughout.
std::string autoexec_text(const std::string &original, const std::string &program,
                          const std::vector<std::string> &images, bool autorun, bool carries);

// The files an earlier block of ours in `original` put on the floppy.
std::vector<std::string> previous_files(const std::string &original);

// Throws Error unless `exe` (read from `path`) is a DOS MZ executable whose
// header describes no more bytes than the file holds.
void check_dos_program(const std::vector<uint8_t> &exe, const std::string &path);

// Writes `out`: a copy of `boot` holding `program` and `images` under their
// DOS names, and the AUTOEXEC.BAT of autoexec_text.  Files an earlier run
// put on `boot` and not named now are removed.  The program must be a DOS
// executable carrying sound firmware (or, with images, none), and every
// image must pass the checks of `fwpack verify`.  mtools is taken from PATH.
void write_dos_floppy(const std::string &boot, const std::string &out, const std::string &program,
                      const std::vector<std::string> &images, bool autorun);

}  // namespace fwpack

#endif
