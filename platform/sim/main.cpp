// The program's executable on the simulated PC: builds the machine named by
// CDRWFLASH_MACHINE (or the built-in one), shows its screen on standard
// output and runs the program with argv[0] naming this very file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/recording.h"
#include "platform/sim/replay.h"
#include "platform/sim/signals.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/terminal.h"

namespace {

// The running executable's own path, whatever the program was started as
// (through PATH, a relative path or a link).
std::string executable_path(const char *fallback)
{
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return fallback ? fallback : "";
  path[n] = '\0';
  return path;
}

// CDRWFLASH_CONSOLE chooses how the screen is shown; by default live on a
// terminal, as a transcript otherwise.
bool console_mode(sim::ConsoleMode &mode)
{
  const char *choice = std::getenv("CDRWFLASH_CONSOLE");
  if (!choice || !*choice) {
    mode = isatty(STDOUT_FILENO) ? sim::ConsoleMode::TERMINAL : sim::ConsoleMode::TRANSCRIPT;
    return true;
  }
  if (std::strcmp(choice, "terminal") == 0) {
    mode = sim::ConsoleMode::TERMINAL;
  } else if (std::strcmp(choice, "transcript") == 0) {
    mode = sim::ConsoleMode::TRANSCRIPT;
  } else if (std::strcmp(choice, "none") == 0) {
    mode = sim::ConsoleMode::SILENT;
  } else {
    std::fprintf(stderr, "cdrwflash: CDRWFLASH_CONSOLE must be terminal, transcript or none (not \"%s\")\n", choice);
    return false;
  }
  return true;
}

// Where the shipped machine files are: beside an installed program
// (share/cdrwflash/machines), else in the source tree it was built from.
std::string machines_folder(const std::string &self)
{
  std::error_code ec;
  const std::filesystem::path installed =
      std::filesystem::path(self).parent_path().parent_path() / "share" / "cdrwflash" / "machines";
  if (std::filesystem::is_directory(installed, ec)) return installed.string();
  if (std::filesystem::is_directory(CDRW_SOURCE_MACHINES, ec)) return CDRW_SOURCE_MACHINES;
  return "share/cdrwflash/machines of the installation";
}

// `--help` and `--version` alone are the simulated PC's own words, as a
// host program answers them; every other command line, "/?" included, is
// the program's.
bool host_option(int argc, char *argv[], const std::string &self)
{
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("cdrwflash %s: the CD-R/RW firmware upgrade program on a simulated PC\n", CDRW_VERSION);
    return true;
  }
  if (std::strcmp(argv[1], "--help") != 0) return false;
  std::printf(
      "Usage: cdrwflash [port_id] [filename]\n"
      "       cdrwflash /?            the program's own usage text\n"
      "       cdrwflash --help | --version\n"
      "\n"
      "cdrwflash upgrades the firmware of an ATAPI CD-R/RW drive.  Here it runs on a\n"
      "simulated PC of its own (IDE channels with emulated drives, the interrupt\n"
      "controllers, the BIOS clock, DOS files and the 80x25 screen on this terminal),\n"
      "so an upgrade can be rehearsed; no drive of this computer is touched.\n"
      "\n"
      "The command line is the program's, as on DOS: no argument for the firmware it\n"
      "carries, a file name for an image file, an IDE position (0 to 3) and a file\n"
      "name for the drive at that position.\n"
      "\n"
      "The simulated PC is set up by these variables:\n"
      "  CDRWFLASH_MACHINE=FILE  the machine file (TOML); without it the built-in PC:\n"
      "                          a disk, a CD-R/RW drive at revision 1.20, a DVD-ROM\n"
      "  CDRWFLASH_REPORT=FILE   write a JSON report of what the machine saw at exit\n"
      "  CDRWFLASH_RECORD=FILE   write the recording of the program's conversation with\n"
      "                          the machine\n"
      "  CDRWFLASH_REPLAY=FILE   run the program against a recording instead\n"
      "  CDRWFLASH_PACE=N        1 real time, N times faster, 0 (default) at full speed\n"
      "  CDRWFLASH_CONSOLE=MODE  terminal, transcript or none (default: terminal when\n"
      "                          standard output is one)\n"
      "  CDRWFLASH_TRACE=0|1     keep the record of port accesses (default 1)\n"
      "\n"
      "The shipped machine files: %s\n"
      "(their README describes every key).\n"
      "\n"
      "Exit status: the program's (0, or 255 when it cannot read its own payload);\n"
      "2 for a bad machine file, variable or recording; 3 when the report or a\n"
      "flash file could not be written; 4 when a replay parts from its recording.\n"
      "See cdrwflash(1).\n",
      machines_folder(self).c_str());
  return true;
}

}  // namespace

int main(int argc, char *argv[])
{
  static std::string self;
  self = executable_path(argc > 0 ? argv[0] : nullptr);
  char *args0 = self.data();
  char *no_args[] = {args0, nullptr};
  if (argc < 1) {
    argc = 1;
    argv = no_args;
  }
  argv[0] = args0;
  if (host_option(argc, argv, self)) return 0;
  sim::ConsoleMode mode;
  if (!console_mode(mode)) return 2;
  if (const std::string fault = sim::environment_fault(); !fault.empty()) {
    std::fprintf(stderr, "cdrwflash: %s\n", fault.c_str());
    return 2;
  }
  sim::SimMachine *machine = nullptr;
  try {
    machine = &sim::current();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "cdrwflash: %s\n", e.what());
    return 2;
  }
  if (const std::string fault = sim::report_fault(*machine); !fault.empty()) {
    std::fprintf(stderr, "cdrwflash: %s\n", fault.c_str());
    return 2;
  }
  // The live screen: the keyboard terminal in character mode without echo,
  // and everything put back however the program ends.
  if (mode == sim::ConsoleMode::TERMINAL) sim::terminal::take(STDOUT_FILENO);
  // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT end the run with the report written.
  sim::signals::catch_ending();
  machine->set_console_output(stdout, mode);
  machine->start_program();
  // A replay runs the recorded command line.
  static std::vector<std::string> replayed;
  static std::vector<char *> replayed_argv;
  if (std::getenv("CDRWFLASH_REPLAY") && *std::getenv("CDRWFLASH_REPLAY")) {
    if (argc > 1) {
      std::fprintf(stderr, "cdrwflash: CDRWFLASH_REPLAY replays the recorded command line; give no arguments\n");
      return 2;
    }
    if (!sim::replay::start(replayed)) return sim::replay::REPLAY_BAD_FILE;
    for (std::string &a : replayed) replayed_argv.push_back(a.data());
    replayed_argv.push_back(nullptr);
    argc = int(replayed.size());
    argv = replayed_argv.data();
  } else {
    sim::record_start(argc, argv);
  }
  plat::exit(upgrade_main(argc, argv));
}
