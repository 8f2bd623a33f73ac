// What every backend of the platform interface promises the program, checked
// through platform/platform.h alone: the C library functions, the tick clock
// and delay, vectors and chaining, the BIOS's IRQ 14 handler and its byte in
// the data area, files, and the cursor.  The same checks are built for the
// three backends: a host test on the simulated PC (contract_test.cpp), the
// bare-PC self-test image under QEMU and the DOS self-test under FreeDOS.
#ifndef PLATFORM_TESTS_CONTRACT_H
#define PLATFORM_TESTS_CONTRACT_H

#include <cstdint>

namespace contract {

// Raises the interrupt at `vector` (0x76 or 0x77) on the machine, as the IRQ
// behind it would reach the vector: what the interface itself cannot do.
using raise_t = void (*)(uint8_t vector);

// Runs every check; each prints one line through plat::printf, "ok   what"
// or "FAIL what", and findings begin with "over ".  `file` names an existing
// file of at least 8 bytes.  The number of checks that failed.  The screen
// is cleared before the cursor's checks and after them.
int run(raise_t raise, const char *file);

}  // namespace contract

#endif
