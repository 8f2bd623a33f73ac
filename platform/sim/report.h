// The machine report: what the simulated PC saw of a run, as JSON, for the
// file CDRWFLASH_REPORT names.  How the run ended and when it started, the
// virtual time and BIOS ticks it took, the port accesses, whether the 8259
// masks and the disk vectors were left as the BIOS set them, the BIOS data
// area's disk flag, the DOS files still open and the DOS disk's int 13h
// calls, each IDE channel's own report and the final screen.  It is built
// from what the machine and its parts show, and changes none of it.
#ifndef PLATFORM_SIM_REPORT_H
#define PLATFORM_SIM_REPORT_H

#include <nlohmann/json.hpp>

namespace sim {

class SimMachine;

nlohmann::json machine_report(const SimMachine &machine);

// Writes the report, whole or not at all, to the file CDRWFLASH_REPORT
// names (nothing when it names none).  False, with the reason on standard
// error, when the file could not be written.
bool write_machine_report(const SimMachine &machine);

}  // namespace sim

#endif
