// A bare simulated PC for the machine's own tests: no IDE devices, the
// BIOS's start-up masks, the console silent.
#ifndef PLATFORM_SIM_TESTS_SIM_FIXTURE_H
#define PLATFORM_SIM_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/sim/machine.h"

namespace simtest {

inline const char *BARE_MACHINE = "[machine]\nmaster_mask = 0xB8\nslave_mask = 0x9F\n";

class BareMachine : public ::testing::Test {
 protected:
  void SetUp() override { m = &sim::boot(BARE_MACHINE); }
  sim::Machine *m = nullptr;
};

// A port device whose answer the test sets; records what was written.
struct TestPort : sim::PortDevice {
  uint8_t value = 0;
  uint16_t word = 0;
  int reads = 0;
  std::vector<uint8_t> written;
  uint8_t in8(uint16_t) override
  {
    ++reads;
    return value;
  }
  void out8(uint16_t, uint8_t v) override { written.push_back(v); }
  uint16_t in16(uint16_t) override
  {
    ++reads;
    return word;
  }
};

// The program that sim::run_main runs in these tests.
extern std::function<int(int, char **)> program;

}  // namespace simtest

#endif
