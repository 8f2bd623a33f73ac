// Recording on the simulated PC: CDRWFLASH_RECORD=FILE writes the program's
// conversation with the machine to FILE when the program ends, complete or
// not at all (platform/record/README.md describes the format).
#ifndef PLATFORM_SIM_RECORDING_H
#define PLATFORM_SIM_RECORDING_H

#include <string>

namespace sim {

// Starts recording when CDRWFLASH_RECORD names a file; the program is about
// to start with this command line.
void record_start(int argc, char *const argv[]);
// The program ends with `status`: the recording is finished and written.
void record_finish(int status);
// What is wrong with CDRWFLASH_RECORD, as a message; empty when nothing is.
std::string record_fault();

}  // namespace sim

#endif
