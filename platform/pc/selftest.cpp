// A stand-in for the program that exercises the bare-PC backend on the
// machine itself: the formatter, the string functions, the tick clock and
// delay, vectors and chaining, the BIOS's IRQ 14 handler and the data area,
// files from modules and argv.  Each check prints one line; the last line
// says how many failed, and the exit status is that number.
#include <cstdint>

#include "platform/platform.h"

namespace {

int failures;

void check(bool ok, const char *what)
{
  plat::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

volatile int own_calls;
plat::isr_t saved_irq15;

// Takes IRQ 15 and passes it on to the handler it replaced, which sends the
// end-of-interrupt.
void own_irq15()
{
  own_calls = own_calls + 1;
  plat::chain_interrupt(saved_irq15);
}

// Raises vector 0x77 by software, as the slave's IRQ 15 would.
void raise_0x77() { asm volatile("int $0x77"); }
void raise_0x76() { asm volatile("int $0x76"); }

}  // namespace

int upgrade_main(int argc, char *argv[])
{
  plat::clrscr();
  plat::printf("bare-PC self-test\n");
  for (int i = 0; i < argc; ++i) plat::printf("argv[%d] = %s\n", i, argv[i]);

  // Formatter: the conversions the program prints.
  check(true, "formatter:");
  plat::printf("[%s|%d|%u|%ld|%c|%X|%04X|%f|%5d|%-4d|%02X]\n", "txt", -42, 4000000000u, 123456789L, 'Q', 0xBEEFu,
               0x2Au, 12.5f / 4, 7, 3, 0x5u);

  // String functions.
  char buf[16];
  strncpy(buf, "abcdef", 3);
  buf[3] = 0;
  check(strcmp(buf, "abc") == 0 && strncmp("ATAPI   CD-R/RW x", "ATAPI   CD-R/RW", 15) == 0, "strncpy, strcmp, strncmp");
  check(atol("  -12x") == -12 && atol("abc") == 0 && toupper('q') == 'Q', "atol, toupper");
  const char *path = "A:\\DIR\\PROG.EXE";
  check(strcmp(strrchr(path, '\\'), "\\PROG.EXE") == 0 && strrchr(path, '/') == nullptr, "strrchr");

  // The tick clock and delay: 1000 ms are 18 or 19 ticks.
  uint32_t t0 = plat::clock();
  plat::delay(1000);
  uint32_t t1 = plat::clock();
  plat::printf("ticks over delay(1000): %lu\n", static_cast<unsigned long>(t1 - t0));
  check(t1 - t0 >= 17 && t1 - t0 <= 20, "delay(1000) spans about 18.2 ticks");

  // Vectors: install, chain, put back.
  plat::isr_t bios76 = plat::getvect(0x76);
  saved_irq15 = plat::getvect(0x77);
  plat::setvect(0x77, own_irq15);
  check(plat::getvect(0x77) == own_irq15, "setvect/getvect on 0x77");
  raise_0x77();
  check(own_calls == 1, "an interrupt on 0x77 reaches the installed handler");
  plat::setvect(0x77, saved_irq15);
  raise_0x77();
  check(own_calls == 1 && plat::getvect(0x77) == saved_irq15, "the saved handler is back on 0x77");

  // The BIOS's IRQ 14 handler records the interrupt at 0040:008E.
  plat::pokeb(0x40, 0x8E, 0);
  raise_0x76();
  check(plat::peekb(0x40, 0x8E) == 0xFF && plat::getvect(0x76) == bios76, "the BIOS's IRQ 14 handler sets 0040:008E");
  plat::pokeb(0x40, 0x8E, 0);

  // Files from modules.
  if (argc > 1) {
    int fd = plat::open(argv[1], plat::O_RDONLY | plat::O_BINARY);
    check(fd >= 5, "a module opens by its path");
    if (fd >= 5) {
      int32_t len = plat::filelength(fd);
      char head[8] = {};
      int n = plat::read(fd, head, 4);
      plat::lseek(fd, len, plat::SEEK_SET);
      check(n == 4 && plat::read(fd, head, 4) == 0, "read, lseek and the end of a file");
      plat::printf("module: %ld bytes, begins %02X %02X %02X %02X\n", static_cast<long>(len),
                   head[0] & 0xFF, head[1] & 0xFF, head[2] & 0xFF, head[3] & 0xFF);
      plat::close(fd);
    }
  }
  if (argc > 2) {
    // A large module read through in the bank locator's chunks, at odd
    // positions too.
    int fd = plat::open(argv[2], plat::O_RDONLY | plat::O_BINARY);
    static uint8_t chunk[40960];
    uint32_t sum = 0;
    uint32_t total = 0;
    int n;
    if (fd >= 5) {
      plat::lseek(fd, 3, plat::SEEK_SET);
      while ((n = plat::read(fd, chunk, sizeof chunk)) > 0) {
        for (int i = 0; i < n; ++i) sum += chunk[i];
        total += static_cast<uint32_t>(n);
      }
      plat::lseek(fd, 0, plat::SEEK_SET);
      n = plat::read(fd, chunk, 3);
      for (int i = 0; i < n; ++i) sum += chunk[i];
      total += static_cast<uint32_t>(n);
      check(static_cast<int32_t>(total) == plat::filelength(fd), "a large module reads whole");
      plat::close(fd);
    }
    plat::printf("large module: %lu bytes, sum %lu\n", static_cast<unsigned long>(total), static_cast<unsigned long>(sum));
  }
  check(plat::open("no-such-file", plat::O_RDONLY | plat::O_BINARY) == -1, "a missing file does not open");

  // Line ends: cprintf's '\n' moves down in the same column, printf's starts
  // the next line.  On a fresh screen, so that nothing scrolls.
  plat::clrscr();
  plat::cprintf("ab\ncd");
  int x1 = plat::wherex(), y1 = plat::wherey();
  plat::printf("\nef\ngh");
  int x2 = plat::wherex(), y2 = plat::wherey();
  plat::printf("\n");
  check(x1 == 5 && y1 == 2, "cprintf: a bare line feed");
  check(x2 == 3 && y2 == 4, "printf: a new line");

  // Colours straight to the screen, and in the text screen's memory when a
  // display adapter is there.
  int row = plat::wherey();
  plat::textcolor(plat::LIGHTGREEN);
  plat::cprintf("coloured line\r\n");
  plat::textcolor(plat::BLINK + plat::LIGHTGREEN);
  plat::cprintf("blinking line\r\n");
  plat::textcolor(plat::RED);
  plat::cprintf("red line\r\n");
  plat::printf("plain line\n");
  volatile uint16_t *screen;
  asm("" : "=r"(screen) : "0"(0xB8000));
  uint16_t probe = screen[25 * 80 - 1];
  screen[25 * 80 - 1] = 0x5A5A;
  bool adapter = screen[25 * 80 - 1] == 0x5A5A;
  screen[25 * 80 - 1] = probe;
  if (!adapter) {
    plat::printf("no text screen\n");
  } else {
    volatile uint16_t *cell = screen + (row - 1) * 80;
    check(cell[0] == (0x0A00 | 'c') && cell[80] == (0x8A00 | 'b') && cell[160] == (0x0400 | 'r') &&
              cell[240] == (0x0700 | 'p'),
          "text screen cells: colours 10, 138, 4 and the default 7");
  }

  // A word from the keyboard, when one is given.
  char word[20];
  plat::printf("type a word:");
  int got = plat::scanf(" %19s", word);
  if (got == 1) plat::printf("word: %s\n", word);
  else plat::printf("input ended: %d\n", got);

  // The rest of the input: the typed line's second word, then the end.
  got = plat::scanf(" %19s", word);
  check(got == 1 && strcmp(word, "word2") == 0, "the line's next word");
  got = plat::scanf(" %19s", word);
  check(got == plat::END_OF_INPUT, "the end of the input");

  plat::printf("%d failed\n", failures);
  if (failures == 0 && argc > 3 && strcmp(argv[3], "fault") == 0) {
    // Left behind on purpose: the exit report must notice both.
    plat::setvect(0x76, own_irq15);
    plat::outportb(0xA1, static_cast<uint8_t>(plat::inportb(0xA1) | 0x40));
    // A divide error the compiler cannot fold away.
    asm volatile("xor %%ecx, %%ecx; div %%ecx" : : : "eax", "ecx", "edx");
  }
  return failures;
}
