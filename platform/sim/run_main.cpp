// Runs the program on the current machine as its executable would, but
// returns the exit status instead of ending the process.  plat::exit comes
// back here with a long jump: the program's code holds no objects with
// destructors, so nothing is skipped.
#include <cstdio>

#include "platform/sim/run_state.h"
#include "platform/sim/sim_machine.h"

namespace sim {

int run_main(int argc, char *argv[]) {
  current().start_program();
  g_run.active = true;
  if (setjmp(g_run.exit_point) == 0) {
    const int status = upgrade_main(argc, argv);
    current().finish(status);
  }
  g_run.active = false;
  std::fflush(stdout);
  return *current().exit_status();
}

}  // namespace sim
