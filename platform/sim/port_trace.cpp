#include "platform/sim/port_trace.h"

namespace sim {

namespace {
// A full upgrade makes about 150 thousand accesses; 4 Mi of them (64 MB) is
// as much as the trace holds.
constexpr size_t TRACE_LIMIT = size_t(1) << 22;
}  // namespace

PortTrace::PortTrace(bool keep) : keep_(keep)
{
  if (keep_) kept_.reserve(1 << 16);
}

void PortTrace::record(const PortAccess &access)
{
  ++count_;
  if (access.bios) ++bios_count_;
  if (keep_ && kept_.size() < TRACE_LIMIT) kept_.push_back(access);
}

}  // namespace sim
