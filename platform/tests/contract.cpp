// The platform interface's contract, the same on every backend.
#include "platform/tests/contract.h"

#include "platform/platform.h"

namespace {

// Reset by run() and returned by it, so it counts the failed checks of one run.
int failures;

// A failed check is counted and the run goes on, so one run can report several failures.
void check(bool ok, const char *what)
{
  plat::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

void check_c_library()
{
  char buf[16];
  // Three characters of a longer source leave no room for the terminator, so strncpy writes none
  // and the next line must add it before strcmp reads buf.
  strncpy(buf, "abcdef", 3);
  buf[3] = 0;
  check(strcmp(buf, "abc") == 0 && strncmp("ATAPI   CD-R/RW x", "ATAPI   CD-R/RW", 15) == 0,
        "strncpy, strcmp, strncmp");
  check(atol("  -12x") == -12 && atol("abc") == 0 && toupper('q') == 'Q', "atol, toupper");
  const char *path = "A:\\DIR\\PROG.EXE";
  check(strcmp(strrchr(path, '\\'), "\\PROG.EXE") == 0 && strrchr(path, '/') == nullptr, "strrchr");
}

// 1000 ms are 18.2 ticks.  The margin allows for ticks a loaded host makes an
// emulator miss, not for a delay off by a factor of two.
void check_time()
{
  uint32_t t0 = plat::clock();
  plat::delay(1000);
  uint32_t t1 = plat::clock();
  plat::printf("over delay(1000): %lu ticks\n", static_cast<unsigned long>(t1 - t0));
  // The counter is unsigned, so the difference holds even if it wraps between the readings. Half
  // the delay would give about 9 ticks and double about 36, both outside 11 to 26.
  check(t1 - t0 >= 11 && t1 - t0 <= 26, "delay(1000) spans about 18.2 ticks");
}

// Volatile because the handler changes it behind the main flow, which must read it afresh after
// each raise.
volatile int own_calls;
plat::isr_t saved_77;

// Takes the interrupt and passes it on to the handler it replaced, which
// sends the end-of-interrupt.
void own_77()
{
  own_calls = own_calls + 1;
  plat::chain_interrupt(saved_77);
}

void check_vectors(contract::raise_t raise)
{
  // Saved before own_77 goes in, since own_77 chains through saved_77 from its first interrupt on.
  saved_77 = plat::getvect(0x77);
  plat::setvect(0x77, own_77);
  check(plat::getvect(0x77) == own_77, "setvect/getvect on 0x77");
  raise(0x77);
  check(own_calls == 1, "an interrupt on 0x77 reaches the installed handler, which chains");
  raise(0x77);
  check(own_calls == 2, "a second interrupt is taken: the chained handler acknowledged the first");
  plat::setvect(0x77, saved_77);
  raise(0x77);
  // A count still at 2 after the third interrupt shows that own_77 no longer runs.
  check(own_calls == 2 && plat::getvect(0x77) == saved_77, "the saved handler is back on 0x77");

  // The BIOS's IRQ 14 handler records the interrupt at 0040:008E.
  plat::isr_t bios_76 = plat::getvect(0x76);
  // Cleared first, so that a later 0xFF can only come from the interrupt.
  plat::pokeb(0x40, 0x8E, 0);
  check(plat::peekb(0x40, 0x8E) == 0, "pokeb/peekb at 0040:008E");
  raise(0x76);
  check(plat::peekb(0x40, 0x8E) == 0xFF && plat::getvect(0x76) == bios_76, "the BIOS's IRQ 14 handler sets 0040:008E");
  plat::pokeb(0x40, 0x8E, 0);
}

void check_files(const char *file)
{
  check(plat::open("NOSUCH.IMG", plat::O_RDONLY | plat::O_BINARY) == -1, "a missing file does not open");
  int fd = plat::open(file, plat::O_RDONLY | plat::O_BINARY);
  check(fd >= 5, "a file opens, on a handle past the five standard ones");
  if (fd < 5) return;
  int32_t length = plat::filelength(fd);
  static uint8_t chunk[512];
  uint8_t head[8];
  int32_t total = 0;
  int n;
  while ((n = plat::read(fd, chunk, sizeof chunk)) > 0) {
    if (total == 0)
      for (int i = 0; i < 8 && i < n; ++i) head[i] = chunk[i];
    total += n;
  }
  // The loop also ends on a negative result; n == 0 tells the end of the file from a read error.
  check(n == 0 && total == length && length >= 8, "read to the end gives filelength bytes, then 0");
  uint8_t again[4] = {};
  // Bytes 3 to 6 are compared with the start kept from the first read, which is why the file needs
  // at least 8 bytes.
  check(plat::lseek(fd, 3, plat::SEEK_SET) == 3 && plat::read(fd, again, 4) == 4 && memcmp(again, head + 3, 4) == 0,
        "lseek back to offset 3 reads those bytes again");
  check(plat::close(fd) == 0, "close");
}

// Results are kept in flags and reported after the last clrscr, because printing in between would
// move the cursor under test.
void check_cursor()
{
  plat::clrscr();
  bool home = plat::wherex() == 1 && plat::wherey() == 1;
  plat::gotoxy(10, 5);
  bool moved = plat::wherex() == 10 && plat::wherey() == 5;
  bool ignored = true;
  const int off[][2] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}};
  for (const auto &xy : off) {
    plat::gotoxy(xy[0], xy[1]);
    ignored = ignored && plat::wherex() == 10 && plat::wherey() == 5;
  }
  plat::gotoxy(1, 5);
  plat::textcolor(plat::LIGHTGREEN);
  // From column 1, row 5, "xy" ends at column 3, the line feed keeps that column on row 6, and
  // "zw" ends at column 5.
  plat::cprintf("xy\nzw");
  bool line_feed = plat::wherex() == 5 && plat::wherey() == 6;
  plat::cprintf("\r\n");
  bool new_line = plat::wherex() == 1 && plat::wherey() == 7;
  plat::gotoxy(80, 25);
  bool corner = plat::wherex() == 80 && plat::wherey() == 25;
  plat::textcolor(7);
  plat::clrscr();
  check(home, "clrscr: the cursor at the top left");
  check(moved && ignored, "gotoxy and wherex/wherey, 1-based; a place off the screen is ignored");
  check(line_feed && new_line, "cprintf: '\\n' a bare line feed, \"\\r\\n\" the next line's start");
  check(corner, "gotoxy(80, 25) is on the screen");
}

}  // namespace

namespace contract {

int run(raise_t raise, const char *file)
{
  failures = 0;
  // check_vectors compares this with absolute counts, so a repeated run must start from zero.
  own_calls = 0;
  check_c_library();
  check_time();
  check_vectors(raise);
  check_files(file);
  check_cursor();
  return failures;
}

}  // namespace contract
