// The keyboard as DOS buffered console input gives it to the C library:
// when the program asks for input and the line buffer is empty, one whole
// line is read (up to 127 characters, as the DOS line editor takes them) and
// echoed onto the screen - its text, then CR LF - and the program's scanf
// takes its characters from that buffer.  A Ctrl-Z, or the end of standard
// input, ends the input.
#ifndef PLATFORM_SIM_KEYBOARD_H
#define PLATFORM_SIM_KEYBOARD_H

#include <cstdarg>
#include <string>

#include "platform/sim/console.h"

namespace sim {

class Keyboard {
 public:
  static constexpr size_t kLineLength = 127;

  explicit Keyboard(TextConsole &console) : console_(console) {}

  // Takes the keystrokes from `text` instead of standard input.
  void set_input(const std::string &text);
  // scanf: " " skips white space; "%[*][N]s" one word; "%[*][N]c" N
  // characters (default 1), white space included; "%[*][N]d" a decimal
  // number; other characters must match.  Conversions made, or -1 when the
  // input ended before the first one.
  int scan(const char *format, va_list args);

 private:
  int peek();
  void advance() { ++pos_; }
  bool fill();
  int next_key();

  TextConsole &console_;
  bool from_text_ = false;
  std::string text_;
  size_t text_pos_ = 0;
  std::string line_;
  size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace sim

#endif
