// Recording on the hardware backends (the bare PC and DOS): what their
// platform calls share around the recorder's hooks (platform/record).
//
// A real interrupt can come between any two instructions.  So that the
// recorder, which is not reentrant, sees an interrupt handler's events whole,
// each hook of the main flow runs with interrupts off; and so that a
// recording says where an interrupt came, a call marks itself as under way
// from its start until its hook is done.  With no recording made each of
// these costs one test of rec::active.
#ifndef PLATFORM_COMMON_RECORDED_H
#define PLATFORM_COMMON_RECORDED_H

#include <cstdint>

#include "platform/record/record.h"

namespace common {

// True from the start of a platform call to the end of its hook, while a
// recording is made.
extern volatile bool in_call;

inline uint32_t flags_cli()
{
  uint32_t flags;
  asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}
inline void flags_restore(uint32_t flags) { asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc"); }

// At the start of a platform call.
inline void call_begins()
{
  if (rec::active) in_call = true;
}

// At its end: `hook` records the call, with interrupts off.
template <typename Hook>
inline void call_ends(Hook hook)
{
  if (!rec::active) return;
  uint32_t flags = flags_cli();
  hook();
  in_call = false;
  flags_restore(flags);
}

// The text of the cprintf or printf call under way, handed to the recorder
// in pieces as it fills and when the call is done.
struct KeptText {
  uint8_t kind;
  char bytes[rec::TEXT_BYTES];
  unsigned length;
};

inline void keep_text(KeptText &text, char c)
{
  if (!rec::active) return;
  if (text.length == sizeof text.bytes) {
    uint32_t flags = flags_cli();
    rec::text(text.kind, text.bytes, text.length);
    flags_restore(flags);
    text.length = 0;
  }
  text.bytes[text.length++] = c;
}

inline void record_text(KeptText &text)
{
  call_ends([&text] { rec::text(text.kind, text.bytes, text.length); });
  text.length = 0;
}

// The IRQ an interrupt vector serves as the BIOS sets the 8259 pair (IRQ 0-7
// at `master_base`, IRQ 8-15 at 0x70), or -1 for another vector.
inline int irq_of_vector(uint8_t vector, uint8_t master_base)
{
  if (vector >= master_base && vector < master_base + 8) return vector - master_base;
  if (vector >= 0x70 && vector < 0x78) return vector - 0x70 + 8;
  return -1;
}

// Around one of the program's interrupt handlers: its INTERRUPT and
// INTERRUPT_END events, the call it came in kept as under way after it.
template <typename Handler>
inline void recorded_interrupt(int irq, Handler handler)
{
  if (!rec::active || irq < 0) {
    handler();
    return;
  }
  bool during = in_call;
  rec::interrupt(static_cast<uint8_t>(irq), during ? rec::DURING_CALL : rec::BETWEEN_CALLS);
  handler();
  rec::interrupt_end();
  in_call = during;
}

}  // namespace common

#endif
