// The PIT delay against a channel 0 that counts down between reads by
// varying amounts and wraps: the wait must end as soon as the wanted number
// of input clocks has gone by, whatever the step and however the reads fall.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/common/common.h"

namespace {

uint64_t clocks_gone;  // input clocks since the fake channel started
uint32_t count_step;   // count units per input clock
uint32_t read_number;

// Each read finds between 1 and 1,000 more input clocks gone, so reads fall
// at uneven places and the count wraps past 0 many times.
uint16_t fake_count()
{
  clocks_gone += 1 + (read_number++ * 7919u) % 1000;
  return static_cast<uint16_t>(0x10000 - (clocks_gone * count_step) % 0x10000);
}

TEST(PitDelay, EndsOnceTheWantedClocksHaveGone)
{
  struct Case {
    unsigned ms;
    uint32_t step;
  };
  for (Case c : {Case{100, 1}, Case{100, 2}, Case{1, 2}, Case{2000, 2}, Case{0, 1}}) {
    clocks_gone = 0;
    read_number = 0;
    count_step = c.step;
    common::pit_delay(c.ms, c.step, fake_count);
    uint64_t wanted = c.ms * common::PIT_HZ / 1000;
    EXPECT_GE(clocks_gone, wanted) << c.ms << " ms, step " << c.step;
    EXPECT_LE(clocks_gone, wanted + 2000) << c.ms << " ms, step " << c.step;
  }
}

}  // namespace
