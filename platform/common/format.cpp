// The printf-style formatter behind printf, cprintf and the platform's own
// lines: flags - 0 + blank, width and precision (numbers or *), the length
// modifiers h, hh, l, ll, and the conversions d i u x X o c s p f %.
#include <cstdarg>
#include <cstdint>

#include "platform/common/common.h"

namespace {

// The parsed options of one conversion. A precision of -1 means none was given, which differs from
// 0: emit_number lets the zero flag work only while the precision is negative, and emit_float
// takes -1 as six decimals.
struct Field {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  int width = 0;
  int precision = -1;
};

// Carries the sink through the emitters and counts each character handed to it; that count becomes
// vformat's result, so output must go through put or pad and not straight to the sink.
struct Out {
  common::sink_t sink;
  int count;
  void put(char c)
  {
    sink(c);
    ++count;
  }
  void pad(char c, int n)
  {
    // A zero or negative n writes nothing, so callers pass width minus length without checking
    // whether the text already exceeds the field.
    for (; n > 0; --n) put(c);
  }
};

// Writes sign, zero padding and digits within the field width.
void emit_number(Out &out, const Field &field, const char *sign, const char *digits, int ndigits)
{
  int nsign = sign[0] != 0 ? 1 : 0;
  int zeros = 0;
  if (field.precision > ndigits) zeros = field.precision - ndigits;
  int len = nsign + zeros + ndigits;
  // Zero fill counts as digits, so it lands after the sign: "%05d" of -42 has length 3, gains two
  // zeros and gives "-0042". Left alignment or an explicit precision turns it off.
  if (!field.left && field.zero && field.precision < 0 && field.width > len) {
    zeros += field.width - len;
    len = field.width;
  }
  if (!field.left) out.pad(' ', field.width - len);
  if (nsign) out.put(sign[0]);
  out.pad('0', zeros);
  for (int i = 0; i < ndigits; ++i) out.put(digits[i]);
  if (field.left) out.pad(' ', field.width - len);
}

void emit_unsigned(Out &out, Field field, const char *sign, uint64_t value, unsigned base, bool upper)
{
  char buf[24];
  int n = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are reversed below. The body runs at least once, so a value
  // of 0 still yields one digit; 64 bits in octal need 22 places, which fit the buffer.
  do {
    buf[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  if (field.precision == 0 && n == 1 && buf[0] == '0') n = 0;  // "%.0d" of 0 prints nothing
  char digits[24];
  for (int i = 0; i < n; ++i) digits[i] = buf[n - 1 - i];
  emit_number(out, field, sign, digits, n);
}

void emit_float(Out &out, Field field, double value)
{
  const char *sign = value < 0 ? "-" : field.plus ? "+" : field.space ? " " : "";
  if (value < 0) value = -value;
  // The cap of nine decimals keeps scale at 1000000000 or less and the text within digits.
  int precision = field.precision < 0 ? 6 : field.precision > 9 ? 9 : field.precision;
  // The limit lies just under 2 to the 64th, so the cast to whole below stays in range; larger
  // finite values also print as "inf".
  if (value != value || value > 1.8e19) {  // NaN or beyond 64-bit integers
    const char *text = value != value ? "nan" : "inf";
    Field s = field;
    s.zero = false;
    s.precision = -1;
    emit_number(out, s, sign, text, 3);
    return;
  }
  uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  uint64_t whole = static_cast<uint64_t>(value);
  // Rounded to nearest, a tie to the even digit, as the C library does.
  double scaled = (value - static_cast<double>(whole)) * static_cast<double>(scale);
  uint64_t frac = static_cast<uint64_t>(scaled);
  double rest = scaled - static_cast<double>(frac);
  // With no decimals the tie is judged on whole: 2.5 stays 2, while 3.5 sets frac to 1, which the
  // carry below turns into 4.
  if (rest > 0.5 || (rest == 0.5 && (precision > 0 ? frac : whole) % 2 == 1)) ++frac;
  // Rounding can fill the fraction: 0.999 at two decimals gives frac 100, which becomes 0 with
  // whole raised to 1, hence "1.00".
  if (frac >= scale) {
    frac -= scale;
    ++whole;
  }
  char digits[40];
  int n = 0;
  char tmp[24];
  int t = 0;
  do {
    tmp[t++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (t > 0) digits[n++] = tmp[--t];
  if (precision > 0) {
    digits[n++] = '.';
    // Filled from the right over exactly precision places, so leading zeros survive: a frac of 5
    // at two decimals is written "05".
    for (int i = precision - 1; i >= 0; --i) {
      digits[n + i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    n += precision;
  }
  Field s = field;
  // The decimals are already in the text; a precision left set would make emit_number ignore the
  // zero flag.
  s.precision = -1;
  emit_number(out, s, sign, digits, n);
}

}  // namespace

namespace common {

int vformat(sink_t sink, const char *format, va_list args)
{
  Out out{sink, 0};
  for (const char *f = format; *f != 0; ++f) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    Field field;
    for (++f;; ++f) {
      if (*f == '-')
        field.left = true;
      else if (*f == '0')
        field.zero = true;
      else if (*f == '+')
        field.plus = true;
      else if (*f == ' ')
        field.space = true;
      else if (*f == '#')
        continue;
      else
        break;
    }
    if (*f == '*') {
      field.width = va_arg(args, int);
      // A negative width argument means left alignment in a field of its absolute size.
      if (field.width < 0) {
        field.left = true;
        field.width = -field.width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') field.width = field.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      field.precision = 0;
      if (*f == '*') {
        field.precision = va_arg(args, int);
        // A negative precision argument counts as no precision at all.
        if (field.precision < 0) field.precision = -1;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') field.precision = field.precision * 10 + (*f++ - '0');
      }
    }
    int longs = 0;
    int shorts = 0;
    for (;; ++f) {
      if (*f == 'l')
        ++longs;
      else if (*f == 'h')
        ++shorts;
      else
        break;
    }
    char conv = *f;
    // A format that ends inside a conversion stops here; stepping on would read past its
    // terminator.
    if (conv == 0) break;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v = longs >= 2 ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
        // Short arguments arrive promoted to int, so they are cut back here: "%hhd" of 200 prints
        // -56.
        if (shorts == 1) v = static_cast<int16_t>(v);
        if (shorts >= 2) v = static_cast<int8_t>(v);
        const char *sign = v < 0 ? "-" : field.plus ? "+" : field.space ? " " : "";
        // Negated as unsigned, because the most negative 64-bit value has no positive signed
        // counterpart.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        emit_unsigned(out, field, sign, magnitude, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v = longs >= 2   ? va_arg(args, unsigned long long)
                     : longs == 1 ? va_arg(args, unsigned long)
                                  : va_arg(args, unsigned);
        if (shorts == 1) v = static_cast<uint16_t>(v);
        if (shorts >= 2) v = static_cast<uint8_t>(v);
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        emit_unsigned(out, field, "", v, base, conv == 'X');
        break;
      }
      case 'p': {
        Field s = field;
        s.zero = true;
        s.width = 8;
        emit_unsigned(out, s, "", reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16, true);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        if (!field.left) out.pad(' ', field.width - 1);
        out.put(c);
        if (field.left) out.pad(' ', field.width - 1);
        break;
      }
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        // The precision is tested before the next character is read on later passes only through
        // n, so it limits the printed length to that many characters.
        int n = 0;
        while (s[n] != 0 && (field.precision < 0 || n < field.precision)) ++n;
        if (!field.left) out.pad(' ', field.width - n);
        for (int i = 0; i < n; ++i) out.put(s[i]);
        if (field.left) out.pad(' ', field.width - n);
        break;
      }
      case 'f':
      case 'F': emit_float(out, field, va_arg(args, double)); break;
      case '%': out.put('%'); break;
      // No argument is consumed here, so the conversions that follow take the next one in the
      // list.
      default:  // unknown conversion: shown as written
        out.put('%');
        out.put(conv);
    }
  }
  return out.count;
}

namespace {
// The sink type has no context parameter, so format_to hands its destination to to_buffer through
// these variables. Only one format_to call may be in progress at a time.
char *fmt_dest;
int fmt_room;
int fmt_len;
void to_buffer(char c)
{
  // One place stays reserved for the terminator. Characters beyond it are dropped, yet vformat
  // goes on counting them.
  if (fmt_len < fmt_room - 1) fmt_dest[fmt_len++] = c;
}
}  // namespace

int format_to(char *buffer, int size, const char *format, ...)
{
  fmt_dest = buffer;
  fmt_room = size;
  fmt_len = 0;
  va_list args;
  va_start(args, format);
  int n = vformat(to_buffer, format, args);
  va_end(args);
  if (size > 0) buffer[fmt_len] = 0;
  // This is the full length, not the stored one: 12345 formatted into a size of 4 leaves "123" and
  // returns 5, so a result of size or more means the text was cut.
  return n;
}

}  // namespace common
