/*
 * Runs the program against a recording in place of a machine: each call it makes is matched with
 * the next recorded event and answered from that event. start loads the file and sets up the
 * cursor, the vector table and the typed input; after that a call goes through take, which
 * delivers due interrupts and checks the event's type, then compares its own arguments, and mostly
 * ends in done, which steps on. The first difference ends the process through leave, with both
 * sides printed. Word runs and text span several calls, so their progress is held in globals that
 * take checks before it moves to another event. Console output is still drawn on the simulated
 * screen.
 */
#include "platform/sim/replay.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include "platform/record/ata.h"
#include "platform/record/build_id.h"
#include "platform/record/reader.h"
#include "platform/sim/sim_machine.h"

namespace sim::replay {

// True from a start that succeeded until the program's exit has been matched.
bool on = false;

namespace {

constexpr size_t SHOWN = 20;  // decoded events shown when the program leaves the recording

rec::Recording g_recording;
std::string g_path;
// The events in order, each repeat counted out as the replay goes: the
// next one, its number and its time.  A polling loop of millions of turns
// is thus never held whole.
rec::Cursor *g_cursor = nullptr;
// Must be set before the first advance(), which uses it to work out the event's time.
bool g_fine = false;
const rec::Event *g_event = nullptr;
uint64_t g_number = 0;
uint64_t g_time = 0;

void advance()
{
  g_event = g_cursor->next();
  g_number = g_event ? g_cursor->number() : g_recording.expanded + 1;
  if (g_event) g_time = rec::event_time_us(*g_cursor, g_fine);
}
rec::Decoder g_decoder;
std::deque<std::string> g_last;

// Words of a run, and text, the program is part way through.
const rec::Event *g_in_run = nullptr;
size_t g_in_at = 0;
const rec::Event *g_out_run = nullptr;
uint32_t g_out_at = 0;
uint32_t g_out_sum = 0;
const rec::Event *g_text = nullptr;
size_t g_text_at = 0;

// The replay's own vector table: start fills it with the BIOS's handlers, setvect changes it, and
// getvect and deliver read it.
plat::isr_t g_vectors[256];
// While this is set interrupts() delivers nothing, so handlers do not nest.
bool g_in_handler = false;
// Keyed by the handle the recorded run was given, not by one of the host's; the path is kept for
// messages.
std::map<int, std::pair<std::FILE *, std::string>> g_files;

std::string hex(uint32_t v, int digits)
{
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// A handler is judged by the name the machine has for it, since the recording is compared by kind
// of handler and not by address.
uint8_t kind_of(plat::isr_t handler)
{
  return std::strcmp(bios_handler_name(handler), "program") == 0 ? rec::HANDLER_PROGRAM : rec::HANDLER_OTHER;
}

// The decoder is fed every event in order and its state may change with each, so a caller that
// only wants to look ahead passes a copy. Number and time take 8 + 1 + 12 + 2 = 23 columns, which
// leave() cuts off again.
std::string line_of(const rec::Event &e, uint64_t number, uint64_t time_us, rec::Decoder &decoder)
{
  const rec::Decoder::Line line = decoder.feed(e, number, time_us);
  char b[64];
  std::snprintf(b, sizeof b, "%8llu %12.6f  ", (unsigned long long)number, double(time_us) / 1e6);
  std::string where = line.where;
  where.resize(18, ' ');
  return b + where + " " + line.text;
}

// Time marks go through the decoder like other events but are kept out of g_last, so the lines
// shown are all things that happened. The line must be made before advance(), which replaces
// g_event, g_number and g_time.
void consume()
{
  const rec::Event &e = *g_event;
  const std::string line = line_of(e, g_number, g_time, g_decoder);
  if (e.type != rec::TIME) g_last.push_back(line);
  if (g_last.size() > SHOWN) g_last.pop_front();
  advance();
}

// _Exit runs no destructors or atexit handlers and need not flush streams, hence the flushes by
// hand; stdout comes after finish() so that anything printed there gets out too.
[[noreturn]] void stop(int status)
{
  std::fflush(stderr);
  SimMachine &m = current();
  m.finish(status);
  std::fflush(stdout);
  std::_Exit(status);
}

// The program did something other than the recording holds.
[[noreturn]] void leave(const std::string &program, const std::string &recorded_text = "")
{
  std::string recorded = recorded_text;
  // Without a text from the caller, the event now due is described; at the end of the recording
  // there is none, and a count of dropped events tells a full recording from a finished one.
  if (recorded.empty()) {
    if (g_event != nullptr) {
      rec::Decoder copy = g_decoder;
      recorded = line_of(*g_event, g_number, g_time, copy).substr(23);
      recorded += "  [" + rec::describe(*g_event) + "]";
    } else {
      recorded = g_recording.dropped ? "nothing more: the recording was full when it was made (" +
                                           std::to_string(g_recording.dropped) + " events dropped)"
                                     : "nothing more";
    }
  }
  std::fprintf(stderr, "cdrwflash: replay: the program left the recording at event %llu of %llu\n",
               (unsigned long long)g_number, (unsigned long long)g_recording.expanded);
  std::fprintf(stderr, "  recorded: %s\n  program:  %s\n", recorded.c_str(), program.c_str());
  std::fprintf(stderr, "the last %zu events before it:\n", g_last.size());
  for (const std::string &line : g_last) std::fprintf(stderr, "%s\n", line.c_str());
  stop(REPLAY_LEFT);
}

// Time marks answer no call, so they are stepped over wherever the next real event is wanted.
void skip_time()
{
  while (g_event != nullptr && g_event->type == rec::TIME) consume();
}

void take_interrupt_end();

// An interrupt the recording took here: the program's handler runs now.
void deliver()
{
  const rec::Event &e = *g_event;
  // The PC's usual mapping: IRQ 0 to 7 are vectors 0x08 to 0x0F and IRQ 8 to 15 are 0x70 to 0x77,
  // so IRQ 14 gives 0x70 + 14 - 8 = 0x76.
  const int irq = int(e.value);
  const uint8_t vector = uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
  consume();
  plat::isr_t handler = g_vectors[vector];
  if (kind_of(handler) != rec::HANDLER_PROGRAM)
    leave("vector 0x" + hex(vector, 2) + " holds no handler of the program's",
          "IRQ " + std::to_string(irq) + " reaches the program's handler");
  // The handler's own port calls come back through take(), and the events they match lie between
  // the interrupt just consumed and its INTERRUPT_END.
  g_in_handler = true;
  handler();
  g_in_handler = false;
  take_interrupt_end();
}

// Delivers as many interrupts as stand in a row with the same `where`, and stops at the first
// other event, which stays for the caller. One recorded with the other `where` is left too, so it
// comes at its own point.
void interrupts(uint8_t where)
{
  while (!g_in_handler) {
    skip_time();
    if (g_event == nullptr) return;
    const rec::Event &e = *g_event;
    if (e.type != rec::INTERRUPT || e.kind != where) return;
    deliver();
  }
}

// A run of words or text the program stopped part way through.
void check_unfinished(const std::string &doing)
{
  // An event of many words or characters is consumed at its first one, so the cursor alone cannot
  // show that some are left. If the program reads 200 words of a run of 256 and then does
  // something else, this reports 56 more words. Once nothing is left the pointers are cleared, and
  // the next word or text starts from a new event.
  if (g_in_run != nullptr && g_in_at < g_in_run->words.size())
    leave(doing,
          std::to_string(g_in_run->words.size() - g_in_at) + " more words read from 0x" + hex(g_in_run->port, 3));
  if (g_out_run != nullptr && g_out_at < g_out_run->count)
    leave(doing, std::to_string(g_out_run->count - g_out_at) + " more words written to 0x" + hex(g_out_run->port, 3));
  if (g_text != nullptr && g_text_at < g_text->text.size())
    leave(doing, std::string(rec::type_name(g_text->type)) + " of \"" + g_text->text.substr(g_text_at) + "\"");
  g_in_run = g_out_run = g_text = nullptr;
}

// The recording's next event for a call of the program's: interrupts taken
// before it are delivered first; it must be of `type`.
const rec::Event &take(uint8_t type, const std::string &doing)
{
  check_unfinished(doing);
  interrupts(rec::DURING_CALL);
  skip_time();
  if (g_event == nullptr || g_event->type != type) leave(doing);
  return *g_event;
}

// The call is done: interrupts the recording took between this call and the
// next one come now.
void done()
{
  consume();
  interrupts(rec::BETWEEN_CALLS);
}

// A run the handler began must be finished by the time it returns; it cannot go on in the
// interrupted code.
void take_interrupt_end()
{
  check_unfinished("the interrupt handler returned");
  skip_time();
  if (g_event == nullptr || g_event->type != rec::INTERRUPT_END) leave("the interrupt handler returned");
  consume();
}

std::string port_call(const char *name, uint16_t port) { return std::string(name) + "(0x" + hex(port, 3) + ")"; }

std::string directory_of(const std::string &path)
{
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

// The host file for a name the recorded run opened: as it is, or by its
// last part beside the recording; the program's own executable, when no
// such file is there, is this one.
std::string find_file(const std::string &name)
{
  std::error_code error;
  if (std::filesystem::is_regular_file(name, error)) return name;
  // Both separators count, as the recorded name may be a DOS path: "C:\UP\FW.BIN" is looked for as
  // FW.BIN beside the recording.
  const size_t cut = name.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  const std::string beside = directory_of(g_path) + "/" + last;
  if (!last.empty() && std::filesystem::is_regular_file(beside, error)) return beside;
  if (!g_recording.args.empty() && name == g_recording.args[0]) {
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the length it returns.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) return std::string(self, size_t(n));
  }
  return "";
}

// The typed lines the recorded scanf calls took their words from: each word
// on a line of its own, unless a "%c" call took the characters after it.
std::string keyboard_input()
{
  std::string typed;
  std::vector<const rec::Event *> calls;
  for (const rec::Event &e : g_recording.events)
    if (e.type == rec::SCANF) calls.push_back(&e);
  for (size_t i = 0; i < calls.size(); ++i) {
    const rec::Event &e = *calls[i];
    const bool chars = e.text.find("%c") != std::string::npos;
    for (const std::string &item : e.items) typed += item;
    // A "%c" call that got its character brings the line's end as its own item: after "%s" took
    // "yes" and "%c" took the newline, adding one here would type two.
    const bool next_chars =
        i + 1 < calls.size() && calls[i + 1]->text.find("%c") != std::string::npos && calls[i + 1]->a == 1;
    if (!chars && !e.items.empty() && !next_chars) typed += "\n";
  }
  return typed;
}

}  // namespace

bool start(std::vector<std::string> &args)
{
  const char *path = std::getenv("CDRWFLASH_REPLAY");
  g_path = path ? path : "";
  std::string error;
  if (!rec::load(g_path, g_recording, error)) {
    std::fprintf(stderr, "cdrwflash: replay: %s: %s\n", g_path.c_str(), error.c_str());
    return false;
  }
  if (g_recording.args.empty()) {
    std::fprintf(stderr, "cdrwflash: replay: %s: the recording has no command line\n", g_path.c_str());
    return false;
  }
  if (g_recording.build != CDRW_BUILD_ID)
    std::fprintf(stderr,
                 "cdrwflash: replay: warning: %s was recorded by %s on %s; this is %s: where the two differ, the "
                 "program may part from the recording\n",
                 g_path.c_str(), g_recording.build.c_str(), g_recording.platform.c_str(), CDRW_BUILD_ID);
  // Made only now because it needs the loaded recording, and static because g_cursor points to it
  // long after start returns.
  static rec::Cursor cursor(g_recording);
  g_cursor = &cursor;
  g_fine = rec::has_fine_time(g_recording);
  advance();
  SimMachine &m = current();
  for (int v = 0; v < 256; ++v) g_vectors[v] = m.bios_vector(uint8_t(v));
  m.set_input(keyboard_input());
  args = g_recording.args;
  on = true;
  return true;
}

uint8_t in8(uint16_t port)
{
  const std::string doing = port_call("inportb", port);
  const rec::Event &e = take(rec::IN8, doing);
  if (e.port != port) leave(doing);
  const uint8_t value = uint8_t(e.value);
  done();
  return value;
}

uint16_t in16(uint16_t port)
{
  const std::string doing = port_call("inport", port);
  // The run's event was consumed with its first word, so later words come from g_in_run without
  // take(). For three words the first call leaves g_in_at at 1, and the third makes it 3 and lets
  // interrupts in. The word is copied before that, since a handler may start a run of its own and
  // change g_in_run.
  if (g_in_run != nullptr && g_in_run->port == port && g_in_at < g_in_run->words.size()) {
    const uint16_t w = g_in_run->words[g_in_at++];
    if (g_in_at == g_in_run->words.size()) interrupts(rec::BETWEEN_CALLS);
    return w;
  }
  const rec::Event &e = take(rec::IN16, doing);
  if (e.port != port) leave(doing);
  g_in_run = &e;
  g_in_at = 1;
  consume();
  if (e.words.size() == 1) interrupts(rec::BETWEEN_CALLS);
  return e.words[0];
}

void out8(uint16_t port, uint8_t value)
{
  const std::string doing = "outportb(0x" + hex(port, 3) + ", 0x" + hex(value, 2) + ")";
  const rec::Event &e = take(rec::OUT8, doing);
  if (e.port != port || e.value != value) leave(doing);
  done();
}

void out16(uint16_t port, uint16_t value)
{
  const std::string doing = "outport(0x" + hex(port, 3) + ", 0x" + hex(value, 4) + ")";
  // A new event is taken for the first word, for another port, or when the last run is full;
  // otherwise the word belongs to the run under way.
  if (g_out_run == nullptr || g_out_run->port != port || g_out_at >= g_out_run->count) {
    const rec::Event &e = take(rec::OUT16, doing);
    if (e.port != port) leave(doing);
    g_out_run = &e;
    g_out_at = 0;
    g_out_sum = rec::CHECKSUM_START;
    consume();
  }
  const rec::Event &run = *g_out_run;
  // The event may hold fewer words than it counts. Those it holds are compared at once; a
  // difference further on shows only in the checksum after the last word, which takes each word
  // low byte first.
  if (g_out_at < run.words.size() && run.words[g_out_at] != value)
    leave(doing, "word " + std::to_string(g_out_at + 1) + " of " + std::to_string(run.count) + " written to 0x" +
                     hex(port, 3) + " is 0x" + hex(run.words[g_out_at], 4));
  g_out_sum = rec::checksum_byte(rec::checksum_byte(g_out_sum, uint8_t(value)), uint8_t(value >> 8));
  if (++g_out_at == run.count) {
    if (g_out_sum != run.sum)
      leave("the " + std::to_string(run.count) + " words written to 0x" + hex(port, 3) + " have checksum " +
                hex(g_out_sum, 8),
            "the " + std::to_string(run.count) + " words have checksum " + hex(run.sum, 8));
    interrupts(rec::BETWEEN_CALLS);
  }
}

plat::isr_t getvect(uint8_t vector)
{
  const std::string doing = "getvect(0x" + hex(vector, 2) + ")";
  const rec::Event &e = take(rec::GETVECT, doing);
  if (e.value != vector) leave(doing);
  done();
  return g_vectors[vector];
}

void setvect(uint8_t vector, plat::isr_t handler)
{
  const uint8_t kind = kind_of(handler);
  const std::string doing =
      "setvect(0x" + hex(vector, 2) + ", " +
      (kind == rec::HANDLER_PROGRAM ? "the program's handler" : "a handler from the vector table") + ")";
  const rec::Event &e = take(rec::SETVECT, doing);
  if (e.value != vector || e.kind != kind) leave(doing);
  // The table must change before done(), which may deliver an interrupt that is meant for the new
  // handler.
  g_vectors[vector] = handler;
  done();
}

// The handler passed on to is the BIOS's, whose work is no part of the
// program's conversation: it is not run.
void chain(plat::isr_t handler)
{
  const uint8_t kind = kind_of(handler);
  const std::string doing =
      std::string("chain_interrupt(") +
      (kind == rec::HANDLER_PROGRAM ? "the program's handler" : "a handler from the vector table") + ")";
  const rec::Event &e = take(rec::CHAIN, doing);
  if (e.kind != kind) leave(doing);
  done();
}

uint8_t peek(uint16_t segment, uint16_t offset)
{
  const std::string doing = "peekb(" + hex(segment, 4) + ":" + hex(offset, 4) + ")";
  const rec::Event &e = take(rec::PEEK, doing);
  if (e.a != segment || e.b != offset) leave(doing);
  const uint8_t value = uint8_t(e.value);
  done();
  return value;
}

void poke(uint16_t segment, uint16_t offset, uint8_t value)
{
  const std::string doing = "pokeb(" + hex(segment, 4) + ":" + hex(offset, 4) + ", 0x" + hex(value, 2) + ")";
  const rec::Event &e = take(rec::POKE, doing);
  if (e.a != segment || e.b != offset || e.value != value) leave(doing);
  done();
}

// The tick count is the recorded one, so a loop waiting on the clock ends after as many readings
// as it did then, however fast the replay runs.
uint32_t clock()
{
  const rec::Event &e = take(rec::CLOCK, "clock()");
  const uint32_t ticks = e.value;
  done();
  return ticks;
}

// Only the length is checked; nothing waits here.
void delay(unsigned milliseconds)
{
  const std::string doing = "delay(" + std::to_string(milliseconds) + ")";
  const rec::Event &e = take(rec::DELAY, doing);
  if (e.value != milliseconds) leave(doing);
  done();
}

int open(const char *path, int flags)
{
  // The name is cut to rec::TEXT_BYTES before it is compared, so names that differ only beyond
  // that length match.
  const std::string name(path, strnlen(path, rec::TEXT_BYTES));
  const std::string doing = "open(\"" + std::string(path) + "\", 0x" + hex(uint32_t(flags), 4) + ")";
  const rec::Event &e = take(rec::OPEN, doing);
  if (e.text != name || e.a != flags) leave(doing);
  const int handle = e.b;
  // A negative handle is a recorded failure: no host file is looked for and the program gets the
  // same failure.
  if (handle >= 0) {
    const std::string host = find_file(e.text);
    std::FILE *f = host.empty() ? nullptr : std::fopen(host.c_str(), "rb");
    if (f == nullptr) {
      std::fprintf(stderr,
                   "cdrwflash: replay: the recorded run opened %s, which is not here (nor beside the recording, "
                   "%s): put a copy there\n",
                   e.text.c_str(), directory_of(g_path).c_str());
      stop(REPLAY_BAD_FILE);
    }
    if (g_files.count(handle)) std::fclose(g_files[handle].first);
    g_files[handle] = {f, host};
  }
  done();
  return handle;
}

int read(int handle, void *buffer, unsigned count)
{
  const std::string doing = "read(" + std::to_string(handle) + ", " + std::to_string(count) + ")";
  const rec::Event &e = take(rec::READ, doing);
  if (e.a != handle || e.count != count) leave(doing);
  const int n = e.b;
  if (n > 0 && unsigned(n) > count) leave(doing, rec::describe(e) + ": more bytes than the call asked for");
  // The bytes come from the host file and must match the recorded count and checksum. A result of
  // zero or less leaves the buffer alone and is returned as it was.
  if (n > 0) {
    auto it = g_files.find(handle);
    if (it == g_files.end()) leave(doing + " of a handle the replay has no file for");
    const size_t got = std::fread(buffer, 1, size_t(n), it->second.first);
    const uint32_t sum = rec::checksum(buffer, uint32_t(got));
    if (got != size_t(n) || sum != e.sum)
      leave(doing + " of " + it->second.second + ": " + std::to_string(got) + " bytes, checksum " + hex(sum, 8) +
                " (not the file the recorded run read)",
            rec::describe(e));
  }
  done();
  return n;
}

int32_t lseek(int handle, int32_t offset, int whence)
{
  const std::string doing =
      "lseek(" + std::to_string(handle) + ", " + std::to_string(offset) + ", " + std::to_string(whence) + ")";
  const rec::Event &e = take(rec::LSEEK, doing);
  if (e.a != handle || e.b != offset || e.c != whence) leave(doing);
  // The recorded result is already the position from the start, so `whence` no longer matters: a
  // seek to 16 bytes before the end of a 65536-byte file was recorded as 65520, and the host file
  // goes there. A negative result leaves it where it was.
  const int32_t at = e.d;
  if (auto it = g_files.find(handle); it != g_files.end() && at >= 0)
    std::fseek(it->second.first, at, 0 /* from the start */);
  done();
  return at;
}

// The length is the recorded one, not the host file's; a file with other contents is noticed in
// read().
int32_t filelength(int handle)
{
  const std::string doing = "filelength(" + std::to_string(handle) + ")";
  const rec::Event &e = take(rec::FILELENGTH, doing);
  if (e.a != handle) leave(doing);
  const int32_t length = e.b;
  done();
  return length;
}

int close(int handle)
{
  const std::string doing = "close(" + std::to_string(handle) + ")";
  const rec::Event &e = take(rec::CLOSE, doing);
  if (e.a != handle) leave(doing);
  const int result = e.b;
  if (auto it = g_files.find(handle); it != g_files.end()) {
    std::fclose(it->second.first);
    g_files.erase(it);
  }
  done();
  return result;
}

void exit(int status)
{
  const std::string doing = "exit(" + std::to_string(status) + ")";
  const rec::Event &e = take(rec::EXIT, doing);
  if (e.a != status) leave(doing);
  // Not done(): an interrupt recorded after the exit is not run but counts as the recording going
  // on.
  consume();
  skip_time();
  // The recording goes on after its exit: the program ended before the run
  // it was made of did.
  if (g_event != nullptr) leave("the program had ended with " + doing);
  for (auto &[handle, file] : g_files) std::fclose(file.first);
  g_files.clear();
  on = false;
  std::fprintf(stderr, "cdrwflash: replay: the program followed the recording to its end (%llu events)\n",
               (unsigned long long)g_recording.expanded);
}

void clrscr()
{
  take(rec::CLRSCR, "clrscr()");
  done();
  SimMachine &m = current();
  m.keyboard().drop_type_ahead();
  m.console().clear();
}

void gotoxy(int column, int row)
{
  const std::string doing = "gotoxy(" + std::to_string(column) + ", " + std::to_string(row) + ")";
  const rec::Event &e = take(rec::GOTOXY, doing);
  if (e.a != column || e.b != row) leave(doing);
  done();
  SimMachine &m = current();
  m.keyboard().drop_type_ahead();
  m.console().move_cursor(column, row);
}

// The position comes from the recording and not from the simulated console; the same holds for
// wherey.
int wherex()
{
  const rec::Event &e = take(rec::WHEREX, "wherex()");
  const int column = e.a;
  done();
  return column;
}

int wherey()
{
  const rec::Event &e = take(rec::WHEREY, "wherey()");
  const int row = e.a;
  done();
  return row;
}

void textcolor(int colour)
{
  const std::string doing = "textcolor(" + std::to_string(colour) + ")";
  const rec::Event &e = take(rec::TEXTCOLOR, doing);
  if (e.a != colour) leave(doing);
  done();
  current().console().set_text_color(colour);
}

void text(uint8_t kind, const std::string &text)
{
  const std::string doing = std::string(rec::type_name(kind)) + " of \"" + text + "\"";
  // Calls and events need not be cut at the same places: recorded "ab" and "cd" match a program
  // that writes "abc" and then "d", with g_text_at left at 1 in between. Empty text takes no event
  // at all.
  for (size_t i = 0; i < text.size(); ++i) {
    while (g_text == nullptr || g_text->type != kind || g_text_at >= g_text->text.size()) {
      const rec::Event &e = take(kind, doing);
      g_text = &e;
      g_text_at = 0;
      consume();
    }
    if (g_text->text[g_text_at] != text[i])
      leave(doing, std::string(rec::type_name(kind)) + " of \"" + g_text->text.substr(g_text_at) + "\"");
    ++g_text_at;
  }
  SimMachine &m = current();
  m.keyboard().drop_type_ahead();
  if (kind == rec::CPRINTF)
    m.console().write_direct(text.data(), text.size());
  else
    m.console().write_tty(text.data(), text.size());
}

// The keyboard, given the recorded words as typed lines, echoes them as the
// recorded run's did; what the call stores and returns is the recording's.
int scan(const char *format, va_list args)
{
  const std::string doing = "scanf(\"" + std::string(format) + "\")";
  const rec::Event &e = take(rec::SCANF, doing);
  if (e.text != std::string(format, strnlen(format, rec::TEXT_BYTES))) leave(doing);
  va_list typed;
  // The keyboard walks a copy of the arguments, because the loop below needs them from the start
  // again to store the recorded items over what it stored.
  va_copy(typed, args);
  current().keyboard().scan(format, typed);
  va_end(typed);
  size_t item = 0;
  for (const char *f = format; *f != 0 && item < e.items.size(); ++f) {
    if (*f != '%') continue;
    ++f;
    if (*f == '%') continue;
    size_t width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + size_t(*f++ - '0');
    if (*f == 's') {
      // No more than the conversion's width: the program's buffer holds that.
      char *word = va_arg(args, char *);
      // "%5s" with a recorded word of 8 characters stores 5 and the zero, 6 bytes in all; without
      // a width the whole item is stored.
      const size_t n = width != 0 && e.items[item].size() > width ? width : e.items[item].size();
      std::memcpy(word, e.items[item].data(), n);
      word[n] = 0;
      ++item;
    } else if (*f == 'c') {
      *va_arg(args, char *) = e.items[item].empty() ? 0 : e.items[item][0];
      ++item;
    } else {
      (void)va_arg(args, void *);
    }
    if (*f == 0) break;
  }
  // The recorded count is returned even if the keyboard's own scan made another.
  const int made = e.a;
  done();
  return made;
}

}  // namespace sim::replay
