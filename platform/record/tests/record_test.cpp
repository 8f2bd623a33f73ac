// The recorder writes, the reader reads back: the events in their order with
// every repeat counted out, word runs as counts and checksums, a full store
// that keeps what it holds, and every kind of damaged recording refused with
// a message.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/record/reader.h"
#include "platform/record/record.h"
#include "tests/kit/texts.h"

namespace {

std::string g_bytes;
uint32_t g_now;

void store_write(uint32_t at, const uint8_t *bytes, uint32_t n)
{
  if (g_bytes.size() < at + n) g_bytes.resize(at + n);
  std::memcpy(g_bytes.data() + at, bytes, n);
}
uint32_t store_now() { return g_now; }

void start(uint32_t capacity = 1 << 24, bool clock = false)
{
  g_bytes.clear();
  g_now = 0;
  char name[] = "cdrwflash", file[] = "FW.IMG";
  char *argv[] = {name, file};
  ASSERT_TRUE(
      rec::start(rec::Store{&store_write, capacity, clock ? &store_now : nullptr}, "sim", "test build", 2, argv));
}

std::string finish()
{
  g_bytes.resize(rec::finish());
  return g_bytes;
}

rec::Recording parsed(const std::string &bytes)
{
  rec::Recording r;
  std::string error;
  EXPECT_TRUE(rec::parse(bytes, r, error)) << error;
  return r;
}

// Every event as describe() shows it, repeats counted out.
std::vector<std::string> lines(const rec::Recording &r)
{
  std::vector<std::string> out;
  rec::Cursor c(r);
  while (const rec::Event *e = c.next()) out.push_back(rec::describe(*e));
  return out;
}

TEST(Record, EveryCallComesBackInOrder)
{
  start();
  rec::in8(0x1F7, 0x50);
  rec::out8(0x1F6, 0xB0);
  rec::getvect(0x76);
  rec::setvect(0x76, rec::HANDLER_PROGRAM);
  rec::interrupt(14, rec::DURING_CALL);
  rec::in8(0x177, 0x41);
  rec::chain(rec::HANDLER_OTHER);
  rec::interrupt_end();
  rec::peek(0x40, 0x8E, 0xFF);
  rec::poke(0x40, 0x8E, 0x7F);
  rec::clock(19);
  rec::delay(100);
  rec::open("FW.IMG", 0x8001, 5);
  const char data[] = "abc";
  rec::read(5, 40960, 3, data);
  rec::lseek(5, -1, 0, -1);
  rec::filelength(5, 262144);
  rec::close(5, 0);
  rec::clrscr();
  rec::gotoxy(3, 4);
  rec::wherex(3);
  rec::wherey(4);
  rec::textcolor(138);
  rec::text(rec::PRINTF, "Check ", 6);
  rec::text(rec::PRINTF, "IDE #1 ok.\n", 11);
  rec::text(rec::CPRINTF, "fail\r\n", 6);
  rec::exit(0);
  const rec::Recording r = parsed(finish());
  EXPECT_EQ(r.platform, "sim");
  EXPECT_EQ(r.build, "test build");
  EXPECT_EQ(r.args, (std::vector<std::string>{"cdrwflash", "FW.IMG"}));
  const std::vector<std::string> expected = {
      "inportb(0x1F7) = 0x50",
      "outportb(0x1F6, 0xB0)",
      "getvect(0x76)",
      "setvect(0x76, the program's handler)",
      "interrupt: IRQ 14",
      "inportb(0x177) = 0x41",
      "chain_interrupt(a handler from the vector table)",
      "interrupt return",
      "peekb(0040:008E) = 0xFF",
      "pokeb(0040:008E, 0x7F)",
      "clock() = 19",
      "delay(100)",
      "open(\"FW.IMG\", 0x8001) = 5",
      "read(5, 40960) = 3, checksum " + std::string([] {
        char b[9];
        std::snprintf(b, sizeof b, "%08X", rec::checksum("abc", 3));
        return std::string(b);
      }()),
      "lseek(5, -1, 0) = -1",
      "filelength(5) = 262144",
      "close(5) = 0",
      "clrscr()",
      "gotoxy(3, 4)",
      "wherex() = 3",
      "wherey() = 4",
      "textcolor(138)",
      "printf \"Check IDE #1 ok.\\n\"",
      "cprintf \"fail\\r\\n\"",
      "exit(0)",
  };
  EXPECT_EQ(lines(r), expected);
}

// A polling loop of one, two or three events is kept once with a count; the
// reader gives every turn back, and the odd part turn at the end too.
TEST(Record, PollingLoopsAreCountedNotRepeated)
{
  struct Case {
    unsigned period;
    unsigned turns;
    unsigned extra;  // events of one more, unfinished turn
  };
  for (const Case c : {Case{1, 5000, 0}, Case{2, 3000, 1}, Case{3, 777, 2}}) {
    SCOPED_TRACE(c.period);
    start();
    std::vector<std::string> expected;
    rec::out8(0x1F7, 0xA0);
    expected.push_back("outportb(0x1F7, 0xA0)");
    auto event = [&](unsigned i) {
      if (i == 0) {
        rec::in8(0x1F7, 0x80);
        expected.push_back("inportb(0x1F7) = 0x80");
      } else if (i == 1) {
        rec::clock(7);
        expected.push_back("clock() = 7");
      } else {
        rec::peek(0x40, 0x8E, 0);
        expected.push_back("peekb(0040:008E) = 0x00");
      }
    };
    for (unsigned t = 0; t < c.turns; ++t)
      for (unsigned i = 0; i < c.period; ++i) event(i);
    for (unsigned i = 0; i < c.extra; ++i) event(i);
    rec::in8(0x1F7, 0x58);
    expected.push_back("inportb(0x1F7) = 0x58");
    const std::string bytes = finish();
    EXPECT_LT(bytes.size(), 120u);
    const rec::Recording r = parsed(bytes);
    EXPECT_EQ(lines(r), expected);
    EXPECT_EQ(r.expanded, expected.size());
  }
}

// Word writes to one port become one event: its count, the checksum of its
// bytes low byte first, and the first eight words (a whole packet); word
// reads keep every word, across as many events as they need.
TEST(Record, WordRunsKeepCountAndChecksum)
{
  start();
  std::vector<uint8_t> bytes;
  for (unsigned i = 0; i < 20480; ++i) {
    const uint16_t w = uint16_t(i * 7919u);
    rec::out16(0x1F0, w);
    bytes.push_back(uint8_t(w));
    bytes.push_back(uint8_t(w >> 8));
  }
  rec::in8(0x1F7, 0x50);
  std::vector<uint16_t> read;
  for (unsigned i = 0; i < 150; ++i) {
    read.push_back(uint16_t(0x4100 + i));
    rec::in16(0x170, read.back());
  }
  const std::string recording = finish();
  EXPECT_LT(recording.size(), 500u);
  const rec::Recording r = parsed(recording);
  rec::Cursor c(r);
  const rec::Event *run = c.next();
  ASSERT_EQ(run->type, rec::OUT16);
  EXPECT_EQ(run->port, 0x1F0);
  EXPECT_EQ(run->count, 20480u);
  EXPECT_EQ(run->sum, rec::checksum(bytes.data(), uint32_t(bytes.size())));
  ASSERT_EQ(run->words.size(), rec::KEPT_WORDS);
  EXPECT_EQ(run->words[1], 7919);
  ASSERT_EQ(c.next()->type, rec::IN8);
  std::vector<uint16_t> back;
  while (const rec::Event *e = c.next()) {
    ASSERT_EQ(e->type, rec::IN16);
    EXPECT_EQ(e->port, 0x170);
    back.insert(back.end(), e->words.begin(), e->words.end());
  }
  EXPECT_EQ(back, read);
}

// The backend's fine clock shows as TIME before writes, interrupts and runs.
TEST(Record, FineTimeComesWithWritesAndInterrupts)
{
  start(1 << 24, true);
  g_now = 250;
  rec::in8(0x1F7, 0x50);  // no time of its own
  rec::out8(0x1F7, 0xA0);
  g_now = 900;
  rec::interrupt(15, rec::DURING_CALL);
  const rec::Recording r = parsed(finish());
  rec::Cursor c(r);
  std::vector<std::pair<uint8_t, uint64_t>> seen;
  while (const rec::Event *e = c.next()) seen.emplace_back(e->type, c.time_us());
  const std::vector<std::pair<uint8_t, uint64_t>> expected = {
      {rec::IN8, 0}, {rec::TIME, 250}, {rec::OUT8, 250}, {rec::TIME, 900}, {rec::INTERRUPT, 900}};
  EXPECT_EQ(seen, expected);
}

// A store too small for the run keeps a readable beginning and says how
// much it lost.
TEST(Record, FullStoreKeepsWhatItHolds)
{
  start(1024);
  for (unsigned i = 0; i < 500; ++i) rec::out8(0x1F6, uint8_t(i));
  const std::string bytes = finish();
  EXPECT_LE(bytes.size(), 1024u);
  const rec::Recording r = parsed(bytes);
  EXPECT_GT(r.dropped, 0u);
  EXPECT_EQ(r.events.size() + r.dropped, 500u);
  EXPECT_EQ(rec::describe(r.events.back()), "outportb(0x1F6, 0x" + std::string([&] {
                                              char b[3];
                                              std::snprintf(b, sizeof b, "%02X", unsigned(r.events.size() - 1) & 0xFF);
                                              return std::string(b);
                                            }()) +
                                                ")");
}

// A command line or a scanf call too long for one event keeps what fits,
// the last word cut, and the recording still reads whole.
void scanned(const char *format, int made, ...)
{
  va_list args;
  va_start(args, made);
  rec::scan(format, made, args);
  va_end(args);
}

TEST(Record, LongWordsAreCutNotLost)
{
  g_bytes.clear();
  std::string a(150, 'a'), c(120, 'c'), name = "cdrwflash", b = "b", d = "d";
  char *argv[] = {name.data(), a.data(), b.data(), c.data(), d.data()};
  ASSERT_TRUE(rec::start(rec::Store{&store_write, 1 << 20, nullptr}, "sim", "test build", 5, argv));
  std::string w1(120, 'x'), w2(120, 'y'), w3(120, 'z');
  scanned("%s%s%s", 3, w1.data(), w2.data(), w3.data());
  rec::exit(0);
  const rec::Recording r = parsed(finish());
  ASSERT_GE(r.args.size(), 4u);
  EXPECT_EQ(r.args[0], name);
  EXPECT_EQ(r.args[1], a.substr(0, rec::TEXT_BYTES));
  EXPECT_EQ(r.args[2], b);
  EXPECT_EQ(r.args[3], c.substr(0, r.args[3].size()));
  ASSERT_EQ(r.events.size(), 2u);
  ASSERT_FALSE(r.events[0].items.empty());
  EXPECT_EQ(r.events[0].items[0], w1);
  EXPECT_EQ(rec::describe(r.events[1]), "exit(0)");
}

std::string sample()
{
  start(1 << 24, true);
  rec::out8(0x1F7, 0xA0);
  for (int i = 0; i < 6; ++i) rec::out16(0x1F0, uint16_t(0x12 + i));
  for (int i = 0; i < 40; ++i) rec::in8(0x1F7, 0x80);
  rec::interrupt(14, rec::DURING_CALL);
  rec::interrupt_end();
  rec::text(rec::PRINTF, "ok.\n", 4);
  rec::exit(0);
  return finish();
}

TEST(Record, DamagedRecordingsAreRefusedWithAMessage)
{
  const std::string good = sample();
  rec::Recording r;
  std::string error;
  ASSERT_TRUE(rec::parse(good, r, error)) << error;

  // Every recording cut short, at every byte.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(rec::parse(good.substr(0, n), r, error)) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;

  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  std::string version = good;
  version[8] = 2;
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x01;
  const std::vector<Case> cases = {
      {"junk", "MZ\x90\x00 this is an executable", "not a recording"},
      {"another version", version, "format version 2"},
      {"a flipped bit", flipped, ""},
      {"bytes after the end", good + "x", "after the recording's end"},
      {"a text form with a damaged line",
       [&] {
         std::string t = rec::text_form(good);
         t[t.find('\n') + 20] ^= 0x01;
         return t;
       }(),
       "damaged"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(rec::parse(c.bytes, r, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A recording whose checksum fits but whose events do not make sense: each
// is refused by what is wrong with it, before anything walks through it.
TEST(Record, EventsThatCannotBeAreRefused)
{
  // The header, a command line of no words, the events, END counting
  // `events` literal events with the checksum fitted.
  auto made = [](const std::string &body, uint32_t events) {
    std::string b(reinterpret_cast<const char *>(rec::MAGIC), sizeof rec::MAGIC);
    b += std::string("\x01\x03sim\x01x\x50\x00", 9) + body;
    b += char(rec::END);
    b += char(events + 1);
    const uint32_t sum = rec::checksum(b.data(), uint32_t(b.size() - 2));
    for (int i = 0; i < 4; ++i) b += char(sum >> (8 * i));
    return b;
  };
  const std::string in8 = "\x01\xF7\x03\x50";  // inportb(0x1F7) = 0x50
  struct Case {
    const char *what;
    std::string body;
    uint32_t events;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"a repeat with nothing before it", "\x60\x01\x05", 1, "a repeat at byte"},
      {"a repeat of more events than came", in8 + "\x60\x02\x05", 2, "a repeat at byte"},
      {"a repeat of a repeat", in8 + "\x60\x01\x05\x60\x01\x05", 3, "a repeat at byte"},
      {"a repeat of five events", in8 + in8 + in8 + in8 + in8 + "\x60\x05\x01", 6, "a repeat at byte"},
      {"a port over 0xFFFF", "\x01\x80\x80\x04\x50", 1, "port 65536"},
      {"an IRQ over 15", std::string("\x23\x10\x00", 3), 1, "IRQ 16"},
      {"a string over 120 bytes", "\x46\x79" + std::string(121, 'a'), 1, "a string of 121 bytes"},
      {"a run of no words", std::string("\x04\xF0\x03\x00", 4), 1, "a run of no words"},
      {"a number of six bytes", "\x11\x80\x80\x80\x80\x80\x01", 1, "a number out of range"},
      {"an unknown event", "\x70", 1, "no event has type 0x70"},
      {"a second command line", std::string("\x50\x00", 2), 1, "a second command line"},
      {"an end that counts wrong", in8, 2, "end counts 3 events, it holds 2"},
  };
  rec::Recording r;
  std::string error;
  ASSERT_TRUE(rec::parse(made(in8 + "\x60\x01\x05", 2), r, error)) << error;
  EXPECT_EQ(r.expanded, 6u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(rec::parse(made(c.body, c.events), r, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A terminal capture of the text form, with other lines around and carriage
// returns, reads as the file itself.
TEST(Record, TextFormReadsBackAmidOtherLines)
{
  const std::string good = sample();
  const std::string capture = kit::text::BANNER + std::string("\r\n") + rec::text_form(good) + "Please restart\r\n";
  rec::Recording a, b;
  std::string error;
  ASSERT_TRUE(rec::parse(good, a, error)) << error;
  ASSERT_TRUE(rec::parse(capture, b, error)) << error;
  EXPECT_EQ(lines(a), lines(b));
  const std::string missing =
      capture.substr(0, capture.find("CDRWREC 00000020")) + capture.substr(capture.find("CDRWREC 00000040"));
  EXPECT_FALSE(rec::parse(missing, b, error));
  EXPECT_NE(error.find("lacks the bytes"), std::string::npos) << error;
  // A capture that holds the same run twice reads as it; one that holds two
  // different runs is refused, not read as a mixture of them.
  ASSERT_TRUE(rec::parse(capture + capture, b, error)) << error;
  EXPECT_EQ(lines(a), lines(b));
  start();
  rec::exit(1);
  EXPECT_FALSE(rec::parse(capture + rec::text_form(finish()), b, error));
  EXPECT_NE(error.find("contradicts an earlier one"), std::string::npos) << error;
}

}  // namespace
