// Settings of one simulated IDE device, read from its table in the machine
// file (see platform/sim/machines/README.md), and the misbehaviour knobs
// ("faults") that make a drive misbehave at a chosen phase of a chosen command.
#ifndef PLATFORM_SIM_IDE_CONFIG_H
#define PLATFORM_SIM_IDE_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace sim::ide {

enum class DeviceType { CDRW, DVD, DISK };

// What goes wrong.
enum class FaultKind {
  BSY_STUCK,         // BSY set and never cleared again
  DRQ_STUCK,         // DRQ left set for ever
  NO_PACKET_ANSWER,  // the PACKET command is ignored: no DRQ, no interrupt
  WRONG_REASON,      // the interrupt reason register shows `value`
  CHECK,             // the command ends with CHECK, error register `value`
  NO_IRQ,            // the phase raises no interrupt
  OVERSIZE_BLOCK,    // data blocks of `value` bytes, whatever the byte-count limit
  EXTRA_DATA,        // `value` bytes more data than the command asks for
  SPURIOUS_IRQ,      // one more interrupt `delay` seconds after the phase
  IRQ_STORM,         // `value` interrupt pulses, one every `period` seconds
  VANISH,            // the drive stops answering: its position reads as empty
  FLASH_FAULT,       // programming the flash fails (sense key 3)
};

// Where in a command it strikes.
enum class Phase {
  RESET,        // DEVICE RESET
  PACKET,       // the PACKET command, before the packet is taken
  COMMAND,      // the packet has been taken, before any data phase
  DATA,         // each data block
  COMPLETION,   // the end of the command
  PROGRAMMING,  // the flash programming after the final bank
};

struct Fault {
  FaultKind kind{};
  Phase phase{};
  int opcode = -1;  // only packets with this operation code (-1: any)
  int bank = -1;    // only page writes of this bank (-1: any)
  int skip = 0;     // matching occasions let pass before the first strike
  int count = -1;   // strikes left (-1: unlimited)
  uint32_t value = 0;
  double delay = 0.001;
  double period = 0.0001;
};

struct DeviceConfig {
  DeviceType type = DeviceType::CDRW;
  std::string where;  // "ide.primary.slave", for messages

  // Packet devices: INQUIRY identification and reply.
  std::string vendor;                       // 8 characters
  std::string product;                      // 16 characters
  std::string revision;                     // 4 characters, unless the flash carries one
  int inquiry_length = 36;                  // bytes of standard INQUIRY data the drive has
  std::string inquiry_tail;                 // bytes 36 onwards (zero bytes beyond it)
  int inquiry_format = 0x32;                // INQUIRY byte 3: ATAPI version, response data format
  std::vector<uint8_t> capabilities_reply;  // MODE SENSE(10) reply for the capabilities page; empty: built
  bool bios_identified = false;             // the BIOS identified the drive before the program: DRDY set at start
  bool reset_drdy = false;                  // DRDY set once a reset is done (Bochs's drive; real ones clear it)

  // ATA disk identification.
  std::string model;
  std::string serial;
  uint32_t sectors = 0;

  // Protocol behaviour.
  bool packet_irq = false;          // interrupt when asking for the packet
  bool unit_attention = false;      // UNIT ATTENTION (6/29/00) after power-on and reset
  uint32_t max_block = 0xFFFE;      // largest data block, bytes
  bool page_write = true;           // firmware page write (MODE SELECT(10))
  bool mode_sense_defaults = true;  // MODE SENSE page control 2
  std::vector<uint8_t> refuse;      // further operation codes refused
  bool medium = true;               // a disc in the tray
  int read_speed = 52;              // capabilities page, in multiples of 176 kB/s
  int write_speed = 24;

  // Timing, seconds.
  double ready_time = 50e-6;        // PACKET command to packet request
  double block_time = 200e-6;       // before each data block
  double completion_time = 100e-6;  // to the completion
  double reset_time = 0;            // DEVICE RESET to the signature
  double flash_time = 25.0;         // programming the flash
  // From DRQ (or the end of BSY) to INTRQ, per phase: the packet request,
  // each data block, the completion.  0: at the same moment.
  double packet_intrq_delay = 0;
  double data_intrq_delay = 0;
  double completion_intrq_delay = 0;

  std::string flash_file;  // resolved path, empty: flash lives for the run

  std::vector<Fault> faults;
};

// Reads one device table.  `where` names it in messages; relative file names
// are taken from `base_dir`.  Throws std::runtime_error on a bad table.
DeviceConfig parse_device(const toml::table &table, const std::string &where, const std::string &base_dir);

const char *fault_kind_name(FaultKind kind);
const char *phase_name(Phase phase);

}  // namespace sim::ide

#endif
