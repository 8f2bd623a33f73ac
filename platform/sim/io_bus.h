// The PC's I/O bus: which device answers at each of the 65,536 ports.  A
// port no device holds is the floating bus: it reads all ones and takes
// writes without effect.
#ifndef PLATFORM_SIM_IO_BUS_H
#define PLATFORM_SIM_IO_BUS_H

#include <cstdint>
#include <vector>

#include "platform/sim/machine.h"

namespace sim {

class IoBus {
 public:
  IoBus() : ports_(0x10000, nullptr) {}

  // `device` answers at first..last from now on (null: the floating bus).
  void map(uint16_t first, uint16_t last, PortDevice *device)
  {
    for (uint32_t p = first; p <= last; ++p) ports_[p] = device;
  }

  uint8_t in8(uint16_t port) const { return ports_[port] ? ports_[port]->in8(port) : 0xFF; }
  uint16_t in16(uint16_t port) const { return ports_[port] ? ports_[port]->in16(port) : 0xFFFF; }
  void out8(uint16_t port, uint8_t value) const
  {
    if (ports_[port]) ports_[port]->out8(port, value);
  }
  void out16(uint16_t port, uint16_t value) const
  {
    if (ports_[port]) ports_[port]->out16(port, value);
  }

 private:
  std::vector<PortDevice *> ports_;
};

}  // namespace sim

#endif
