// The keyboard as DOS buffered console input gives it to the C library:
// when the program asks for input and the line buffer is empty, one whole
// line is read, however long, and echoed onto the screen - its text, then
// CR LF - and the program's scanf takes its characters from that buffer
// through the scanf conversions every backend shares (platform/common).  A
// Ctrl-Z, or the end of standard input, ends the input.
//
// On a terminal in character mode (terminal.h) this is DOS's line editor:
// each key is echoed as it is typed, Backspace rubs out, Enter ends the
// line, Ctrl-Z or Ctrl-D at the start of a line ends the input, and a key
// past the 127 characters a line of the editor holds is refused, as DOS
// refuses it with a beep.  Keys typed on a terminal are dropped whenever the
// program shows something, as a DOS program flushes the keyboard buffer
// before a question: type-ahead never answers a question it did not see.  Input from a file or a pipe is taken
// as it comes.
//
// Standard input redirected from a file (`redirect`) is read as the DOS
// program reads it: 128 bytes at a time through DOS, no line editor, no
// echo, Ctrl-Z or the end of the file ending it; a read that DOS fails (the
// disk under the file did not answer) ends it too.
#ifndef PLATFORM_SIM_KEYBOARD_H
#define PLATFORM_SIM_KEYBOARD_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sim/console.h"

namespace sim {

class Keyboard {
 public:
  static constexpr size_t EDITOR_LENGTH = 127;  // characters of one line in DOS's line editor
  static constexpr size_t PIECE_LENGTH = 4096;  // characters of a file's or pipe's line taken at once

  explicit Keyboard(TextConsole &console);

  // The program shows something: keys typed on a terminal and not read yet,
  // and the rest of a line read before, were typed ahead of it and go.
  void drop_type_ahead();
  // Takes the keystrokes from `text` instead of standard input.
  void set_input(const std::string &text);
  // Standard input is a file; `read_sectors(n)` reads n sectors of the disk
  // it lies on and says whether they came.
  void redirect(std::function<bool(uint32_t)> read_sectors);
  // scanf over the typed lines (common::vscan): conversions made, or -1
  // when the input ended before the first one.
  int scan(const char *format, va_list args);

 private:
  static int next_char();
  static void unread_char();
  int peek();
  void advance() { ++pos_; }
  bool fill();
  bool edit_line(std::string &typed);
  int next_key();
  void echo(const std::string &text);

  TextConsole &console_;
  bool from_text_ = false;
  std::string text_;
  size_t text_pos_ = 0;
  std::string line_;
  size_t pos_ = 0;
  bool ended_ = false;
  bool stdin_terminal_;
  std::function<bool(uint32_t)> read_sectors_;  // set: redirected from a file
  uint32_t file_pos_ = 0;
};

}  // namespace sim

#endif
