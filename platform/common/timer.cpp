// The millisecond delay both hardware backends time on the PIT's channel 0.
#include "platform/common/common.h"

namespace common {

void pit_delay(unsigned milliseconds, uint32_t step, uint16_t (*read_count)())
{
  uint64_t wanted = static_cast<uint64_t>(milliseconds) * PIT_HZ * step / 1000;
  uint64_t passed = 0;
  uint16_t last = read_count();
  while (passed < wanted) {
    uint16_t now = read_count();
    passed += static_cast<uint16_t>(last - now);
    last = now;
  }
}

}  // namespace common
