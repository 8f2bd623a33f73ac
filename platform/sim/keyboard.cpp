#include "platform/sim/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sim/terminal.h"

namespace sim {

namespace {
constexpr int kEnd = -1;
constexpr char kCtrlZ = 0x1A;
constexpr char kCtrlD = 0x04;
constexpr char kEscape = 0x1B;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;

bool is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

void Keyboard::set_input(const std::string &text) {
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

void Keyboard::drop_type_ahead() {
  if (from_text_ || !stdin_terminal_ || read_sectors_) return;
  terminal::discard_typed();
  line_.clear();
  pos_ = 0;
}

int Keyboard::next_key() {
  if (from_text_) return text_pos_ < text_.size() ? uint8_t(text_[text_pos_++]) : kEnd;
  if (terminal::keyboard_taken()) {
    // One key at a time, so that keys not read yet stay the terminal's and
    // can be dropped.
    for (;;) {
      console_.before_key_wait();  // after a resize too: the screen is redrawn, then wait on
      pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal::wake_fd(), POLLIN, 0}};
      const int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return kEnd;
      if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      unsigned char key;
      const ssize_t n = ::read(STDIN_FILENO, &key, 1);
      if (n == 1) return key;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return kEnd;
    }
  }
  const int c = std::getchar();
  return c == EOF ? kEnd : c;
}

void Keyboard::echo(const std::string &text) { console_.write_tty(text.data(), text.size()); }

// DOS's line editor on a terminal in character mode.  False when the input
// ended before anything was typed.
bool Keyboard::edit_line(std::string &typed) {
  auto shown = [](char ch) { return uint8_t(ch) < 0x20 && ch != '\t' ? 2 : 1; };  // ^X takes two cells
  for (;;) {
    const int c = next_key();
    if (c == kEnd || ((c == kCtrlZ || c == kCtrlD) && typed.empty())) {
      ended_ = true;
      echo("\r\n");
      return !typed.empty();
    }
    if (c == '\r' || c == '\n' || c == kCtrlZ || c == kCtrlD) {
      ended_ = c == kCtrlZ || c == kCtrlD;
      echo("\r\n");
      return true;
    }
    if (c == kBackspace || c == kDelete) {
      if (!typed.empty()) {
        for (int n = shown(typed.back()); n > 0; --n) echo("\b \b");
        typed.pop_back();
      }
      continue;
    }
    if (c == kEscape) {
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
    if (typed.size() >= kLineLength) continue;  // DOS beeps at the rest
    typed += char(c);
    if (shown(char(c)) == 2)
      echo(std::string{'^', char(c + 0x40)});
    else
      echo(std::string(1, char(c)));
  }
}

// Reads the next line into the buffer and echoes it.  False at the end of
// the input.
bool Keyboard::fill() {
  if (ended_) return false;
  std::string typed;
  if (read_sectors_) {
    // One DOS read of 128 bytes from the file.
    constexpr size_t kBuffer = 128;
    int c = 0;
    while (typed.size() < kBuffer && (c = next_key()) != kEnd) typed += char(c);
    if (typed.empty() || !read_sectors_((file_pos_ + uint32_t(typed.size()) - 1) / 512 - file_pos_ / 512 + 1)) {
      ended_ = true;
      return false;
    }
    file_pos_ += uint32_t(typed.size());
    if (const size_t z = typed.find(kCtrlZ); z != std::string::npos) {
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
  int c;
  bool got_any = false;
  while ((c = next_key()) != kEnd) {
    got_any = true;
    if (c == '\n') break;
    if (c == kCtrlZ) {
      ended_ = true;
      break;
    }
    if (typed.size() < kLineLength) typed += char(c);  // DOS beeps at the rest
  }
  if (c == kEnd) ended_ = true;
  if (!got_any || (typed.empty() && ended_ && c != '\n')) return false;
  if (!typed.empty() && typed.back() == '\r') typed.pop_back();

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
  echo += "\r\n";
  console_.write_tty(echo.data(), echo.size());

  line_ = typed;
  line_ += '\n';
  pos_ = 0;
  return true;
}

int Keyboard::peek() {
  if (pos_ >= line_.size() && !fill()) return kEnd;
  return uint8_t(line_[pos_]);
}

int Keyboard::scan(const char *format, va_list args) {
  int made = 0;
  const char *p = format;
  auto ended = [&] { return made > 0 ? made : kEnd; };
  while (*p) {
    if (is_blank(uint8_t(*p))) {
      while (is_blank(uint8_t(*p))) ++p;
      while (is_blank(peek())) advance();
      continue;
    }
    if (*p != '%' || p[1] == '%') {
      const char want = *p == '%' ? *++p : *p;
      ++p;
      const int c = peek();
      if (c == kEnd) return ended();
      if (c != uint8_t(want)) return made;
      advance();
      continue;
    }
    ++p;
    const bool store = *p != '*';
    if (!store) ++p;
    size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + size_t(*p++ - '0');
    const char conversion = *p ? *p++ : '\0';
    switch (conversion) {
      case 's': {
        while (is_blank(peek())) advance();
        if (peek() == kEnd) return ended();
        char *out = store ? va_arg(args, char *) : nullptr;
        size_t n = 0;
        for (int c = peek(); c != kEnd && !is_blank(c) && (width == 0 || n < width); c = peek()) {
          if (out) out[n] = char(c);
          ++n;
          advance();
        }
        if (out) out[n] = '\0';
        made += store;
        break;
      }
      case 'c': {
        if (width == 0) width = 1;
        if (peek() == kEnd) return ended();
        char *out = store ? va_arg(args, char *) : nullptr;
        for (size_t n = 0; n < width && peek() != kEnd; ++n) {
          if (out) out[n] = char(peek());
          advance();
        }
        made += store;
        break;
      }
      case 'd': {
        while (is_blank(peek())) advance();
        if (peek() == kEnd) return ended();
        int *out = store ? va_arg(args, int *) : nullptr;
        size_t n = 0;
        bool negative = false;
        int c = peek();
        if (c == '-' || c == '+') {
          negative = c == '-';
          advance();
          ++n;
        }
        unsigned value = 0;
        bool digits = false;
        for (c = peek(); c >= '0' && c <= '9' && (width == 0 || n < width); c = peek()) {
          value = value * 10 + unsigned(c - '0');
          digits = true;
          ++n;
          advance();
        }
        if (!digits) return made;
        if (out) *out = int(negative ? 0u - value : value);
        made += store;
        break;
      }
      default:
        return made;
    }
  }
  return made;
}

}  // namespace sim
