#include "platform/sim/console.h"

#include <algorithm>
#include <cstring>

#include "platform/common/common.h"
#include "platform/sim/terminal.h"

namespace sim {

static_assert(TextConsole::COLUMNS == common::COLUMNS && TextConsole::ROWS == common::ROWS &&
              TextConsole::DEFAULT_ATTRIBUTE == common::DEFAULT_ATTR);

namespace {

constexpr uint16_t BDA_CURSOR_COLUMN = 0x50;  // cursor of display page 0
constexpr uint16_t BDA_CURSOR_ROW = 0x51;

const char *const GLYPHS[256] = {
    " ", "☺", "☻", "♥", "♦",  "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
    "▬", "↨", "↑", "↓", "→",  "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+",
    ",", "-", ".", "/", "0",  "1", "2", "3", "4", "5", "6", "7", "8",  "9", ":", ";", "<", "=", ">", "?", "@", "A",
    "B", "C", "D", "E", "F",  "G", "H", "I", "J", "K", "L", "M", "N",  "O", "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\\", "]", "^", "_", "`", "a", "b", "c", "d",  "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z",  "{", "|", "}", "~", "⌂", "Ç", "ü", "é", "â",
    "ä", "à", "å", "ç", "ê",  "ë", "è", "ï", "î", "ì", "Ä", "Å", "É",  "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö",
    "Ü", "¢", "£", "¥", "₧",  "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª",  "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤",  "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼",
    "╞", "╟", "╚", "╔", "╩",  "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█",
    "▄", "▌", "▐", "▀", "α",  "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷",  "≈", "°", "∙", "·", "√", "ⁿ", "²", "■",  " ",
};

// VGA colour numbers (blue, green, red bits) to ANSI colour numbers.
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The console whose screen the shared screen rules are writing.
TextConsole *g_writing = nullptr;

}  // namespace

const char *cp437_glyph(uint8_t ch) { return GLYPHS[ch]; }

TextConsole::TextConsole(uint8_t *video, uint8_t *bda) : video_(video), bda_(bda)
{
  blank_all(DEFAULT_ATTRIBUTE);
  store_cursor();
}

uint16_t TextConsole::screen_cell(int x, int y)
{
  const uint8_t *cell = g_writing->video_ + 2 * (y * COLUMNS + x);
  return uint16_t(cell[0] | cell[1] << 8);
}

void TextConsole::screen_set_cell(int x, int y, uint16_t value)
{
  TextConsole &c = *g_writing;
  uint8_t *cell = c.video_ + 2 * (y * COLUMNS + x);
  cell[0] = uint8_t(value);
  cell[1] = uint8_t(value >> 8);
  if (!c.scrolling_ && c.written_[y] < x + 1) c.written_[y] = uint8_t(x + 1);
}

// The top row is about to scroll off: the transcript and the row-by-row
// output take it first, and the rows' written lengths move up with them.
void TextConsole::screen_before_scroll()
{
  TextConsole &c = *g_writing;
  c.scrolling_ = true;
  c.emit_line(1);
  if (c.mode_ == ConsoleMode::TRANSCRIPT) std::fflush(c.out_);
  if (c.mode_ == ConsoleMode::LINES) c.lines_leave_rows(ROWS);
  std::memmove(c.written_, c.written_ + 1, ROWS - 1);
  c.written_[ROWS - 1] = 0;
}

void TextConsole::screen_after_line_feed(int)
{
  TextConsole &c = *g_writing;
  if (!c.scrolling_) return;
  c.scrolling_ = false;
  if (c.mode_ == ConsoleMode::LINES) c.live_row_ = ROWS - 1;
}

// The text through the screen rules of every backend, from the cursor on.
void TextConsole::set_text_color(int colour) { attribute_ = common::text_colour(attribute_, colour); }

void TextConsole::put_text(const char *text, size_t length, uint8_t attribute, uint8_t fill, bool crlf)
{
  g_writing = this;
  common::TextScreen screen{screen_cell, screen_set_cell, screen_before_scroll, screen_after_line_feed, x_, y_};
  for (size_t i = 0; i < length; ++i) {
    if (crlf && text[i] == '\n') common::screen_putc(screen, '\r', attribute, fill);
    common::screen_putc(screen, text[i], attribute, fill);
  }
  x_ = screen.x;
  y_ = screen.y;
  g_writing = nullptr;
}

void TextConsole::blank_all(uint8_t attribute)
{
  g_writing = this;
  common::TextScreen screen{screen_cell, screen_set_cell, nullptr, nullptr, x_, y_};
  common::screen_clear(screen, attribute);
  x_ = screen.x;
  y_ = screen.y;
  g_writing = nullptr;
  std::memset(written_, 0, sizeof written_);
}

void TextConsole::set_output(std::FILE *stream, ConsoleMode mode)
{
  out_ = stream;
  mode_ = stream ? mode : ConsoleMode::SILENT;
  painted_once_ = false;
  live_row_ = y_;
  emitted_.clear();
  int columns;
  if (mode_ == ConsoleMode::TERMINAL && !fits_terminal(columns)) fall_back_to_lines(columns);
}

bool TextConsole::fits_terminal(int &columns)
{
  int rows;
  if (!terminal::size(fileno(out_), columns, rows)) {
    columns = COLUMNS;
    return true;  // not a terminal (a file asked for the escape codes): as asked
  }
  return columns >= COLUMNS && rows >= ROWS;
}

// The screen as plain text from here on: what is above the cursor now, then
// each row as the cursor leaves it.
void TextConsole::fall_back_to_lines(int columns)
{
  if (painted_once_) {
    std::fputs("\x1b[0m\x1b[?25h\x1b[H\x1b[2J", out_);
    std::fflush(out_);
  }
  static bool told = false;
  if (!told) {
    int c = 0, r = 0;
    terminal::size(fileno(out_), c, r);
    std::fprintf(stderr,
                 "cdrwflash: the terminal is %dx%d, smaller than the 80x25 screen: the screen is shown as plain "
                 "text, row by row\n",
                 c, r);
    told = true;
  }
  mode_ = ConsoleMode::LINES;
  line_columns_ = columns;
  terminal::set_closing("");
  live_row_ = 0;
  emitted_.clear();
  lines_leave_rows(y_);
  std::fflush(out_);
}

int TextConsole::last_written_row() const
{
  for (int r = ROWS - 1; r >= 0; --r)
    for (int c = 0; c < COLUMNS; ++c)
      if (video_[2 * (r * COLUMNS + c)] != ' ') return r;
  return -1;
}

std::string TextConsole::cells(int row, int count) const
{
  std::string text;
  for (int c = 0; c < count && c < COLUMNS; ++c) text += char(video_[2 * (row * COLUMNS + c)]);
  return text;
}

std::string TextConsole::trimmed(int row) const
{
  std::string text = cells(row, COLUMNS);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The row being written out read `emitted_` so far and now reads `text`:
// what differs is rubbed out with backspaces (while the row has not wrapped
// on a narrow terminal) and written again.
void TextConsole::lines_update(const std::string &text)
{
  size_t same = 0;
  while (same < emitted_.size() && same < text.size() && emitted_[same] == text[same]) ++same;
  if (same < emitted_.size()) {
    if (emitted_.size() < size_t(line_columns_)) {
      for (size_t n = emitted_.size() - same; n > 0; --n) std::fputs("\b \b", out_);
    } else {
      std::fputc('\n', out_);
      same = 0;
    }
  }
  for (size_t i = same; i < text.size(); ++i) std::fputs(cp437_glyph(uint8_t(text[i])), out_);
  emitted_ = text;
}

void TextConsole::lines_leave_rows(int upto)
{
  while (live_row_ < upto) {
    lines_update(trimmed(live_row_));
    std::fputc('\n', out_);
    ++live_row_;
    emitted_.clear();
  }
}

// Rows the cursor has left go out whole; with `partial`, the cursor's row
// too, up to the cursor (a prompt and what is being typed).
void TextConsole::lines_sync(bool partial)
{
  lines_leave_rows(y_);
  if (partial && y_ == live_row_) lines_update(cells(y_, x_));
  std::fflush(out_);
}

void TextConsole::store_cursor()
{
  bda_[BDA_CURSOR_COLUMN] = uint8_t(x_);
  bda_[BDA_CURSOR_ROW] = uint8_t(y_);
}

std::string TextConsole::line(int row) const
{
  std::string text(COLUMNS, ' ');
  for (int c = 0; c < COLUMNS; ++c) text[c] = char(video_[2 * ((row - 1) * COLUMNS + c)]);
  return text;
}

std::string TextConsole::text() const
{
  std::string all;
  for (int r = 1; r <= ROWS; ++r) {
    std::string l = line(r);
    l.erase(l.find_last_not_of(' ') + 1);
    all += l;
    all += '\n';
  }
  return all;
}

void TextConsole::emit_line(int row)
{
  if (mode_ != ConsoleMode::TRANSCRIPT) return;
  int last = COLUMNS;
  while (last > 0 && video_[2 * ((row - 1) * COLUMNS + last - 1)] == ' ') --last;
  for (int c = 0; c < last; ++c) std::fputs(cp437_glyph(video_[2 * ((row - 1) * COLUMNS + c)]), out_);
  std::fputc('\n', out_);
}

void TextConsole::write_tty(const char *text, size_t length)
{
  // Standard output in text mode: the C library sends '\n' as CR LF, in the
  // default attribute, and the rows a scroll brings in are blank in it too.
  put_text(text, length, DEFAULT_ATTRIBUTE, DEFAULT_ATTRIBUTE, true);
  store_cursor();
  show();
}

void TextConsole::write_direct(const char *text, size_t length)
{
  // conio: the current attribute, for the characters and a scroll's new row.
  put_text(text, length, attribute_, attribute_, false);
  store_cursor();
  show();
}

void TextConsole::clear()
{
  // What was on the screen goes into the transcript before it disappears.
  if (mode_ == ConsoleMode::TRANSCRIPT) {
    int last = ROWS;
    while (last > 0 && line(last).find_first_not_of(' ') == std::string::npos) --last;
    for (int r = 1; r <= last; ++r) emit_line(r);
  }
  if (mode_ == ConsoleMode::LINES) {
    lines_leave_rows(std::max(last_written_row(), x_ > 0 ? y_ : -1) + 1);
    std::fflush(out_);
  }
  blank_all(attribute_);
  live_row_ = 0;
  emitted_.clear();
  store_cursor();
  show();
}

void TextConsole::move_cursor(int column, int row)
{
  if (column < 1 || column > COLUMNS || row < 1 || row > ROWS) return;
  x_ = column - 1;
  y_ = row - 1;
  store_cursor();
  show();
}

void TextConsole::show()
{
  if (mode_ == ConsoleMode::LINES) lines_take_resize();
  if (mode_ == ConsoleMode::TERMINAL) paint();
  if (mode_ == ConsoleMode::LINES) lines_sync(false);
}

void TextConsole::before_key_wait()
{
  if (mode_ == ConsoleMode::LINES) lines_take_resize();
  if (mode_ == ConsoleMode::TERMINAL) paint();
  if (mode_ == ConsoleMode::LINES) lines_sync(true);
}

// Plain rows stand in for the screen only while the terminal is too small:
// grown back to 80x25 it gets the live screen again, drawn whole.  A size
// that is still too small changes where rows wrap.
void TextConsole::lines_take_resize()
{
  if (!terminal::take_resize()) return;
  int columns;
  if (!fits_terminal(columns)) {
    line_columns_ = columns;
    return;
  }
  mode_ = ConsoleMode::TERMINAL;
  painted_once_ = false;
  emitted_.clear();
}

void TextConsole::paint()
{
  if (terminal::take_resize()) {
    // A new size: the terminal's picture is lost, or the screen no longer fits.
    int columns;
    if (!fits_terminal(columns)) {
      fall_back_to_lines(columns);
      return;
    }
    painted_once_ = false;
  }
  std::string esc;
  if (!painted_once_) {
    esc += "\x1b[0m\x1b[H\x1b[2J";
    std::memset(shown_, 0, sizeof shown_);
    shown_x_ = shown_y_ = -1;
    painted_once_ = true;
  }
  // The terminal's cursor stands where the screen's cursor was last shown.
  int at_x = shown_x_, at_y = shown_y_, sgr = -1;
  char buf[48];
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      const int i = 2 * (r * COLUMNS + c);
      if (video_[i] == shown_[i] && video_[i + 1] == shown_[i + 1]) continue;
      if (at_y == r && at_x < c && c - at_x <= 4) {
        // A short run of unchanged cells: cheaper to write them again.
        for (int k = at_x; k < c; ++k) {
          const int j = 2 * (r * COLUMNS + k);
          if (video_[j + 1] != sgr) break;
          esc += cp437_glyph(video_[j]);
          at_x = k + 1;
        }
      }
      if (at_x != c || at_y != r) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", r + 1, c + 1);
        esc += buf;
      }
      const uint8_t a = video_[i + 1];
      if (a != sgr) {
        const int fg = ANSI_COLOUR[a & 7] + ((a & 0x08) ? 90 : 30);
        const int bg = ANSI_COLOUR[(a >> 4) & 7] + 40;
        std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", fg, bg, (a & 0x80) ? ";5" : "");
        esc += buf;
        sgr = a;
      }
      esc += cp437_glyph(video_[i]);
      shown_[i] = video_[i];
      shown_[i + 1] = a;
      at_x = c + 1;
      at_y = r;
    }
  }
  if (sgr >= 0) esc += "\x1b[0m";
  if (at_x != x_ || at_y != y_) {
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y_ + 1, x_ + 1);
    esc += buf;
  }
  shown_x_ = x_;
  shown_y_ = y_;
  update_closing();  // before the picture goes out: what is seen is what an ending leaves
  if (!esc.empty()) {
    // The cursor stays hidden while it jumps about.
    esc = "\x1b[?25l" + esc + "\x1b[?25h";
    std::fwrite(esc.data(), 1, esc.size(), out_);
    std::fflush(out_);
  }
}

// Should the program end now, the cursor goes to the start of the row below
// the last one written (below the cursor's row, if that is further down),
// as DOS leaves it for the next prompt.
void TextConsole::update_closing()
{
  const int row = std::max(y_ + (x_ > 0 ? 1 : 0), last_written_row() + 1);
  char text[64];
  if (row < ROWS)
    std::snprintf(text, sizeof text, "\x1b[0m\x1b[?25h\x1b[%d;1H", row + 1);
  else
    std::snprintf(text, sizeof text, "\x1b[0m\x1b[?25h\x1b[%d;1H\r\n", ROWS);
  closing_ = text;
  terminal::set_closing(text);
}

void TextConsole::finish()
{
  if (mode_ == ConsoleMode::TRANSCRIPT) {
    int last = ROWS;
    while (last > 0 && line(last).find_first_not_of(' ') == std::string::npos) --last;
    for (int r = 1; r <= last; ++r) emit_line(r);
    std::fflush(out_);
  } else if (mode_ == ConsoleMode::TERMINAL) {
    paint();
    update_closing();
    std::fputs(closing_.c_str(), out_);
    std::fflush(out_);
    terminal::set_closing("");
  } else if (mode_ == ConsoleMode::LINES) {
    lines_leave_rows(std::max(last_written_row(), x_ > 0 ? y_ : -1) + 1);
    std::fflush(out_);
  }
  terminal::restore();
}

}  // namespace sim
