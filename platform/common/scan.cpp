// The scanf conversions the program uses, over a backend's source of typed
// characters.
#include "platform/common/common.h"

namespace {

// Matches typed input against a format, pulling characters through next and giving back the one
// that ended a run of blanks or a word through unread. The following call can then start at the
// first unused character. Results go to the caller's pointers in the order of the conversions, and
// the scan stops at a mismatch or the end of input.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

namespace common {

int vscan(int (*next)(), void (*unread)(), const char *format, va_list args)
{
  int made = 0;
  bool ended = false;
  for (const char *f = format; *f != 0 && !ended; ++f) {
    if (is_blank(static_cast<uint8_t>(*f))) {
      int c;
      while ((c = next()) >= 0 && is_blank(c)) {
      }
      if (c < 0)
        ended = true;
      else
        unread();
      continue;
    }
    if (*f != '%') {
      int c = next();
      if (c < 0) {
        ended = true;
      } else if (c != static_cast<uint8_t>(*f)) {
        unread();
        break;
      }
      continue;
    }
    ++f;
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'c') {
      char *out = va_arg(args, char *);
      int c = next();
      if (c < 0) {
        ended = true;
        break;
      }
      *out = static_cast<char>(c);
      ++made;
    } else if (*f == 's') {
      char *out = va_arg(args, char *);
      int c;
      while ((c = next()) >= 0 && is_blank(c)) {
      }
      if (c < 0) {
        ended = true;
        break;
      }
      int n = 0;
      while (c >= 0 && !is_blank(c) && (width == 0 || n < width)) {
        out[n++] = static_cast<char>(c);
        c = next();
      }
      // With "abcdef" and %3s, d is read before the width stops the loop, then given back, so
      // three characters are used.
      if (c >= 0) unread();
      out[n] = 0;
      ++made;
    } else {
      break;  // a conversion the program does not use
    }
  }
  // A literal that mismatches before any conversion gives 0, not -1.
  return made == 0 && ended ? -1 : made;
}

}  // namespace common
