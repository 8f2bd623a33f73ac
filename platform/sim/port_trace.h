// The machine's log of the CPU's IN and OUT instructions: every port access
// counted, those the BIOS's own handlers make counted apart, and the first
// 4 Mi of them kept with their time for tests and CDRWFLASH_TRACE.
#ifndef PLATFORM_SIM_PORT_TRACE_H
#define PLATFORM_SIM_PORT_TRACE_H

#include <cstdint>
#include <vector>

#include "platform/sim/machine.h"

namespace sim {

class PortTrace {
 public:
  // `keep`: whether accesses are kept, not only counted.
  explicit PortTrace(bool keep);

  void record(const PortAccess &access);
  // The accesses kept since the last clear (the first 4 Mi of them).
  const std::vector<PortAccess> &accesses() const { return kept_; }
  void clear() { kept_.clear(); }
  void set_keeping(bool keep) { keep_ = keep; }

  // Every access since the machine was switched on, and of those the BIOS's.
  uint64_t count() const { return count_; }
  uint64_t bios_count() const { return bios_count_; }

 private:
  bool keep_;
  std::vector<PortAccess> kept_;
  uint64_t count_ = 0;
  uint64_t bios_count_ = 0;
};

}  // namespace sim

#endif
