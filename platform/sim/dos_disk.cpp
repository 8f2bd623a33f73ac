#include "platform/sim/dos_disk.h"

#include <algorithm>

#include "platform/sim/ide/ata.h"
#include "platform/sim/sim_machine.h"

namespace sim {

namespace {
constexpr int DOS_TRIES = 3;
constexpr uint32_t SECTORS_PER_CALL = 128;
constexpr uint8_t CONTROL_NORMAL = 0x08;  // bit 3 set as the AT BIOS writes it, nIEN clear
constexpr uint8_t CONTROL_POLLING = 0x08 | ata::NIEN;
constexpr uint8_t CONTROL_RESET = 0x08 | ata::SRST;
constexpr Nanos READY_TIMEOUT = 2 * SECOND;  // BSY to clear before a command
constexpr Nanos RESET_PULSE = 5 * MICRO;
}  // namespace

DosDisk::DosDisk(SimMachine &machine, const MachineSettings &settings)
    : machine_(machine),
      position_(settings.dos_disk),
      polls_(settings.bios_disk_polls),
      timeout_(Nanos(settings.bios_disk_timeout * double(SECOND)))
{
}

bool DosDisk::wait(const std::function<bool()> &done, Nanos timeout)
{
  const Nanos deadline = machine_.now() + timeout;
  while (!done()) {
    if (machine_.now() >= deadline) return false;
    machine_.run_to(std::min(machine_.next_event_time(), deadline));
  }
  return true;
}

// One READ SECTORS or WRITE SECTORS as the BIOS's int 13h runs it: wait for
// the disk, select it, write the task file and the command, then move each
// sector when the disk asks, waiting for its interrupt (through the BIOS
// data area's flag) or polling its status.
bool DosDisk::transfer_sectors(uint8_t count, bool writing)
{
  SimMachine::BiosScope scope(machine_);
  ++int13_calls_;
  const uint16_t base = position_ < 2 ? ata::PRIMARY_BASE : ata::SECONDARY_BASE;
  const uint16_t control = base + ata::REG_CONTROL;
  uint8_t &flag = machine_.ram()[BDA + BDA_DISK_INTERRUPT];
  auto not_busy = [&] { return !(machine_.in8(control) & ata::BSY); };

  bool ok = wait(not_busy, READY_TIMEOUT);
  if (ok) {
    machine_.out8(control, polls_ ? CONTROL_POLLING : CONTROL_NORMAL);
    machine_.out8(base + ata::REG_DEVICE, uint8_t(0xA0 | (position_ & 1 ? ata::DEV : 0)));
    ok = wait(not_busy, READY_TIMEOUT);
  }
  if (ok) {
    machine_.out8(base + ata::REG_COUNT, count);
    machine_.out8(base + ata::REG_SECTOR, 1);
    machine_.out8(base + ata::REG_BYTE_LOW, 0);
    machine_.out8(base + ata::REG_BYTE_HIGH, 0);
    flag = 0;
    machine_.out8(base + ata::REG_STATUS, writing ? ata::CMD_WRITE_SECTORS : ata::CMD_READ_SECTORS);
    // A write's first sector goes when DRQ shows; each sector of either is
    // followed by an interrupt.
    if (writing) ok = wait(not_busy, READY_TIMEOUT) && (machine_.in8(control) & (ata::DRQ | ata::ERR)) == ata::DRQ;
    for (unsigned sector = 0; ok && sector < count; ++sector) {
      if (writing) machine_.string_out16(base + ata::REG_DATA, 0, 256);
      if (polls_) {
        ok = wait(not_busy, timeout_);
      } else {
        ok = wait([&] { return (flag & 0x80) != 0; }, timeout_);
        flag = 0;
      }
      const uint8_t status = ok ? machine_.in8(base + ata::REG_STATUS) : 0;
      // After a read's interrupt the sector waits behind DRQ; after a
      // write's, DRQ asks for the next sector, and the last leaves it clear.
      const uint8_t want = !writing || sector + 1 < count ? ata::DRQ : 0;
      ok = ok && (status & (ata::BSY | ata::DRQ | ata::ERR)) == want;
      if (ok && !writing) machine_.string_in16(base + ata::REG_DATA, 256);
    }
  }
  if (polls_) machine_.out8(control, CONTROL_NORMAL);
  if (!ok) ++int13_errors_;
  return ok;
}

void DosDisk::reset()
{
  SimMachine::BiosScope scope(machine_);
  const uint16_t base = position_ < 2 ? ata::PRIMARY_BASE : ata::SECONDARY_BASE;
  const uint16_t control = base + ata::REG_CONTROL;
  machine_.out8(control, CONTROL_RESET);
  machine_.run_to(machine_.now() + RESET_PULSE);
  machine_.out8(control, CONTROL_NORMAL);
  wait([&] { return !(machine_.in8(control) & ata::BSY); }, READY_TIMEOUT);
}

bool DosDisk::read(uint32_t sectors) { return transfer(sectors, false); }
bool DosDisk::write(uint32_t sectors) { return transfer(sectors, true); }

// Standard output to a file: the sectors the text falls in, then the
// directory entry with the new length, as the DOS program's disk flush after
// each line of output commits them.
void DosDisk::write_standard_output(const std::string &text)
{
  if (text.empty()) return;
  const uint32_t at = uint32_t(standard_output_.size());
  const uint32_t last = at + uint32_t(text.size()) - 1;
  if (write(last / 512 - at / 512 + 1) && write(1)) standard_output_ += text;
}

bool DosDisk::transfer(uint32_t sectors, bool writing)
{
  if (position_ < 0) return true;
  while (sectors > 0) {
    const uint8_t count = uint8_t(std::min(sectors, SECTORS_PER_CALL));
    bool ok = false;
    for (int attempt = 0; !ok && attempt < DOS_TRIES; ++attempt) {
      if (attempt > 0) reset();
      ok = transfer_sectors(count, writing);
    }
    if (!ok) {
      ++failed_dos_calls_;
      return false;
    }
    sectors -= count;
  }
  return true;
}

}  // namespace sim
