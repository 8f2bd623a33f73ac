#include "platform/sim/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/common/common.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/terminal.h"

namespace sim {

namespace {
constexpr int END = -1;
constexpr char CTRL_Z = 0x1A;
constexpr char CTRL_D = 0x04;
constexpr char ESCAPE = 0x1B;
constexpr char BACKSPACE = 0x08;
constexpr char DELETE = 0x7F;
}  // namespace

void Keyboard::set_input(const std::string &text)
{
  from_text_ = true;
  text_ = text;
  text_pos_ = 0;
  file_pos_ = 0;
  line_.clear();
  pos_ = 0;
  ended_ = false;
}

Keyboard::Keyboard(TextConsole &console) : console_(console), stdin_terminal_(isatty(STDIN_FILENO)) {}

void Keyboard::redirect(std::function<bool(uint32_t)> read_sectors) { read_sectors_ = std::move(read_sectors); }

void Keyboard::drop_type_ahead()
{
  if (from_text_ || !stdin_terminal_ || read_sectors_) return;
  terminal::discard_typed();
  line_.clear();
  pos_ = 0;
}

int Keyboard::next_key()
{
  if (from_text_) return text_pos_ < text_.size() ? uint8_t(text_[text_pos_++]) : END;
  if (terminal::keyboard_taken()) {
    // One key at a time, so that keys not read yet stay the terminal's and
    // can be dropped.
    for (;;) {
      current().end_if_signalled();  // a signal broke off the wait
      console_.before_key_wait();    // after a resize too: the screen is redrawn, then wait on
      pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal::wake_fd(), POLLIN, 0}};
      const int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return END;
      if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      unsigned char key;
      const ssize_t n = ::read(STDIN_FILENO, &key, 1);
      if (n == 1) return key;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return END;
    }
  }
  for (;;) {
    errno = 0;
    const int c = std::getchar();
    if (c != EOF) return c;
    // A signal that asks the run to end breaks off the read: the run ends
    // there rather than taking it as the end of the input.
    if (std::ferror(stdin) && errno == EINTR) {
      current().end_if_signalled();
      std::clearerr(stdin);
      continue;
    }
    return END;
  }
}

void Keyboard::echo(const std::string &text) { console_.write_tty(text.data(), text.size()); }

// DOS's line editor on a terminal in character mode.  False when the input
// ended before anything was typed.
bool Keyboard::edit_line(std::string &typed)
{
  auto shown = [](char ch) { return uint8_t(ch) < 0x20 && ch != '\t' ? 2 : 1; };  // ^X takes two cells
  for (;;) {
    const int c = next_key();
    if (c == END || ((c == CTRL_Z || c == CTRL_D) && typed.empty())) {
      ended_ = true;
      echo("\r\n");
      return !typed.empty();
    }
    if (c == '\r' || c == '\n' || c == CTRL_Z || c == CTRL_D) {
      ended_ = c == CTRL_Z || c == CTRL_D;
      echo("\r\n");
      return true;
    }
    if (c == BACKSPACE || c == DELETE) {
      if (!typed.empty()) {
        for (int n = shown(typed.back()); n > 0; --n) echo("\b \b");
        typed.pop_back();
      }
      continue;
    }
    if (c == ESCAPE) {
      // A cursor or function key sends ESC [ ... or ESC O x: none of them
      // is a key of this editor.
      pollfd next{STDIN_FILENO, POLLIN, 0};
      unsigned char key = 0;
      if (poll(&next, 1, 50) == 1 && ::read(STDIN_FILENO, &key, 1) == 1 && (key == '[' || key == 'O')) {
        while (::read(STDIN_FILENO, &key, 1) == 1 && !(key >= 0x40 && key <= 0x7E)) {
        }
      }
      continue;
    }
    if (typed.size() >= EDITOR_LENGTH) continue;  // DOS's line editor beeps at the rest
    typed += char(c);
    if (shown(char(c)) == 2)
      echo(std::string{'^', char(c + 0x40)});
    else
      echo(std::string(1, char(c)));
  }
}

// Reads the next line into the buffer and echoes it: from a file or a pipe
// a line of any length, taken a piece at a time (as a C library reads a
// file a buffer at a time), so that a line without end cannot fill memory.
// False at the end of the input.
bool Keyboard::fill()
{
  if (ended_) return false;
  std::string typed;
  if (read_sectors_) {
    // One DOS read of 128 bytes from the file.
    constexpr size_t BUFFER = 128;
    int c = 0;
    while (typed.size() < BUFFER && (c = next_key()) != END) typed += char(c);
    if (typed.empty() || !read_sectors_((file_pos_ + uint32_t(typed.size()) - 1) / 512 - file_pos_ / 512 + 1)) {
      ended_ = true;
      return false;
    }
    file_pos_ += uint32_t(typed.size());
    if (const size_t z = typed.find(CTRL_Z); z != std::string::npos) {
      typed.resize(z);
      ended_ = true;
      if (typed.empty()) return false;
    }
    line_ = typed;
    pos_ = 0;
    return true;
  }
  if (!from_text_ && terminal::keyboard_taken()) {
    if (!edit_line(typed)) return false;
    line_ = typed;
    line_ += '\n';
    pos_ = 0;
    return true;
  }
  int c = END;
  bool got_any = false;
  bool piece = false;  // the line goes on in the next piece
  for (;;) {
    if (typed.size() == PIECE_LENGTH) {
      piece = true;
      break;
    }
    if ((c = next_key()) == END) break;
    got_any = true;
    if (c == '\n') break;
    if (c == CTRL_Z) {
      ended_ = true;
      break;
    }
    typed += char(c);
  }
  if (c == END && !piece) ended_ = true;
  if (!got_any || (typed.empty() && ended_ && c != '\n')) return false;
  if (!piece && !typed.empty() && typed.back() == '\r') typed.pop_back();

  if (!from_text_ && isatty(STDIN_FILENO)) console_.redraw();  // the terminal echoed the line itself
  std::string echo;
  for (char ch : typed) {
    const uint8_t u = uint8_t(ch);
    if (u < 0x20 && u != '\t') {
      echo += '^';
      echo += char(u + 0x40);
    } else {
      echo += ch;
    }
  }
  if (!piece) echo += "\r\n";
  console_.write_tty(echo.data(), echo.size());

  line_ = typed;
  if (!piece) line_ += '\n';
  pos_ = 0;
  return true;
}

int Keyboard::peek()
{
  if (pos_ >= line_.size() && !fill()) return END;
  return uint8_t(line_[pos_]);
}

namespace {
Keyboard *g_reading = nullptr;  // the keyboard scan() is reading
}  // namespace

int Keyboard::next_char()
{
  const int c = g_reading->peek();
  if (c != END) g_reading->advance();
  return c;
}

void Keyboard::unread_char() { --g_reading->pos_; }

int Keyboard::scan(const char *format, va_list args)
{
  g_reading = this;
  const int made = common::vscan(next_char, unread_char, format, args);
  g_reading = nullptr;
  return made;
}

}  // namespace sim
