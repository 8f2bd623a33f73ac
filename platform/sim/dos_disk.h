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
#ifndef PLATFORM_SIM_DOS_DISK_H
#define PLATFORM_SIM_DOS_DISK_H

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sim/machine.h"

namespace sim {

class SimMachine;
struct MachineSettings;

class DosDisk {
 public:
  // The disk at the settings' dos_disk position (none: DOS's files cost no
  // disk I/O), served by the machine's BIOS as the settings say.
  DosDisk(SimMachine &machine, const MachineSettings &settings);

  // DOS reads `sectors` sectors for a file call: 128 at most per int 13h
  // call, each tried again after a disk reset.  False when the data never
  // came and the call failed.
  bool read(uint32_t sectors);
  // The same for writes (WRITE SECTORS).
  bool write(uint32_t sectors);

  // Standard output redirected to a file: DOS writes `text` to it, and the
  // file keeps it once the disk took it (a write that failed loses it).
  void write_standard_output(const std::string &text);
  const std::string &standard_output() const { return standard_output_; }

  // int 13h calls made and failed, DOS calls that failed.
  uint64_t int13_calls() const { return int13_calls_; }
  uint64_t int13_errors() const { return int13_errors_; }
  uint64_t failed_dos_calls() const { return failed_dos_calls_; }

 private:
  bool transfer(uint32_t sectors, bool writing);
  // One int 13h READ SECTORS or WRITE SECTORS of `count` (1-128) sectors.
  // False on an error or a time-out.
  bool transfer_sectors(uint8_t count, bool writing);
  // int 13h function 00h, the disk reset.
  void reset();
  // The BIOS lets time pass until `done` holds or `timeout` has gone by.
  bool wait(const std::function<bool()> &done, Nanos timeout);

  SimMachine &machine_;
  int position_;   // the disk's IDE position, or -1
  bool polls_;     // int 13h polls the disk instead of waiting for IRQ 14/15
  Nanos timeout_;  // how long an IRQ-waiting int 13h waits for a sector
  uint64_t int13_calls_ = 0;
  uint64_t int13_errors_ = 0;
  uint64_t failed_dos_calls_ = 0;
  std::string standard_output_;  // what a redirected standard output's file holds
};

}  // namespace sim

#endif
