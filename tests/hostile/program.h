// Runs the built program (with its payload) as its own process on a machine
// file, with keyboard input, and collects what it showed, its exit status
// and the machine report.  Every run starts from the program's start-up
// state, as on a PC.
#ifndef TESTS_HOSTILE_PROGRAM_H
#define TESTS_HOSTILE_PROGRAM_H

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hostile {

struct Run {
  int status = -1;         // exit status; -1 when it did not end by itself
  bool timed_out = false;  // killed after the host time limit
  std::string screen;      // the console transcript
  std::string errors;      // standard error
  nlohmann::json report;   // the machine report (null when none was written)
};

// The program with its payload, from CDRWFLASH_BIN.
std::string program_path();

// Runs `program` with `args` (argv[1...]) on the machine file text
// `machine` (written into `dir`), `input` on standard input.  The host time
// limit turns a hang into a failed run instead of a stuck test.
Run run_program(const std::filesystem::path &dir, const std::string &machine, const std::vector<std::string> &args,
                const std::string &input = "", const std::string &program = program_path(), int seconds = 60);

// A flash that was programmed holds an image with the checksum `expected`.
// Empty when that holds (or no flash was programmed), else the device.
std::string flash_faults(const nlohmann::json &report, unsigned expected);

}  // namespace hostile

#endif
