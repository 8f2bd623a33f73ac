// Running the built cdrwflash as a user does: a machine file, an argument
// list and what is typed at the keyboard in; the exit status, the console
// transcript and the machine report out.  Images come from fwpack.
#ifndef TESTS_E2E_SUPPORT_H
#define TESTS_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/kit/kit.h"
#include "tests/kit/texts.h"

namespace e2e {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t IMAGE_SIZE = 262144;
constexpr uint8_t FINAL_BANK = 0xFF;

namespace text = kit::text;
using kit::text::BANNER;
using kit::text::PROMPT;

// One run of the program.
struct Outcome {
  int status = -1;                 // exit status; -1 when it did not exit by itself
  std::string out;                 // standard output: the transcript
  std::string err;                 // standard error
  std::vector<std::string> lines;  // the transcript's lines
  // The final screen's rows (from the report) as far as the program wrote
  // each, blanks it printed at the ends of lines included; no empty rows at
  // the bottom.  The whole run, as long as it fits on one screen.
  std::vector<std::string> screen;
  json report;  // the machine report (null when none was written)
};

// Paths of the build and the source tree, from the test environment.
std::string env_path(const char *name);
std::string program();                                 // CDRWFLASH_BIN
std::string source_file(const std::string &relative);  // CDRWFLASH_SOURCE_DIR/relative
std::string build_file(const std::string &relative);   // CDRWFLASH_BINARY_DIR/relative

using kit::banks_written;
using kit::commands_received;
using kit::count_of;
using kit::device;
using kit::lines_of;
using kit::read_bytes;
using kit::write_bytes;

// A test with a temporary folder of its own.
class Session : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  // Writes a machine file into the test's folder and returns its path.
  std::string machine(const std::string &name, const std::string &toml);
  // Copies a shipped example machine file (platform/sim/machines/) here.
  std::string shipped_machine(const std::string &name);
  // Runs fwpack with `args`; the test fails unless it succeeds.
  void fwpack(const std::vector<std::string> &args);

  // Runs the program on `machine_file` (empty: the built-in machine) with
  // `args` after the program name and `input` on standard input, and checks
  // what holds after every ending: a report was written, the interrupt masks
  // and both vectors are back as the BIOS left them, no file is left open.
  // `env` adds variables (NAME=VALUE) to the program's environment.
  Outcome run(const std::string &machine_file, const std::vector<std::string> &args, const std::string &input = "",
              const std::string &exe = "", const std::vector<std::string> &env = {});
  // Runs `argv` as it is (a tool of the build, say) with `input` on standard
  // input: exit status, standard output and standard error.
  Outcome run_tool(const std::vector<std::string> &argv, const std::string &input = "");

  fs::path dir_;
};

}  // namespace e2e

#endif
