/*
 * Loads a recording into memory and makes it readable. load() reads the file and parse() turns it
 * into a Recording, first converting the text form to bytes through from_text() if needed;
 * text_form() goes the other way. Parser decodes the fields of each event and stops at the first
 * error, while parse() checks how the events fit together: the command line first, repeats that
 * refer to stored events, and an end whose count and checksum agree. Repeats stay folded in the
 * Recording, and Cursor expands them as it walks. describe() words a single event.
 */
#include "platform/record/reader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace rec {

namespace {

// Also the most that from_text() accepts in a line, so it must not be smaller than what the
// sending side puts in one.
constexpr unsigned TEXT_LINE_BYTES = 32;
// sizeof counts the terminating zero, hence the - 1 where the mark is skipped.
const char TEXT_MARK[] = "CDRWREC ";

std::string hex(uint32_t v, int digits)
{
  char b[16];
  // The width is a minimum: a larger value is printed in full, not cut, and 8 digits always fit
  // the buffer.
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// Reads the binary form; every read is checked against the end.
class Parser {
 public:
  // Both strings are held by reference and must outlive the parser. error has to be empty at the
  // start, because fail() does not overwrite a message.
  Parser(const std::string &b, std::string &error) : b_(b), error_(error) {}

  bool at_end() const { return p_ >= b_.size(); }
  size_t offset() const { return p_; }

  bool fail(const std::string &what)
  {
    // The first error wins, being the closest to the cause. Returning false lets callers write
    // "return fail(...)" or "ok || fail(...)".
    if (error_.empty()) error_ = what;
    return false;
  }
  bool cut() { return fail("the recording is cut short at byte " + std::to_string(b_.size()) + " (it has no end)"); }

  bool byte(uint8_t &v)
  {
    if (p_ >= b_.size()) return cut();
    v = uint8_t(b_[p_++]);
    return true;
  }
  // Seven bits to a byte, lowest first, with the top bit set while more follow: 0xAC 0x02 is 0x2C
  // + (2 << 7) = 300.
  bool number(uint32_t &v)
  {
    v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      uint8_t b;
      if (!byte(b)) return false;
      // The fifth byte has room for bits 28 to 31 only; bits 4 to 6 of it would fall outside 32
      // bits and be lost without notice.
      if (shift == 28 && (b & 0x70) != 0) return fail("a number out of range at byte " + std::to_string(p_ - 1));
      v |= uint32_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    // Reached when the fifth byte still announces another one.
    return fail("a number out of range at byte " + std::to_string(p_ - 1));
  }
  bool signed_number(int32_t &v)
  {
    uint32_t u;
    if (!number(u)) return false;
    // The sign is in the lowest bit, so small negative numbers stay short: 0, 1, 2, 3 stand for 0,
    // -1, 1, -2. For 3 this is 1 ^ 0xFFFFFFFF, which is -2.
    v = int32_t((u >> 1) ^ (0u - (u & 1)));
    return true;
  }
  bool word(uint16_t &w)
  {
    uint8_t lo, hi;
    if (!byte(lo) || !byte(hi)) return false;
    // Low byte first: 0x34 0x12 gives 0x1234. dword() puts its two words together in the same
    // order.
    w = uint16_t(lo | hi << 8);
    return true;
  }
  bool dword(uint32_t &d)
  {
    uint16_t lo, hi;
    if (!word(lo) || !word(hi)) return false;
    d = lo | uint32_t(hi) << 16;
    return true;
  }
  bool string(std::string &s)
  {
    uint32_t n;
    if (!number(n)) return false;
    // The limit is tested before anything is copied, so a damaged length is reported as such.
    if (n > TEXT_BYTES) return fail("a string of " + std::to_string(n) + " bytes at byte " + std::to_string(p_));
    // Written as a subtraction because p_ never passes the size, whereas p_ + n could wrap where
    // size_t has 32 bits.
    if (b_.size() - p_ < n) return cut();
    s.assign(b_, p_, n);
    p_ += n;
    return true;
  }
  bool port(uint16_t &port)
  {
    uint32_t v;
    if (!number(v)) return false;
    if (v > 0xFFFF) return fail("port " + std::to_string(v) + " at byte " + std::to_string(p_));
    port = uint16_t(v);
    return true;
  }

  // One event's fields after its type byte.
  bool fields(Event &e)
  {
    // The caller has set type and at. Fields are read in the order in which they are stored, and
    // the && and || chains below depend on evaluation from left to right. False means that error
    // holds the reason.
    switch (e.type) {
      case IN8:
      case OUT8: {
        uint8_t v;
        if (!port(e.port) || !byte(v)) return false;
        e.value = v;
        return true;
      }
      case IN16:
      case OUT16: {
        if (!port(e.port) || !number(e.count)) return false;
        if (e.count == 0) return fail("a run of no words at byte " + std::to_string(e.at));
        // Tested before the resize below, so that a damaged count cannot ask for a huge vector. A
        // write needs no such limit because at most KEPT_WORDS of its words are stored.
        if (e.type == IN16 && e.count > READ_WORDS)
          return fail("a run of " + std::to_string(e.count) + " word reads at byte " + std::to_string(e.at));
        // A write stores its checksum ahead of its words, since it may keep just the first of them
        // and the sum could not be worked out again from those.
        if (e.type == OUT16 && !dword(e.sum)) return false;
        const uint32_t kept = e.type == OUT16 && e.count > KEPT_WORDS ? KEPT_WORDS : e.count;
        e.words.resize(kept);
        for (uint16_t &w : e.words)
          if (!word(w)) return false;
        // A read stores all its words and no checksum; it is computed here, low byte first, so
        // that later code finds sum filled in for both directions.
        if (e.type == IN16) {
          uint32_t s = CHECKSUM_START;
          for (uint16_t w : e.words) s = checksum_byte(checksum_byte(s, uint8_t(w)), uint8_t(w >> 8));
          e.sum = s;
        }
        return true;
      }
      case TIME:
      case CLOCK:
      case DELAY: return number(e.value);
      case PEEK:
      case POKE: {
        uint32_t segment, offset;
        uint8_t v;
        if (!number(segment) || !number(offset) || !byte(v)) return false;
        // Checked while still unsigned; after the conversion to int32_t a large value could look
        // negative.
        if (segment > 0xFFFF || offset > 0xFFFF) return fail("an address out of range at byte " + std::to_string(e.at));
        e.a = int32_t(segment);
        e.b = int32_t(offset);
        e.value = v;
        return true;
      }
      case GETVECT: {
        uint8_t v;
        if (!byte(v)) return false;
        e.value = v;
        return true;
      }
      case SETVECT: {
        uint8_t v;
        if (!byte(v) || !byte(e.kind)) return false;
        e.value = v;
        // True for a known kind; otherwise fail() sets the message and supplies the false.
        return e.kind <= HANDLER_OTHER || fail("an unknown handler kind at byte " + std::to_string(e.at));
      }
      case CHAIN:
        if (!byte(e.kind)) return false;
        return e.kind <= HANDLER_OTHER || fail("an unknown handler kind at byte " + std::to_string(e.at));
      case INTERRUPT: {
        uint8_t irq;
        if (!byte(irq) || !byte(e.kind)) return false;
        e.value = irq;
        if (irq > 15) return fail("IRQ " + std::to_string(irq) + " at byte " + std::to_string(e.at));
        return e.kind <= BETWEEN_CALLS || fail("an unknown interrupt position at byte " + std::to_string(e.at));
      }
      case INTERRUPT_END:
      case CLRSCR: return true;
      case OPEN: {
        uint32_t flags;
        // Stored as flags, result, path: a holds the flags and b the handle that open returned.
        if (!number(flags) || !signed_number(e.b) || !string(e.text)) return false;
        e.a = int32_t(flags);
        return true;
      }
      // a is the handle, count the bytes asked for, b the result and sum the checksum of what was
      // read.
      case READ: return signed_number(e.a) && number(e.count) && signed_number(e.b) && dword(e.sum);
      // Handle, offset, whence and the resulting position, in that order.
      case LSEEK: return signed_number(e.a) && signed_number(e.b) && signed_number(e.c) && signed_number(e.d);
      case FILELENGTH:
      case CLOSE:
      case GOTOXY: return signed_number(e.a) && signed_number(e.b);
      case WHEREX:
      case WHEREY:
      case TEXTCOLOR:
      case EXIT: return signed_number(e.a);
      case CPRINTF:
      case PRINTF: return string(e.text);
      case SCANF: {
        uint8_t n;
        if (!string(e.text) || !signed_number(e.a) || !byte(n)) return false;
        // Bounds the resize; each word is in turn bounded by string().
        if (n > 16) return fail("scanf with " + std::to_string(n) + " words at byte " + std::to_string(e.at));
        e.items.resize(n);
        for (std::string &s : e.items)
          if (!string(s)) return false;
        return true;
      }
      case ARGS: {
        uint8_t n;
        if (!byte(n)) return false;
        if (n > 32) return fail("a command line of " + std::to_string(n) + " words at byte " + std::to_string(e.at));
        e.items.resize(n);
        for (std::string &s : e.items)
          if (!string(s)) return false;
        return true;
      }
      // Whether the repeated events exist is checked in parse(), which knows what came before.
      case REPEAT: {
        uint8_t period;
        if (!byte(period) || !number(e.count)) return false;
        e.value = period;
        return true;
      }
      case FULL: return number(e.count);
      case END: return number(e.count) && dword(e.sum);
      default: return fail("junk at byte " + std::to_string(e.at) + ": no event has type 0x" + hex(e.type, 2));
    }
  }

 private:
  const std::string &b_;
  std::string &error_;
  size_t p_ = 0;
};

// The text form back into bytes: the lines with the mark, each checked.
bool from_text(const std::string &text, std::string &binary, std::string &error)
{
  // Keyed by offset, so lines may come in any order and a line captured twice counts once.
  std::map<uint32_t, std::string> pieces;
  std::istringstream in(text);
  std::string line;
  unsigned line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    // The mark may stand anywhere in the line; screen output in front of it is skipped, and lines
    // without it are ignored.
    const size_t mark = line.find(TEXT_MARK);
    if (mark == std::string::npos) continue;
    unsigned offset = 0, sum = 0;
    // Room for 65 digits and the zero. The scan takes one digit more than a full line has, so an
    // overlong line shows up as 65, an odd number, and is refused instead of being cut to 64.
    char digits[2 * TEXT_LINE_BYTES + 2] = {};
    int used = 0;
    if (std::sscanf(line.c_str() + mark + sizeof TEXT_MARK - 1, "%8x %65[0-9A-Fa-f] %8x%n", &offset, digits, &sum,
                    &used) != 3 ||
        std::strlen(digits) % 2 != 0 || std::strlen(digits) > 2 * TEXT_LINE_BYTES) {
      error = "line " + std::to_string(line_number) + " of the text form is damaged";
      return false;
    }
    std::string bytes;
    // The length was found to be even above, so every step has a full pair of digits.
    for (size_t i = 0; digits[i] != 0; i += 2) {
      unsigned b;
      std::sscanf(digits + i, "%2x", &b);
      bytes.push_back(char(b));
    }
    if (checksum(bytes.data(), uint32_t(bytes.size())) != sum) {
      error = "line " + std::to_string(line_number) + " of the text form is damaged (its checksum does not match)";
      return false;
    }
    auto [it, inserted] = pieces.emplace(offset, bytes);
    // The same bytes again are harmless; different bytes with a matching checksum leave no way to
    // tell which line is right.
    if (!inserted && it->second != bytes) {
      error = "line " + std::to_string(line_number) + " of the text form contradicts an earlier one";
      return false;
    }
  }
  binary.clear();
  for (const auto &[offset, bytes] : pieces) {
    // The map goes by rising offset, so each piece must start where the previous one ended. With
    // 32-byte pieces at 0 and 64 the second is refused and the message says from 32 on; overlaps
    // fail too. Lines lost at the very end are not noticed here but by the parser, which then
    // misses the end event.
    if (offset != binary.size()) {
      error = "the text form lacks the bytes from " + std::to_string(binary.size()) + " on";
      return false;
    }
    binary += bytes;
  }
  return true;
}

// Text has no zero bytes; a binary file that happens to hold the mark (an
// executable, say) is not taken for one.
bool looks_like_text(const std::string &bytes)
{
  // The binary mark is tested first because a binary recording may itself contain the text mark,
  // for instance in a recorded string.
  return bytes.compare(0, sizeof MAGIC, reinterpret_cast<const char *>(MAGIC), sizeof MAGIC) != 0 &&
         bytes.find(TEXT_MARK) != std::string::npos && bytes.find('\0') == std::string::npos;
}

}  // namespace

std::string text_form(const std::string &binary)
{
  std::string out;
  for (size_t at = 0; at < binary.size(); at += TEXT_LINE_BYTES) {
    const std::string piece = binary.substr(at, TEXT_LINE_BYTES);
    // Offset, bytes and checksum, as from_text() expects them; the second line of a long recording
    // starts at 00000020. The last line may be shorter.
    out += TEXT_MARK + hex(uint32_t(at), 8) + " ";
    for (char c : piece) out += hex(uint8_t(c), 2);
    out += " " + hex(checksum(piece.data(), uint32_t(piece.size())), 8) + "\r\n";
  }
  return out;
}

bool parse(const std::string &input, Recording &out, std::string &error)
{
  error.clear();
  // Starts from an empty result even if the caller reuses the object. After a failure it may hold
  // the part read so far and should not be used.
  out = Recording();
  std::string converted;
  // A pointer, so that a binary input is parsed in place without a copy.
  const std::string *bytes = &input;
  if (looks_like_text(input)) {
    if (!from_text(input, converted, error)) return false;
    bytes = &converted;
  }
  const std::string &b = *bytes;
  if (b.size() < sizeof MAGIC || b.compare(0, sizeof MAGIC, reinterpret_cast<const char *>(MAGIC), sizeof MAGIC) != 0) {
    // A non-empty file that is shorter than the mark but agrees with its beginning is reported as
    // cut short, not as something foreign.
    error = b.size() < sizeof MAGIC && !b.empty() && std::string(reinterpret_cast<const char *>(MAGIC), b.size()) == b
                ? "the recording is cut short in its header"
                : "not a recording (it does not begin with the recording's mark)";
    return false;
  }
  Parser p(b, error);
  // Already compared above; this just moves the parser past the mark, so that its offsets count
  // from the start of the recording.
  for (size_t i = 0; i < sizeof MAGIC; ++i) {
    uint8_t skip;
    p.byte(skip);
  }
  uint8_t version;
  if (!p.byte(version)) return false;
  out.version = version;
  // Tested before anything else is read, since the layout of the rest depends on the version.
  if (version != VERSION) {
    error = "a recording of format version " + std::to_string(version) + "; this program reads version " +
            std::to_string(VERSION);
    return false;
  }
  if (!p.string(out.platform) || !p.string(out.build)) return false;
  bool have_args = false;
  // Counts each stored event except the end, including the command line, repeats and the full
  // mark, for comparison with the end's own count.
  uint32_t literal = 0;
  // Events pushed since the last repeat, which is how far back the next repeat may reach.
  size_t since_repeat = 0;
  while (true) {
    Event e;
    // The offset of the type byte, used in error messages and as the length covered by the end's
    // checksum.
    e.at = uint32_t(p.offset());
    if (!p.byte(e.type) || !p.fields(e)) return false;
    if (e.type == END) {
      // Covers everything from the first byte of the mark up to, but not including, the end event
      // itself.
      uint32_t sum = checksum(b.data(), e.at);
      if (e.count != literal) {
        error =
            "the recording's end counts " + std::to_string(e.count) + " events, it holds " + std::to_string(literal);
        return false;
      }
      if (e.sum != sum) {
        error = "the recording is damaged: its checksum does not match its bytes";
        return false;
      }
      if (!p.at_end()) {
        error = "junk after the recording's end, at byte " + std::to_string(p.offset());
        return false;
      }
      break;
    }
    ++literal;
    if (!have_args) {
      // The command line must be the first event. It goes to out.args and not to events, so a
      // cursor does not count it.
      if (e.type != ARGS) {
        error = "the recording has no command line";
        return false;
      }
      have_args = true;
      out.args = e.items;
      continue;
    }
    if (e.type == ARGS) {
      error = "a second command line at byte " + std::to_string(e.at);
      return false;
    }
    // Noted in dropped and kept out of events; it leaves since_repeat alone, so the events around
    // it remain neighbours in the vector.
    if (e.type == FULL) {
      out.dropped = e.count;
      continue;
    }
    if (e.type == REPEAT) {
      // Cursor relies on this: the period is 1 to 4 and reaches back over plain events only, never
      // past the beginning or onto another repeat. Two repeats in a row are therefore refused.
      if (e.value == 0 || e.value > since_repeat || e.value > 4 || e.count == 0) {
        error = "a repeat at byte " + std::to_string(e.at) + " of events that are not there";
        return false;
      }
      // Adds the replayed events only: two events repeated 3 times more give 2 + 2 * 3 = 8. The
      // product needs 64 bits.
      out.expanded += uint64_t(e.value) * e.count;
      since_repeat = 0;
    } else {
      ++out.expanded;
      ++since_repeat;
    }
    out.events.push_back(std::move(e));
  }
  return true;
}

// The largest store a backend gives the recorder (the simulated PC's):
// no recording is longer.
constexpr uintmax_t MAX_RECORDING_SIZE = 0x40000000;

bool load(const std::string &path, Recording &out, std::string &error)
{
  // Only a regular file no larger than a recording can be is read: a FIFO
  // or a device would be read without end.
  std::error_code ec;
  // A path that does not exist passes this test and is reported when opening fails below.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    error = "cannot read " + path + ": not a regular file";
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > MAX_RECORDING_SIZE) {
    error = "cannot read " + path + ": larger than " + std::to_string(MAX_RECORDING_SIZE) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string text(size_t(ec ? 0 : size), '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // A file that shrank gives fewer bytes than its size said, and one that grew still has a byte to
  // peek at; either way the contents cannot be relied on.
  if (in.bad() || size_t(in.gcount()) != text.size() || in.peek() != std::char_traits<char>::eof()) {
    error = "cannot read " + path + (in.bad() ? "" : ": it changed while being read");
    return false;
  }
  return parse(text, out, error);
}

// Gives the next event with repeats played out, or nullptr at the end and on further calls. The
// pointer leads into the recording's events, so it is valid only as long as they are. A repeat
// itself is never returned.
const Event *Cursor::next()
{
  const Event *e = nullptr;
  while (e == nullptr) {
    if (left_ > 0) {
      // With period 2 and count 3 at index 2, pattern_ is 0 and left_ is 6, giving indexes 0, 1,
      // 0, 1, 0, 1 on top of the first pass.
      literal_ = pattern_ + step_ % period_;
      e = &r_.events[literal_];
      ++step_;
      --left_;
      break;
    }
    if (i_ >= r_.events.size()) return nullptr;
    const Event &next = r_.events[i_];
    if (next.type == REPEAT) {
      period_ = next.value;
      // Cannot go below zero for a recording accepted by parse(), which checked the period against
      // the events before it.
      pattern_ = i_ - period_;
      left_ = uint64_t(period_) * next.count;
      step_ = 0;
      // Moves past the repeat now, so that the walk goes on behind it once left_ has run down.
      ++i_;
      continue;
    }
    literal_ = i_++;
    e = &next;
  }
  // Counts replayed events as well, so numbers run on without gaps and do not match indexes in
  // events; literal_ has the index.
  ++number_;
  // TIME holds a step and CLOCK an absolute value: a replayed TIME moves the clock on each time,
  // while a replayed CLOCK sets the same ticks again.
  if (e->type == TIME) {
    time_us_ += e->value;
    has_time_ = true;
  } else if (e->type == CLOCK) {
    ticks_ = e->value;
  }
  return e;
}

const char *type_name(uint8_t type)
{
  switch (type) {
    case IN8: return "inportb";
    case OUT8: return "outportb";
    case IN16: return "inport";
    case OUT16: return "outport";
    case TIME: return "time";
    case CLOCK: return "clock";
    case DELAY: return "delay";
    case PEEK: return "peekb";
    case POKE: return "pokeb";
    case GETVECT: return "getvect";
    case SETVECT: return "setvect";
    case CHAIN: return "chain_interrupt";
    case INTERRUPT: return "interrupt";
    case INTERRUPT_END: return "interrupt return";
    case OPEN: return "open";
    case READ: return "read";
    case LSEEK: return "lseek";
    case FILELENGTH: return "filelength";
    case CLOSE: return "close";
    case CLRSCR: return "clrscr";
    case GOTOXY: return "gotoxy";
    case WHEREX: return "wherex";
    case WHEREY: return "wherey";
    case TEXTCOLOR: return "textcolor";
    case CPRINTF: return "cprintf";
    case PRINTF: return "printf";
    case SCANF: return "scanf";
    case ARGS: return "command line";
    case EXIT: return "exit";
    case REPEAT: return "repeat";
    case FULL: return "full";
    case END: return "end";
    default: return "unknown";
  }
}

namespace {

std::string quoted(const std::string &s)
{
  std::string out = "\"";
  // Read as unsigned, so that bytes from 0x80 up reach the escape below and do not count as
  // negative. The text stays on one line of plain ASCII.
  for (unsigned char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + char(c);
    else if (c < 0x20 || c >= 0x7F)
      out += "\\x" + hex(c, 2);
    else
      out += char(c);
  }
  return out + "\"";
}

std::string words_text(const std::vector<uint16_t> &words)
{
  std::string out;
  for (uint16_t w : words) out += " " + hex(w, 4);
  return out;
}

}  // namespace

// Words the event as the call that was made, with its result. Which of a, b, c, d, value and count
// mean what depends on the type and must follow the assignments in Parser::fields().
std::string describe(const Event &e)
{
  const std::string name = type_name(e.type);
  switch (e.type) {
    case IN8: return "inportb(0x" + hex(e.port, 3) + ") = 0x" + hex(e.value, 2);
    case OUT8: return "outportb(0x" + hex(e.port, 3) + ", 0x" + hex(e.value, 2) + ")";
    case IN16: return "inport(0x" + hex(e.port, 3) + ") x" + std::to_string(e.count) + ":" + words_text(e.words);
    case OUT16:
      // The count is that of all words written, while the list may hold just the first KEPT_WORDS
      // of them.
      return "outport(0x" + hex(e.port, 3) + ") x" + std::to_string(e.count) + ", checksum " + hex(e.sum, 8) +
             (e.count > KEPT_WORDS ? ", first words:" : ":") + words_text(e.words);
    case TIME: return "time +" + std::to_string(e.value) + " us";
    case CLOCK: return "clock() = " + std::to_string(e.value);
    case DELAY: return "delay(" + std::to_string(e.value) + ")";
    case PEEK: return "peekb(" + hex(uint32_t(e.a), 4) + ":" + hex(uint32_t(e.b), 4) + ") = 0x" + hex(e.value, 2);
    case POKE: return "pokeb(" + hex(uint32_t(e.a), 4) + ":" + hex(uint32_t(e.b), 4) + ", 0x" + hex(e.value, 2) + ")";
    case GETVECT: return "getvect(0x" + hex(e.value, 2) + ")";
    case SETVECT:
      return "setvect(0x" + hex(e.value, 2) + ", " +
             (e.kind == HANDLER_PROGRAM ? "the program's handler" : "a handler from the vector table") + ")";
    case CHAIN:
      return std::string("chain_interrupt(") +
             (e.kind == HANDLER_PROGRAM ? "the program's handler" : "a handler from the vector table") + ")";
    case INTERRUPT:
      return "interrupt: IRQ " + std::to_string(e.value) + (e.kind == BETWEEN_CALLS ? " (between calls)" : "");
    case INTERRUPT_END: return "interrupt return";
    case OPEN: return "open(" + quoted(e.text) + ", 0x" + hex(uint32_t(e.a), 4) + ") = " + std::to_string(e.b);
    case READ:
      // No checksum is shown at the end of the file or after a failure, where no bytes were read.
      return "read(" + std::to_string(e.a) + ", " + std::to_string(e.count) + ") = " + std::to_string(e.b) +
             (e.b > 0 ? ", checksum " + hex(e.sum, 8) : "");
    case LSEEK:
      return "lseek(" + std::to_string(e.a) + ", " + std::to_string(e.b) + ", " + std::to_string(e.c) +
             ") = " + std::to_string(e.d);
    case FILELENGTH: return "filelength(" + std::to_string(e.a) + ") = " + std::to_string(e.b);
    case CLOSE: return "close(" + std::to_string(e.a) + ") = " + std::to_string(e.b);
    case CLRSCR: return "clrscr()";
    case GOTOXY: return "gotoxy(" + std::to_string(e.a) + ", " + std::to_string(e.b) + ")";
    case WHEREX: return "wherex() = " + std::to_string(e.a);
    case WHEREY: return "wherey() = " + std::to_string(e.a);
    case TEXTCOLOR: return "textcolor(" + std::to_string(e.a) + ")";
    case CPRINTF:
    case PRINTF: return name + " " + quoted(e.text);
    case SCANF: {
      std::string out = "scanf(" + quoted(e.text) + ") = " + std::to_string(e.a);
      for (const std::string &s : e.items) out += " " + quoted(s);
      return out;
    }
    case ARGS: {
      std::string out = "command line";
      for (const std::string &s : e.items) out += " " + quoted(s);
      return out;
    }
    case EXIT: return "exit(" + std::to_string(e.a) + ")";
    case REPEAT:
      // A period of 2 with a count of 3 reads "the 2 events before, 3 times more".
      return "the " + std::to_string(e.value) + " event" + (e.value == 1 ? "" : "s") + " before, " +
             std::to_string(e.count) + " time" + (e.count == 1 ? "" : "s") + " more";
    case FULL: return "the recording was full: " + std::to_string(e.count) + " events dropped";
    default: return name;
  }
}

}  // namespace rec
