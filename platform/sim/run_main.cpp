// Runs the program on the current machine as its executable would, but
// returns the exit status instead of ending the process.  plat::exit comes
// back here with a long jump: the program's code holds no objects with
// destructors, so nothing is skipped.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/recording.h"
#include "platform/sim/run_state.h"
#include "platform/sim/sim_machine.h"

namespace sim {

int run_main(int argc, char *argv[])
{
  current().start_program();
  record_start(argc, argv);
  g_run.active = true;
  if (setjmp(g_run.exit_point) == 0) {
    const int status = upgrade_main(argc, argv);
    current().finish(status);
  }
  g_run.active = false;
  std::fflush(stdout);
  return current().process_status();
}

int run_captured(std::vector<std::string> args, std::string &transcript)
{
  Machine &m = machine();
  std::FILE *out = std::tmpfile();
  if (out == nullptr) throw std::runtime_error("run_captured: no temporary file for the transcript");
  m.set_console_output(out, ConsoleMode::TRANSCRIPT);

  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = run_main(int(args.size()), argv.data());

  m.set_console_output(nullptr, ConsoleMode::SILENT);
  std::rewind(out);
  transcript.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) transcript.append(buffer, n);
  std::fclose(out);
  return status;
}

}  // namespace sim
