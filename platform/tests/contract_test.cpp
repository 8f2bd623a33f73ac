// The platform interface's contract on the simulated PC: the checks the
// bare-PC and DOS self-tests run on their machines, here on a bare simulated
// PC with the BIOS's start-up masks, its interrupts raised on the IRQ lines
// through the 8259s.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/sim/machine.h"
#include "platform/tests/contract.h"

int upgrade_main(int, char **) { return 0; }

namespace {

// IRQ 14 or 15 pulsed on its line, unmasked at the slave while it is, and
// taken at the next platform call, as a device's interrupt would be.
void raise_irq(uint8_t vector)
{
  const int irq = vector - 0x70 + 8;
  const uint8_t bit = static_cast<uint8_t>(1 << (irq - 8));
  const uint8_t mask = plat::inportb(0xA1);
  plat::outportb(0xA1, static_cast<uint8_t>(mask & ~bit));
  sim::machine().set_irq_line(irq, true);
  sim::machine().set_irq_line(irq, false);
  plat::inportb(0xA1);
  plat::outportb(0xA1, mask);
}

TEST(PlatformContract, HoldsOnTheSimulatedPc)
{
  sim::Machine &m = sim::boot("[machine]\nmaster_mask = 0xB8\nslave_mask = 0x9F\n");
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  m.set_console_output(out, sim::ConsoleMode::TRANSCRIPT);
  const std::string file = ::testing::TempDir() + "contract.bin";
  std::ofstream(file, std::ios::binary) << "ABCDEFGH" << std::string(1500, 'c');

  EXPECT_EQ(contract::run(raise_irq, file.c_str()), 0);

  m.set_console_output(nullptr, sim::ConsoleMode::SILENT);
  std::rewind(out);
  std::string lines;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) lines.append(buf, n);
  std::fclose(out);
  lines += m.screen_text();  // the last lines, still on the screen
  EXPECT_EQ(lines.find("FAIL"), std::string::npos) << lines;
  EXPECT_NE(lines.find("ok   gotoxy(80, 25)"), std::string::npos) << lines;  // the last check ran
  EXPECT_EQ(m.pic_mask(1), 0x9F);                                            // the masks as the BIOS left them
}

}  // namespace
