// The recorder.  Each event is put together in a small buffer and handed to
// the backend's store at once.  Three things are held back before they go
// out: a run of word accesses to one port (it grows until another event
// comes), text of one kind (likewise), and a repeated pattern (a polling
// loop: the same one to four events again and again become the pattern
// once and a REPEAT with the count).  The last few events are kept in a
// ring for that, and the recording's checksum takes in an event's bytes only
// once no pattern can take it back.
#include "platform/record/record.h"

#include <cstring>

namespace rec {

bool active = false;

namespace {

constexpr unsigned EVENT_BYTES = 160;  // the largest event: a string, or a run of words
constexpr unsigned RING = 8;           // events kept for pattern matching
constexpr unsigned SMALL = 16;         // only events of at most this many bytes repeat
constexpr unsigned PERIOD = 4;         // the longest pattern
constexpr uint32_t RESERVE = 64;       // kept free for the ending (REPEAT, FULL, END)

struct Kept {
  uint32_t at;
  uint8_t length;
  bool repeatable;
  uint8_t bytes[SMALL];
};

Store store;
uint32_t size;       // bytes written
uint32_t committed;  // bytes taken into the checksum
uint32_t sum;
uint32_t events;  // literal events written
uint32_t lost;    // events dropped for want of room
bool full;
uint32_t last_time;

Kept ring[RING];
unsigned ring_count;

// A pattern being repeated: the ring's last `period` events, seen `times`
// more times and `matched` events into the next time.
unsigned period;
uint32_t times;
unsigned matched;

// A run of words held back.
uint8_t run_type;  // 0, IN16 or OUT16
uint16_t run_port;
uint32_t run_count;
uint32_t run_sum;
uint16_t run_words[READ_WORDS];

// Text held back.
uint8_t text_kind;  // 0, CPRINTF or PRINTF
unsigned text_length;
char text_buffer[TEXT_BYTES];

// ---- putting an event together ---------------------------------------------------

struct Event {
  uint8_t bytes[EVENT_BYTES];
  unsigned n = 0;
  explicit Event(uint8_t type) { bytes[n++] = type; }
  void byte(uint8_t b)
  {
    if (n < EVENT_BYTES) bytes[n++] = b;
  }
  void number(uint32_t v)
  {
    while (v >= 0x80) {
      byte(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    byte(static_cast<uint8_t>(v));
  }
  void signed_number(int32_t v)
  {
    const uint32_t u = static_cast<uint32_t>(v);
    number(v < 0 ? ~(u << 1) : u << 1);
  }
  void word(uint16_t w)
  {
    byte(static_cast<uint8_t>(w));
    byte(static_cast<uint8_t>(w >> 8));
  }
  void dword(uint32_t d)
  {
    word(static_cast<uint16_t>(d));
    word(static_cast<uint16_t>(d >> 16));
  }
  // At most TEXT_BYTES, and never more than the event has room for.
  void string(const char *s, unsigned length)
  {
    if (length > TEXT_BYTES) length = TEXT_BYTES;
    if (n + 1 + length > EVENT_BYTES) length = n + 1 < EVENT_BYTES ? EVENT_BYTES - n - 1 : 0;
    number(length);
    for (unsigned i = 0; i < length; ++i) byte(static_cast<uint8_t>(s[i]));
  }
  // A count, then as many of the `count` strings as the event has room
  // for, the last of them cut to the room left: the count always says how
  // many strings follow, however long they are.
  void strings(unsigned count, const char *const s[], const unsigned lengths[])
  {
    unsigned kept = 0;
    unsigned room = n + 1 < EVENT_BYTES ? EVENT_BYTES - n - 1 : 0;
    for (; kept < count && room > 0; ++kept) {
      const unsigned length = lengths[kept] > TEXT_BYTES ? TEXT_BYTES : lengths[kept];
      room -= 1 + (length < room - 1 ? length : room - 1);
    }
    byte(static_cast<uint8_t>(kept));
    for (unsigned i = 0; i < kept; ++i) string(s[i], lengths[i]);
  }
};

unsigned length_of(const char *s)
{
  unsigned length = 0;
  while (s != nullptr && s[length] != 0 && length < TEXT_BYTES) ++length;
  return length;
}

void take_into_checksum(const uint8_t *bytes, unsigned n)
{
  for (unsigned i = 0; i < n; ++i) sum = checksum_byte(sum, bytes[i]);
  committed += n;
}

// The ring's events go into the checksum; none of them can be taken back.
void commit_ring()
{
  for (unsigned i = 0; i < ring_count; ++i) take_into_checksum(ring[i].bytes, ring[i].length);
  ring_count = 0;
}

bool put(const uint8_t *bytes, unsigned n)
{
  if (full || size + n > store.capacity - RESERVE) {
    full = true;
    ++lost;
    return false;
  }
  store.write(size, bytes, n);
  size += n;
  ++events;
  return true;
}

bool repeatable(uint8_t type)
{
  switch (type) {
    case IN8:
    case OUT8:
    case TIME:
    case CLOCK:
    case DELAY:
    case PEEK:
    case POKE:
    case GETVECT:
    case SETVECT:
    case CHAIN:
    case INTERRUPT:
    case INTERRUPT_END:
    case CLRSCR:
    case GOTOXY:
    case WHEREX:
    case WHEREY:
    case TEXTCOLOR: return true;
    default: return false;
  }
}

// An event that may be part of a pattern: into the ring, and a look whether
// the ring's tail is now the same pattern twice.
void write_small(const uint8_t *bytes, unsigned n)
{
  const uint32_t at = size;
  if (!put(bytes, n)) return;
  if (ring_count == RING) {
    take_into_checksum(ring[0].bytes, ring[0].length);
    memmove(ring, ring + 1, sizeof ring[0] * (RING - 1));
    --ring_count;
  }
  Kept &k = ring[ring_count++];
  k.at = at;
  k.length = static_cast<uint8_t>(n);
  k.repeatable = repeatable(bytes[0]);
  memcpy(k.bytes, bytes, n);
  for (unsigned p = 1; p <= PERIOD && 2 * p <= ring_count; ++p) {
    bool same = true;
    for (unsigned i = 0; i < p && same; ++i) {
      const Kept &a = ring[ring_count - 2 * p + i];
      const Kept &b = ring[ring_count - p + i];
      same = a.repeatable && b.repeatable && a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
    }
    if (same) {
      // The second time goes back out of the recording; it is counted instead.
      size = ring[ring_count - p].at;
      events -= p;
      ring_count -= p;
      period = p;
      times = 1;
      matched = 0;
      return;
    }
  }
}

// An event that no pattern takes in: straight into the checksum.
void write_large(const Event &e)
{
  commit_ring();
  if (put(e.bytes, e.n)) take_into_checksum(e.bytes, e.n);
}

void flush_repeat();
void flush_run();
void flush_text();

// A held-back run or text goes out; a pattern under way stays open, since
// emit() ends it when something else comes.
void flush_held()
{
  flush_run();
  flush_text();
}

// Every event passes here: a pattern under way takes it in or ends.
void emit(const Event &e)
{
  if (period != 0) {
    const Kept &next = ring[ring_count - period + matched];
    if (next.length == e.n && memcmp(next.bytes, e.bytes, e.n) == 0) {
      if (++matched == period) {
        ++times;
        matched = 0;
      }
      return;
    }
    flush_repeat();
  }
  if (e.n <= SMALL && repeatable(e.bytes[0]))
    write_small(e.bytes, e.n);
  else
    write_large(e);
}

// The pattern's count, then the part of the pattern that came once more
// before something else did.
void flush_repeat()
{
  if (period == 0) return;
  // The REPEAT is at most 7 bytes: a small buffer of its own keeps the
  // stack of an interrupt handler's hooks short.
  uint8_t r[8];
  unsigned n = 0;
  r[n++] = REPEAT;
  r[n++] = static_cast<uint8_t>(period);
  for (uint32_t v = times;; v >>= 7) {
    r[n++] = static_cast<uint8_t>(v >= 0x80 ? (v & 0x7F) | 0x80 : v);
    if (v < 0x80) break;
  }
  Kept partial[PERIOD];
  const unsigned partial_count = matched;
  for (unsigned i = 0; i < matched; ++i) partial[i] = ring[ring_count - period + i];
  period = 0;
  matched = 0;
  commit_ring();
  if (put(r, n)) take_into_checksum(r, n);
  for (unsigned i = 0; i < partial_count; ++i) write_small(partial[i].bytes, partial[i].length);
}

void note_time()
{
  if (store.now_us == nullptr) return;
  const uint32_t now = store.now_us();
  if (now == last_time) return;
  Event e(TIME);
  e.number(now - last_time);
  last_time = now;
  emit(e);
}

void flush_run()
{
  if (run_type == 0) return;
  Event e(run_type);
  e.number(run_port);
  e.number(run_count);
  if (run_type == OUT16) e.dword(run_sum);
  const uint32_t kept = run_type == OUT16 && run_count > KEPT_WORDS ? KEPT_WORDS : run_count;
  for (uint32_t i = 0; i < kept; ++i) e.word(run_words[i]);
  run_type = 0;
  emit(e);
}

void flush_text()
{
  if (text_kind == 0) return;
  Event e(text_kind);
  e.string(text_buffer, text_length);
  text_kind = 0;
  emit(e);
}

// An ordinary event: whatever is held back goes first.
void record(const Event &e)
{
  flush_held();
  emit(e);
}

void word(uint8_t type, uint16_t port, uint16_t value)
{
  const bool same_run = run_type == type && run_port == port && (type == OUT16 || run_count < READ_WORDS);
  if (!same_run) {
    flush_held();
    note_time();
    run_type = type;
    run_port = port;
    run_count = 0;
    run_sum = CHECKSUM_START;
  }
  if (run_count < READ_WORDS) run_words[run_count] = value;
  ++run_count;
  run_sum = checksum_byte(checksum_byte(run_sum, static_cast<uint8_t>(value)), static_cast<uint8_t>(value >> 8));
}

// A conversion of a scanf format: its letter, or 0 at the end.
const char *next_conversion(const char *f, char &letter)
{
  while (*f != 0) {
    if (*f++ != '%') continue;
    if (*f == '%') {
      ++f;
      continue;
    }
    while (*f >= '0' && *f <= '9') ++f;
    letter = *f;
    if (*f != 0) ++f;
    return f;
  }
  letter = 0;
  return f;
}

}  // namespace

uint32_t checksum(const void *bytes, uint32_t n, uint32_t start)
{
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  uint32_t s = start;
  for (uint32_t i = 0; i < n; ++i) s = checksum_byte(s, p[i]);
  return s;
}

bool start(const Store &s, const char *platform, const char *build, int argc, char *const argv[])
{
  store = s;
  size = committed = events = lost = 0;
  sum = CHECKSUM_START;
  full = false;
  ring_count = period = matched = 0;
  times = 0;
  run_type = text_kind = 0;
  last_time = store.now_us != nullptr ? store.now_us() : 0;
  active = false;
  if (store.write == nullptr || store.capacity < 512) return false;
  Event header(MAGIC[0]);
  for (unsigned i = 1; i < sizeof MAGIC; ++i) header.byte(MAGIC[i]);
  header.byte(VERSION);
  header.string(platform, length_of(platform));
  header.string(build, length_of(build));
  store.write(0, header.bytes, header.n);
  size = header.n;
  take_into_checksum(header.bytes, header.n);
  Event args(ARGS);
  const unsigned count = argc < 0 ? 0 : argc > 32 ? 32 : static_cast<unsigned>(argc);
  unsigned lengths[32];
  for (unsigned i = 0; i < count; ++i) lengths[i] = length_of(argv[i]);
  args.strings(count, argv, lengths);
  write_large(args);
  active = true;
  return true;
}

uint32_t finish()
{
  if (!active) return size;
  flush_held();
  flush_repeat();
  commit_ring();
  active = false;
  if (full) {
    Event f(FULL);
    f.number(lost);
    store.write(size, f.bytes, f.n);
    size += f.n;
    ++events;
    take_into_checksum(f.bytes, f.n);
  }
  Event end(END);
  end.number(events);
  end.dword(sum);
  store.write(size, end.bytes, end.n);
  size += end.n;
  return size;
}

uint32_t dropped() { return lost; }

void in8(uint16_t port, uint8_t value)
{
  Event e(IN8);
  e.number(port);
  e.byte(value);
  record(e);
}

void out8(uint16_t port, uint8_t value)
{
  flush_held();
  note_time();
  Event e(OUT8);
  e.number(port);
  e.byte(value);
  record(e);
}

void in16(uint16_t port, uint16_t value) { word(IN16, port, value); }
void out16(uint16_t port, uint16_t value) { word(OUT16, port, value); }

void getvect(uint8_t vector)
{
  Event e(GETVECT);
  e.byte(vector);
  record(e);
}

void setvect(uint8_t vector, uint8_t kind)
{
  Event e(SETVECT);
  e.byte(vector);
  e.byte(kind);
  record(e);
}

void chain(uint8_t kind)
{
  Event e(CHAIN);
  e.byte(kind);
  record(e);
}

void interrupt(uint8_t irq, uint8_t where)
{
  flush_held();
  note_time();
  Event e(INTERRUPT);
  e.byte(irq);
  e.byte(where);
  record(e);
}

void interrupt_end() { record(Event(INTERRUPT_END)); }

void peek(uint16_t segment, uint16_t offset, uint8_t value)
{
  Event e(PEEK);
  e.number(segment);
  e.number(offset);
  e.byte(value);
  record(e);
}

void poke(uint16_t segment, uint16_t offset, uint8_t value)
{
  Event e(POKE);
  e.number(segment);
  e.number(offset);
  e.byte(value);
  record(e);
}

void clock(uint32_t ticks)
{
  Event e(CLOCK);
  e.number(ticks);
  record(e);
}

void delay(unsigned milliseconds)
{
  flush_held();
  note_time();
  Event e(DELAY);
  e.number(milliseconds);
  record(e);
}

void open(const char *path, int flags, int result)
{
  Event e(OPEN);
  e.number(static_cast<uint32_t>(flags));
  e.signed_number(result);
  e.string(path, length_of(path));
  record(e);
}

void read(int handle, unsigned count, int result, const void *bytes)
{
  Event e(READ);
  e.signed_number(handle);
  e.number(count);
  e.signed_number(result);
  e.dword(result > 0 && bytes != nullptr ? checksum(bytes, static_cast<uint32_t>(result)) : CHECKSUM_START);
  record(e);
}

void lseek(int handle, int32_t offset, int whence, int32_t result)
{
  Event e(LSEEK);
  e.signed_number(handle);
  e.signed_number(offset);
  e.signed_number(whence);
  e.signed_number(result);
  record(e);
}

void filelength(int handle, int32_t result)
{
  Event e(FILELENGTH);
  e.signed_number(handle);
  e.signed_number(result);
  record(e);
}

void close(int handle, int result)
{
  Event e(CLOSE);
  e.signed_number(handle);
  e.signed_number(result);
  record(e);
}

void exit(int status)
{
  flush_held();
  note_time();
  Event e(EXIT);
  e.signed_number(status);
  record(e);
}

void clrscr() { record(Event(CLRSCR)); }

void gotoxy(int column, int row)
{
  Event e(GOTOXY);
  e.signed_number(column);
  e.signed_number(row);
  record(e);
}

void wherex(int result)
{
  Event e(WHEREX);
  e.signed_number(result);
  record(e);
}

void wherey(int result)
{
  Event e(WHEREY);
  e.signed_number(result);
  record(e);
}

void textcolor(int colour)
{
  Event e(TEXTCOLOR);
  e.signed_number(colour);
  record(e);
}

void text(uint8_t kind, const char *s, unsigned n)
{
  if (text_kind != kind) {
    flush_held();
    text_kind = kind;
    text_length = 0;
  }
  for (unsigned i = 0; i < n; ++i) {
    if (text_length == TEXT_BYTES) {
      flush_text();
      text_kind = kind;
      text_length = 0;
    }
    text_buffer[text_length++] = s[i];
  }
}

void scan(const char *format, int made, va_list args)
{
  Event e(SCANF);
  e.string(format, length_of(format));
  e.signed_number(made);
  const char *items[16];
  unsigned lengths[16];
  unsigned count = 0;
  char letter;
  const char *f = next_conversion(format, letter);
  for (int i = 0; i < made && letter != 0 && count < 16; ++i, f = next_conversion(f, letter)) {
    if (letter == 's') {
      const char *word = va_arg(args, char *);
      unsigned n = 0;
      while (word[n] != 0 && n < TEXT_BYTES) ++n;
      items[count] = word;
      lengths[count++] = n;
    } else if (letter == 'c') {
      items[count] = va_arg(args, char *);
      lengths[count++] = 1;
    } else {
      (void)va_arg(args, void *);
    }
  }
  e.strings(count, items, lengths);
  record(e);
}

}  // namespace rec
