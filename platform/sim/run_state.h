// Where plat::exit returns to while sim::run_main runs the program.
#ifndef PLATFORM_SIM_RUN_STATE_H
#define PLATFORM_SIM_RUN_STATE_H

#include <csetjmp>

namespace sim {

struct RunState {
  bool active = false;
  std::jmp_buf exit_point;
};
extern RunState g_run;

}  // namespace sim

#endif
