// Reading recordings (platform/record/README.md): the binary file or its
// text form as a terminal keeps it, checked whole before anything uses it.
// Hosted code, for the simulated PC's replay, cdrwtrace and the fuzz target.
#ifndef PLATFORM_RECORD_READER_H
#define PLATFORM_RECORD_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/record/record.h"

namespace rec {

// One event as it stands in the file.  Which fields mean what depends on the
// type (README.md, "Events").
struct Event {
  uint8_t type = 0;
  uint16_t port = 0;
  uint32_t value = 0;                  // byte read or written, ticks, milliseconds, vector, IRQ, period, time
  uint8_t kind = 0;                    // handler kind, where an interrupt was taken
  int32_t a = 0, b = 0, c = 0, d = 0;  // file and console numbers, in the order the README gives
  uint32_t count = 0;                  // words of a run, bytes asked of a read, repeats, events
  uint32_t sum = 0;                    // checksum
  std::vector<uint16_t> words;         // IN16: all; OUT16: the first KEPT_WORDS
  std::string text;                    // text, file name, scanf format
  std::vector<std::string> items;      // the command line, scanf's words
  uint32_t at = 0;                     // byte offset in the recording
};

struct Recording {
  unsigned version = 0;
  std::string platform;
  std::string build;
  std::vector<std::string> args;
  std::vector<Event> events;  // literal events, REPEAT among them; without ARGS and END
  uint32_t dropped = 0;       // events a full store could not keep (FULL)
  uint64_t expanded = 0;      // events with every REPEAT counted out
};

// Parses a recording held in `bytes` (binary or text form).  False with a
// message in `error` when it is not one: cut short, an unknown version,
// junk, a checksum that does not match.
bool parse(const std::string &bytes, Recording &out, std::string &error);
// The same from a file.
bool load(const std::string &path, Recording &out, std::string &error);

// The text form of a recording, as backends without a file send it
// (README.md, "Text form").
std::string text_form(const std::string &binary);

// The events in the order they happened, each REPEAT counted out.
class Cursor {
 public:
  explicit Cursor(const Recording &r) : r_(r) {}
  // The next event, or null after the last one.
  const Event *next();
  // Of the event next() gave last: its number (1 for the first), the time
  // from the backend's fine clock (when the recording has one) and the last
  // clock() reading before it.
  uint64_t number() const { return number_; }
  uint64_t time_us() const { return time_us_; }
  bool has_time() const { return has_time_; }
  uint32_t ticks() const { return ticks_; }
  // Literal index of the event next() gave last.
  size_t literal() const { return literal_; }

 private:
  const Recording &r_;
  size_t i_ = 0;
  size_t literal_ = 0;
  uint64_t left_ = 0;  // events of a REPEAT still to come
  size_t period_ = 0;
  size_t pattern_ = 0;  // index of the pattern's first event
  uint64_t step_ = 0;
  uint64_t number_ = 0;
  uint64_t time_us_ = 0;
  bool has_time_ = false;
  uint32_t ticks_ = 0;
};

// One line for an event as the program made it: ports and values, calls and
// results.
std::string describe(const Event &e);
// The name of an event type.
const char *type_name(uint8_t type);

}  // namespace rec

#endif
