// The text console of the simulated PC: an 80x25 colour text screen of
// (character, attribute) cells in video memory at B800:0000, with a cursor,
// written two ways as on DOS:
//
//   tty     DOS standard output through the BIOS teletype: '\n' has become
//           CR LF on the way, characters get the default attribute 7.
//   direct  conio's direct video write (cprintf): '\n' is a bare line feed,
//           '\r' a carriage return, characters get the current text attribute.
//
// Both wrap at column 80 and scroll at row 25, by the screen rules the bare
// PC and DOS backends write their screens with (platform/common).  The
// console keeps what is its own: the video memory, how far the program
// wrote each row, and how the screen is shown.  The screen is shown to the
// person running the program as it changes: live with ANSI escape codes on a
// terminal, or as a plain-text transcript (each line as it scrolls off the
// top, the final screen at exit) when standard output is a file or a pipe.
// A terminal smaller than 80x25 gets the screen as live plain text instead,
// row by row as the cursor leaves each, which no terminal size can corrupt,
// until it is grown back to 80x25.
#ifndef PLATFORM_SIM_CONSOLE_H
#define PLATFORM_SIM_CONSOLE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sim/machine.h"

namespace sim {

class TextConsole {
 public:
  static constexpr int COLUMNS = 80;
  static constexpr int ROWS = 25;
  static constexpr uint8_t DEFAULT_ATTRIBUTE = 0x07;  // light grey on black

  // `video` is the 4000 bytes of text-mode video memory, `bda` the BIOS data
  // area (the BIOS keeps the cursor position at 0040:0050).
  TextConsole(uint8_t *video, uint8_t *bda);

  void set_output(std::FILE *stream, ConsoleMode mode);
  ConsoleMode mode() const { return mode_; }

  void write_tty(const char *text, size_t length);
  void write_direct(const char *text, size_t length);
  void clear();
  void move_cursor(int column, int row);  // 1-based; outside the screen: ignored
  int column() const { return x_ + 1; }
  int row() const { return y_ + 1; }
  void set_text_color(int colour);
  uint8_t attribute() const { return attribute_; }

  uint8_t char_at(int column, int row) const { return video_[2 * ((row - 1) * COLUMNS + column - 1)]; }
  uint8_t attr_at(int column, int row) const { return video_[2 * ((row - 1) * COLUMNS + column - 1) + 1]; }
  std::string line(int row) const;  // 80 bytes as stored
  // How many cells of a row, from the left, hold what the program wrote
  // since the row was last blanked (cleared or scrolled in): a blank it
  // printed at the end of a line counts, a cell it never wrote does not.
  int written(int row) const { return written_[row - 1]; }
  std::string text() const;  // 25 lines, trailing blanks trimmed

  // Brings the person's view up to date (terminal) after a change.
  void show();
  // The keyboard is about to wait for a key: what the person should see
  // while typing is shown (the row being typed, a redraw after a resize).
  void before_key_wait();
  // The terminal's picture can no longer be trusted: the next update
  // redraws it whole.
  void redraw() { painted_once_ = false; }
  // At exit: the final screen into the transcript, or the terminal's cursor
  // left right below the last row written, attributes reset.
  void finish();

 private:
  // The shared screen rules reach the console being written through these.
  static uint16_t screen_cell(int x, int y);
  static void screen_set_cell(int x, int y, uint16_t cell);
  static void screen_before_scroll();
  static void screen_after_line_feed(int y);
  // With `crlf`, '\n' is written as CR LF.
  void put_text(const char *text, size_t length, uint8_t attribute, uint8_t fill, bool crlf);
  void blank_all(uint8_t attribute);  // every cell blank, the cursor at the top left
  void store_cursor();
  void emit_line(int row);           // transcript: one screen row as UTF-8 text
  void paint();                      // terminal: cells that changed since last shown
  bool fits_terminal(int &columns);  // terminal: false when it is smaller than the screen
  void fall_back_to_lines(int columns);
  void update_closing();                        // terminal: where the cursor is left if the program ends now
  int last_written_row() const;                 // 0-based; -1 on a blank screen
  std::string cells(int row, int count) const;  // the first `count` characters of a row (0-based)
  std::string trimmed(int row) const;           // a row without its trailing blanks (0-based)
  void lines_update(const std::string &text);   // lines: the live row as written so far becomes `text`
  void lines_leave_rows(int upto);              // lines: every row before `upto` is done
  void lines_sync(bool partial);
  void lines_take_resize();  // lines: back to the live screen once the terminal fits

  uint8_t *video_;
  uint8_t *bda_;
  int x_ = 0;
  int y_ = 0;
  bool scrolling_ = false;  // the rules are moving rows up: not the program's writing
  uint8_t attribute_ = DEFAULT_ATTRIBUTE;
  std::FILE *out_ = nullptr;
  ConsoleMode mode_ = ConsoleMode::SILENT;
  bool painted_once_ = false;
  uint8_t shown_[ROWS * COLUMNS * 2] = {};
  uint8_t written_[ROWS] = {};
  int shown_x_ = -1;
  int shown_y_ = -1;
  std::string closing_;
  // LINES: the row being written out, what of it has been, the width.
  int live_row_ = 0;
  std::string emitted_;
  int line_columns_ = COLUMNS;
};

// The glyph a text-mode screen shows for a character byte (code page 437),
// as UTF-8.
const char *cp437_glyph(uint8_t ch);

}  // namespace sim

#endif
