// The 8259 pair as a state machine: priority, masking, edge latching, end of
// interrupt, the cascade and the command words, driven through its ports.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/pic.h"

namespace {

using sim::InterruptControllers;

class PicPair : public ::testing::Test {
 protected:
  void SetUp() override { pics.bios_init(0x00, 0x00); }
  // INTA plus the EOIs a handler of that vector sends.
  uint8_t take_and_finish()
  {
    const uint8_t vector = pics.acknowledge();
    if (vector >= 0x70) pics.out8(0xA0, 0x20);
    pics.out8(0x20, 0x20);
    return vector;
  }
  void pulse(int irq)
  {
    pics.set_irq_line(irq, true);
    pics.set_irq_line(irq, false);
  }
  InterruptControllers pics;
};

TEST_F(PicPair, FixedPriorityPutsTheSlaveInTheSlotOfIrq2)
{
  for (int irq : {7, 15, 3, 9, 1, 14, 0}) pulse(irq);
  std::vector<int> order;
  while (pics.interrupt_requested()) order.push_back(take_and_finish());
  EXPECT_EQ(order, (std::vector<int>{0x08, 0x09, 0x71, 0x76, 0x77, 0x0B, 0x0F}));
}

TEST_F(PicPair, AMaskedEdgeStaysPendingAndIsDeliveredOnceOnUnmasking)
{
  pics.out8(0xA1, 0x40);  // IRQ 14 masked
  pulse(14);
  EXPECT_FALSE(pics.interrupt_requested());
  EXPECT_EQ(pics.slave().irr, 0x40);
  EXPECT_EQ(pics.in8(0xA1), 0x40);  // the mask register reads back
  pics.out8(0xA1, 0x00);
  ASSERT_TRUE(pics.interrupt_requested());
  EXPECT_EQ(take_and_finish(), 0x76);
  EXPECT_FALSE(pics.interrupt_requested());
}

TEST_F(PicPair, ALineHeldHighRequestsOnceUntilItRisesAgain)
{
  pics.set_irq_line(3, true);
  EXPECT_EQ(take_and_finish(), 0x0B);
  EXPECT_FALSE(pics.interrupt_requested());
  pics.set_irq_line(3, true);  // still high: no new edge
  EXPECT_FALSE(pics.interrupt_requested());
  pics.set_irq_line(3, false);
  pics.set_irq_line(3, true);
  EXPECT_TRUE(pics.interrupt_requested());
}

TEST_F(PicPair, InServiceLevelBlocksEqualAndLowerUntilNonSpecificEoi)
{
  pulse(3);
  EXPECT_EQ(pics.acknowledge(), 0x0B);
  pulse(5);  // lower: waits
  EXPECT_FALSE(pics.interrupt_requested());
  pulse(1);  // higher: nests
  ASSERT_TRUE(pics.interrupt_requested());
  EXPECT_EQ(pics.acknowledge(), 0x09);
  EXPECT_EQ(pics.master().isr, 0x0A);
  pics.out8(0x20, 0x20);  // clears the highest in service: IRQ 1
  EXPECT_EQ(pics.master().isr, 0x08);
  EXPECT_FALSE(pics.interrupt_requested());
  pics.out8(0x20, 0x20);
  EXPECT_EQ(pics.master().isr, 0x00);
  EXPECT_EQ(pics.acknowledge(), 0x0D);
}

TEST_F(PicPair, CascadeNeedsIrq2OpenAndBothEois)
{
  pics.out8(0x21, 0x04);  // cascade closed on the master
  pulse(14);
  EXPECT_FALSE(pics.interrupt_requested());
  pics.out8(0x21, 0x00);
  ASSERT_TRUE(pics.interrupt_requested());
  EXPECT_EQ(pics.acknowledge(), 0x76);
  EXPECT_EQ(pics.master().isr, 0x04);
  EXPECT_EQ(pics.slave().isr, 0x40);
  pulse(15);
  pics.out8(0x20, 0x20);  // the master alone: the slave still blocks IRQ 15
  EXPECT_FALSE(pics.interrupt_requested());
  pics.out8(0xA0, 0x20);
  ASSERT_TRUE(pics.interrupt_requested());
  EXPECT_EQ(pics.acknowledge(), 0x77);
}

TEST_F(PicPair, Ocw3SelectsIrrOrIsrAndIcwsReprogramTheVectors)
{
  pulse(4);
  pics.out8(0x20, 0x0A);  // read IRR
  EXPECT_EQ(pics.in8(0x20), 0x10);
  pics.acknowledge();
  pics.out8(0x20, 0x0B);  // read ISR
  EXPECT_EQ(pics.in8(0x20), 0x10);
  EXPECT_EQ(pics.in8(0x20), 0x10);  // the selection holds

  // Reinitialised at base 0x50: ICW1 clears the mask and what was in service.
  pics.out8(0x20, 0x11);
  pics.out8(0x21, 0x50);
  pics.out8(0x21, 0x04);
  pics.out8(0x21, 0x01);
  EXPECT_EQ(pics.in8(0x21), 0x00);
  EXPECT_EQ(pics.master().isr, 0x00);
  pulse(6);
  EXPECT_EQ(pics.acknowledge(), 0x56);
}

TEST_F(PicPair, PollCommandAcknowledgesAndSpecificEoiClearsTheNamedLevel)
{
  pulse(3);
  pics.out8(0x20, 0x0C);  // OCW3 poll
  EXPECT_EQ(pics.in8(0x20), 0x83);
  EXPECT_EQ(pics.master().isr, 0x08);
  EXPECT_FALSE(pics.interrupt_requested());
  pulse(1);
  EXPECT_EQ(pics.acknowledge(), 0x09);
  pics.out8(0x20, 0x63);  // specific EOI for IRQ 3, though IRQ 1 is higher
  EXPECT_EQ(pics.master().isr, 0x02);
  pics.out8(0x20, 0x0C);
  EXPECT_EQ(pics.in8(0x20), 0x00);  // nothing to report
}

}  // namespace
