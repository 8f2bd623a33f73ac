// The program's executable on the simulated PC: builds the machine named by
// CDRWFLASH_MACHINE (or the built-in one), shows its screen on standard
// output and runs the program with argv[0] naming this very file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/recording.h"
#include "platform/sim/replay.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/terminal.h"

namespace {

// The running executable's own path, whatever the program was started as
// (through PATH, a relative path or a link).
std::string executable_path(const char *fallback) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return fallback ? fallback : "";
  path[n] = '\0';
  return path;
}

// CDRWFLASH_CONSOLE chooses how the screen is shown; by default live on a
// terminal, as a transcript otherwise.
bool console_mode(sim::ConsoleMode &mode) {
  const char *choice = std::getenv("CDRWFLASH_CONSOLE");
  if (!choice || !*choice) {
    mode = isatty(STDOUT_FILENO) ? sim::ConsoleMode::kTerminal : sim::ConsoleMode::kTranscript;
    return true;
  }
  if (std::strcmp(choice, "terminal") == 0) {
    mode = sim::ConsoleMode::kTerminal;
  } else if (std::strcmp(choice, "transcript") == 0) {
    mode = sim::ConsoleMode::kTranscript;
  } else if (std::strcmp(choice, "none") == 0) {
    mode = sim::ConsoleMode::kSilent;
  } else {
    std::fprintf(stderr, "cdrwflash: CDRWFLASH_CONSOLE must be terminal, transcript or none (not \"%s\")\n", choice);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char *argv[]) {
  static std::string self;
  self = executable_path(argc > 0 ? argv[0] : nullptr);
  char *args0 = self.data();
  char *no_args[] = {args0, nullptr};
  if (argc < 1) {
    argc = 1;
    argv = no_args;
  }
  argv[0] = args0;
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
  // The live screen: the keyboard terminal in character mode without echo,
  // and everything put back however the program ends.
  if (mode == sim::ConsoleMode::kTerminal) sim::terminal::take(STDOUT_FILENO);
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
    if (!sim::replay::start(replayed)) return sim::replay::kReplayBadFile;
    for (std::string &a : replayed) replayed_argv.push_back(a.data());
    replayed_argv.push_back(nullptr);
    argc = int(replayed.size());
    argv = replayed_argv.data();
  } else {
    sim::record_start(argc, argv);
  }
  plat::exit(upgrade_main(argc, argv));
}
