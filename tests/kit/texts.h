// The texts the program shows, as the tests expect them: each written here
// once, byte for byte as it stands on the screen, without its line end.  A
// test checks the program against these, never against the program's own
// strings, so a slip in the program's wording fails the tests.  The peer
// scripts hold theirs in tests/peers/transcripts.txt.
#ifndef TESTS_KIT_TEXTS_H
#define TESTS_KIT_TEXTS_H

#include <string>
#include <vector>

namespace kit::text {

// ---- start and command line ---------------------------------------------

// The first line of every run.
inline constexpr char BANNER[] = "CDRW Firmware Upgrade program (V5.0)";

// The usage text under the banner (help switch, three arguments or a bad
// position) for the program named `program`.  The second and fourth port
// lines end in a blank.
inline std::vector<std::string> usage(const std::string &program)
{
  return {"Usage:   " + program + " [port_id] [filename]",
          "port_id  => 0, primary master.",
          "            1, primary slave. ",
          "            2, secondary master.",
          "            3, secondary slave. ",
          "filename => firmware binary file."};
}

// A position argument outside 0-3, before the usage text.
inline std::string invalid_port(const std::string &argument) { return "Invalid port_id: " + argument; }

// The firmware file (or the program's own executable) does not open; no line
// end follows.
inline std::string open_file_error(const std::string &path) { return "Open file: " + path + " error"; }

// The firmware file opened but its image could not be read.
inline constexpr char READ_FILE_ERROR[] = "Read file error";

// ---- detection and choice -----------------------------------------------

inline constexpr char DETECTING[] = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)";
inline constexpr char CHECK_IDE_1[] = "Check IDE #1 ok.";
inline constexpr char CHECK_IDE_2[] = "Check IDE #2 ok.";
// No packet drive at any of the four positions.
inline constexpr char NONE_DETECTED[] = "No CDRW drive are detected.";

// Above the listing: `drives` packet drives were found.
inline std::string total_detected(int drives)
{
  return "Total " + std::to_string(drives) + " drives detected but only the following drives can be upgraded.";
}

// One listed drive: its number (the IDE position), its model field and its
// revision, both as the drive reports them, blanks included.
inline std::string drive_line(int number, const std::string &model, const std::string &revision)
{
  return "Drive " + std::to_string(number) + " : " + model + ", firmware version:" + revision;
}

// Packet drives were found but none carries the CD-R/RW model label.
inline constexpr char NONE_UPGRADABLE[] = "No CDRW drives can be upgraded.";

// Two or more drives listed; the answer is echoed right after it.
inline constexpr char PROMPT[] = "Which drive do you want to upgrade (q: quit) ?";
// An answer that is not a listed drive's number.
inline constexpr char WRONG_NUMBER[] = "Error drive number select";

// The image's revision pattern refuses the drive.
inline constexpr char VERSION_REFUSED[] = "This firmware version can not be updated.";

// The known-position form: nothing answers the INQUIRY there, or a drive
// does and the run begins.
inline constexpr char NOT_ON_PORT[] = "No CDRW detected on this port.";
inline constexpr char TRANSFERRING[] = "Transfering firmware...";

// ---- the upgrade run ----------------------------------------------------

// The start of the line of the first six banks; the spinner turns after it
// and " ok." ends it.
inline constexpr char DOWNLOADING[] = "downloading firmware";
// The start of the line of the final bank and the flash programming.
inline constexpr char UPGRADING[] = "upgrading firmware.. (need about 30 secs)";
// What ends either line once its part is done.
inline constexpr char OK[] = " ok.";
// The two lines as they stand once done: the six banks went out, and the
// final bank went out and the flash was programmed.
inline const std::string DOWNLOADED = std::string(DOWNLOADING) + OK;
inline const std::string PROGRAMMED = std::string(UPGRADING) + OK;

// The start of the line of the image's sum, four upper-case hex digits after.
inline constexpr char CHECK_SUM[] = "firmware check sum : ";
// The sum the image holds differs from the one its banks add up to.
inline constexpr char CHECK_SUM_WRONG[] = "The firmware check sum is not correct.";

// Blinking, before the final bank.
inline constexpr char POWER_WARNING[] = "Please don't turn off the power.";

inline constexpr char SUCCESS[] = "New firmware upgrade successfully.";
// The start of the line after a success: the seconds with six decimals, then
// " sec".
inline constexpr char ELAPSED[] = "Elapsed time spent:";

// The failure classes a refused page write reports before the failure line.
inline constexpr char RECEIVED_WRONG[] = "The firmware received is not correct.";
inline constexpr char FLASH_WRONG[] = "The firmware written in flash memory is not correct.";
inline constexpr char FAILURE[] = "New firmware upgrade fail.";

// After an upgrade, whether it succeeded or failed (unless the drive is still
// busy at the end of a failure).
inline constexpr char RESTART[] = "Please restart your computer.";

}  // namespace kit::text

#endif
