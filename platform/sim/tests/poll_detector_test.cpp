// When the machine takes the program to be only polling, and skips ahead:
// a loop that reads steady bytes and changes nothing is skipped, one that
// changes anything the program could see never is.
#include <gtest/gtest.h>

#include <functional>

#include "platform/sim/poll_detector.h"

namespace {

using sim::PollDetector;

TEST(PollDetector, OnlyALoopThatChangesNothingIsSkipped)
{
  struct Case {
    const char *loop;
    std::function<void(PollDetector &, int)> step;
    bool skips;
  };
  const Case cases[] = {
      {"the status register", [](PollDetector &p, int) { p.port_read(0x1F7, 0x80); }, true},
      {"status and alternate status in turn", [](PollDetector &p, int i) { p.port_read(i & 1 ? 0x3F6 : 0x1F7, 0x80); },
       true},
      {"the BIOS data area's disk byte", [](PollDetector &p, int) { p.memory_read(0x48E, 0x00); }, true},
      {"a status that moves", [](PollDetector &p, int i) { p.port_read(0x1F7, i & 1 ? 0x80 : 0xD0); }, false},
      {"a status read and a write or a data word",
       [](PollDetector &p, int) {
         p.port_read(0x1F7, 0x80);
         p.changed();
       },
       false},
  };
  for (const Case &c : cases) {
    int skips = 0;
    PollDetector polls([&skips] { ++skips; });
    for (int i = 0; i < 1000; ++i) c.step(polls, i);
    EXPECT_EQ(skips > 0, c.skips) << c.loop << ": " << skips << " skips";
  }
}

}  // namespace
