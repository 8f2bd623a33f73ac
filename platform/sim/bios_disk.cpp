// The DOS disk: DOS's files on an ATA disk at one of the IDE positions, read
// through the BIOS's int 13h as DOS reads them.  Each DOS file call becomes
// int 13h reads on the disk's channel, run by the BIOS in the program's own
// flow of control (a software interrupt, interrupts enabled):
//
//  - the device control register gets its normal value (0x08, nIEN clear)
//    from a BIOS that waits for the interrupt, or nIEN set (0x0A) from one
//    that polls, cleared again after the command;
//  - device select, sector count, sector number, cylinder, READ SECTORS;
//  - for each sector: an IRQ-waiting BIOS clears 0040:008E before the
//    command and waits for its own IRQ 14/15 handler to set it, as the AT
//    BIOS does, failing after its time-out; a polling BIOS watches the
//    alternate status for BSY to clear; then the status read and 256 words.
//    A write (WRITE SECTORS) gives the first sector's 256 words when DRQ
//    shows, then waits the same way after each sector.
//
// The interrupt reaches the BIOS's handler only through the vector: while
// the program has hooked it, only when the program's handler passes it on;
// while the channel's IRQ is masked, never.  A failed read is retried by DOS
// after a disk reset (function 00h: SRST on the channel, which the other
// device on the cable sees too), three tries in all; then the critical error
// is answered Fail, as the DOS program's own handler answers it, and the DOS
// call fails.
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

bool SimMachine::bios_wait(const std::function<bool()> &done, Nanos timeout)
{
  const Nanos deadline = now_ + timeout;
  while (!done()) {
    if (now_ >= deadline) return false;
    run_until(std::min(next_event_time(), deadline));
    deliver_interrupts();
  }
  return true;
}

bool SimMachine::bios_read_sectors(uint8_t count) { return bios_transfer_sectors(count, false); }

bool SimMachine::bios_write_sectors(uint8_t count) { return bios_transfer_sectors(count, true); }

// One READ SECTORS or WRITE SECTORS as the BIOS's int 13h runs it: wait for
// the disk, select it, write the task file and the command, then move each
// sector when the disk asks, waiting for its interrupt (through the BIOS
// data area's flag) or polling its status.
bool SimMachine::bios_transfer_sectors(uint8_t count, bool write)
{
  BiosScope scope(*this);
  ++bios_disk_calls_;
  const int position = settings_.dos_disk;
  const uint16_t base = position < 2 ? ata::PRIMARY_BASE : ata::SECONDARY_BASE;
  const uint16_t control = base + ata::REG_CONTROL;
  const bool polls = settings_.bios_disk_polls;
  uint8_t &flag = ram_[BDA + BDA_DISK_INTERRUPT];
  auto not_busy = [&] { return !(in8(control) & ata::BSY); };

  bool ok = bios_wait(not_busy, READY_TIMEOUT);
  if (ok) {
    out8(control, polls ? CONTROL_POLLING : CONTROL_NORMAL);
    out8(base + ata::REG_DEVICE, uint8_t(0xA0 | (position & 1 ? ata::DEV : 0)));
    ok = bios_wait(not_busy, READY_TIMEOUT);
  }
  if (ok) {
    out8(base + ata::REG_COUNT, count);
    out8(base + ata::REG_SECTOR, 1);
    out8(base + ata::REG_BYTE_LOW, 0);
    out8(base + ata::REG_BYTE_HIGH, 0);
    flag = 0;
    out8(base + ata::REG_STATUS, write ? ata::CMD_WRITE_SECTORS : ata::CMD_READ_SECTORS);
    // A write's first sector goes when DRQ shows; each sector of either is
    // followed by an interrupt.
    if (write) ok = bios_wait(not_busy, READY_TIMEOUT) && (in8(control) & (ata::DRQ | ata::ERR)) == ata::DRQ;
    const Nanos timeout = Nanos(settings_.bios_disk_timeout * double(SECOND));
    for (unsigned sector = 0; ok && sector < count; ++sector) {
      if (write) string_out16(base + ata::REG_DATA, 0, 256);
      if (polls) {
        ok = bios_wait(not_busy, timeout);
      } else {
        ok = bios_wait([&] { return (flag & 0x80) != 0; }, timeout);
        flag = 0;
      }
      const uint8_t status = ok ? in8(base + ata::REG_STATUS) : 0;
      // After a read's interrupt the sector waits behind DRQ; after a
      // write's, DRQ asks for the next sector, and the last leaves it clear.
      const uint8_t want = !write || sector + 1 < count ? ata::DRQ : 0;
      ok = ok && (status & (ata::BSY | ata::DRQ | ata::ERR)) == want;
      if (ok && !write) string_in16(base + ata::REG_DATA, 256);
    }
  }
  if (polls) out8(control, CONTROL_NORMAL);
  if (!ok) ++bios_disk_errors_;
  return ok;
}

void SimMachine::bios_disk_reset()
{
  BiosScope scope(*this);
  const uint16_t base = settings_.dos_disk < 2 ? ata::PRIMARY_BASE : ata::SECONDARY_BASE;
  const uint16_t control = base + ata::REG_CONTROL;
  out8(control, CONTROL_RESET);
  run_until(now_ + RESET_PULSE);
  out8(control, CONTROL_NORMAL);
  bios_wait([&] { return !(in8(control) & ata::BSY); }, READY_TIMEOUT);
}

bool SimMachine::dos_disk_read(uint32_t sectors) { return dos_disk_transfer(sectors, false); }
bool SimMachine::dos_disk_write(uint32_t sectors) { return dos_disk_transfer(sectors, true); }

// Standard output to a file: the sectors the text falls in, then the
// directory entry with the new length, as the DOS program's disk flush after
// each line of output commits them.
void SimMachine::write_standard_output(const std::string &text)
{
  if (text.empty()) return;
  const uint32_t at = uint32_t(standard_output_.size());
  const uint32_t last = at + uint32_t(text.size()) - 1;
  if (dos_disk_write(last / 512 - at / 512 + 1) && dos_disk_write(1)) standard_output_ += text;
}

bool SimMachine::dos_disk_transfer(uint32_t sectors, bool write)
{
  if (settings_.dos_disk < 0) return true;
  while (sectors > 0) {
    const uint8_t count = uint8_t(std::min(sectors, SECTORS_PER_CALL));
    bool ok = false;
    for (int attempt = 0; !ok && attempt < DOS_TRIES; ++attempt) {
      if (attempt > 0) bios_disk_reset();
      ok = write ? bios_write_sectors(count) : bios_read_sectors(count);
    }
    if (!ok) {
      ++dos_disk_failures_;
      return false;
    }
    sectors -= count;
  }
  return true;
}

}  // namespace sim
