// A recording read at the ATA/ATAPI level, as a protocol analyser on the
// two IDE channels would show it: which device is selected, the commands
// and their packets, the data phases, status, error and interrupt reason,
// the interrupts.  Hosted code, beside the reader.
#ifndef PLATFORM_RECORD_ATA_H
#define PLATFORM_RECORD_ATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/record/reader.h"

namespace rec {

// One data phase: the words moved in one go on a channel's data port.
struct Phase {
  bool in = false;  // to the host
  uint32_t bytes = 0;
  uint32_t sum = CHECKSUM_START;
  uint64_t start_us = 0, end_us = 0;
};

// One command written to a channel's command register, with everything on
// that channel until the next one.
struct Command {
  int channel = 0;  // 0 primary, 1 secondary
  int device = 0;   // 0 master, 1 slave, as selected when the command was written
  uint8_t code = 0;
  std::vector<uint8_t> packet;  // the 12 bytes of a PACKET command
  std::vector<Phase> phases;
  std::vector<uint8_t> data_in;  // the first bytes the device gave (up to 256)
  bool have_status = false;
  uint8_t status = 0;  // the last status the program read
  bool have_error = false;
  uint8_t error = 0;                 // the last error register it read
  bool completed = false;            // a status read with BSY and DRQ clear
  std::vector<uint64_t> interrupts;  // times of the channel's interrupts
  uint64_t start_us = 0, end_us = 0;
  uint64_t first_event = 0, last_event = 0;

  // "primary slave" and so on.
  std::string device_name() const;
  // The command and its packet decoded: "PACKET MODE SELECT(10) bank 3, ...".
  std::string name() const;
  // The command without time: name, data phases and outcome, for comparing.
  std::string summary() const;
};

// Follows a recording event by event.
class Decoder {
 public:
  // The event's meaning in ATA/ATAPI terms (or in the program's, for calls
  // that are not port accesses), and the part of the machine it concerns.
  struct Line {
    std::string where;  // "primary master", "8259", "program", ...
    std::string text;
  };
  // `number` is the event's number, `time_us` the time it happened.
  Line feed(const Event &e, uint64_t number, uint64_t time_us);
  const std::vector<Command> &commands() const { return commands_; }
  bool exited() const { return exited_; }
  int exit_status() const { return exit_status_; }

 private:
  struct Channel {
    int device = 0;
    int current = -1;  // index of its command in commands_
    bool packet_due = false;
    bool phase_open = false;
    uint64_t last_event = 0;
  };
  Command *current(int channel);
  Channel channels_[2];
  std::vector<Command> commands_;
  uint64_t last_number_ = 0;
  bool exited_ = false;
  int exit_status_ = 0;
};

// The whole recording through a Decoder, repeats counted out.
struct Decoded {
  std::vector<Command> commands;
  bool has_time = false;  // times from the backend's fine clock, else from clock()
  uint64_t end_us = 0;
  bool exited = false;
  int exit_status = 0;
};
Decoded decode(const Recording &r);

// Whether the recording has times from the backend's fine clock; without
// them times are clock() ticks, as microseconds.
bool has_fine_time(const Recording &r);
// The time of the event the cursor gave last, in microseconds.
uint64_t event_time_us(const Cursor &c, bool fine);

// What the data a device gave says, for the packets whose data tells
// something (INQUIRY: vendor, product, revision; REQUEST SENSE: the sense
// key and codes); empty for the others.
std::string data_in_text(const std::vector<uint8_t> &packet, const std::vector<uint8_t> &data);

// The names of ATA commands and ATAPI packets, and what a status, error or
// interrupt reason byte says.
std::string ata_command_name(uint8_t code);
std::string packet_name(const std::vector<uint8_t> &packet);
std::string status_text(uint8_t status);
std::string error_text(uint8_t error);
std::string reason_text(uint8_t reason);

}  // namespace rec

#endif
