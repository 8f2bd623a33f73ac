// A stand-in for the program that exercises the bare-PC backend on the
// machine itself: the platform interface's contract (platform/tests), then
// what is the bare PC's own: argv and files from GRUB's modules, a large
// module read in the bank locator's chunks, the formatter, line ends in the
// COM1 transcript, the VGA text screen's cells and the keyboard on COM1 or
// PS/2.  Each check prints one line; the last line says how many failed, and
// the exit status is that number.
#include <cstdint>

#include "platform/platform.h"
#include "platform/tests/contract.h"

namespace {

int failures;

void check(bool ok, const char *what)
{
  plat::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// Raises vector 0x76 or 0x77 by software, as the slave's IRQ 14 or 15 would.
void raise(uint8_t vector)
{
  if (vector == 0x76)
    asm volatile("int $0x76");
  else
    asm volatile("int $0x77");
}

volatile int own_calls;
void own_irq14() { own_calls = own_calls + 1; }

}  // namespace

int upgrade_main(int argc, char *argv[])
{
  plat::clrscr();
  plat::printf("bare-PC self-test\n");
  for (int i = 0; i < argc; ++i) plat::printf("argv[%d] = %s\n", i, argv[i]);

  failures = argc > 1 ? contract::run(raise, argv[1]) : 1;

  // Formatter: the conversions the program prints.
  check(true, "formatter:");
  plat::printf("[%s|%d|%u|%ld|%c|%X|%04X|%f|%5d|%-4d|%02X]\n", "txt", -42, 4000000000u, 123456789L, 'Q', 0xBEEFu, 0x2Au,
               12.5f / 4, 7, 3, 0x5u);

  // GRUB's modules as files: the first by its path, with its bytes.
  if (argc > 1) {
    int fd = plat::open(argv[1], plat::O_RDONLY | plat::O_BINARY);
    int32_t len = -1;
    uint8_t head[4] = {};
    if (fd >= 0) {
      len = plat::filelength(fd);
      plat::read(fd, head, sizeof head);
      plat::close(fd);
    }
    plat::printf("module: %ld bytes, begins %02X %02X %02X %02X\n", static_cast<long>(len), head[0], head[1], head[2],
                 head[3]);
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
    plat::printf("large module: %lu bytes, sum %lu\n", static_cast<unsigned long>(total),
                 static_cast<unsigned long>(sum));
  }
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
  if (got == 1)
    plat::printf("word: %s\n", word);
  else
    plat::printf("input ended: %d\n", got);

  // The rest of the input: the typed line's second word, then the end.
  got = plat::scanf(" %19s", word);
  check(got == 1 && strcmp(word, "word2") == 0, "the line's next word");
  // Over COM1 a line longer than the line editor holds follows: it keeps
  // 127 characters, as DOS's does, and drops the keys past them.
  char long_word[160];
  got = plat::scanf(" %159s", long_word);
  if (got == 1) {
    int n = static_cast<int>(strlen(long_word));
    plat::printf("long line: %d characters, ends %c\n", n, long_word[n - 1]);
  }
  got = plat::scanf(" %19s", word);
  check(got == plat::END_OF_INPUT, "the end of the input");

  plat::printf("%d failed\n", failures);
  if (failures == 0 && argc > 3 && strcmp(argv[3], "fault") == 0) {
    // Left behind on purpose: the exit report must notice both.
    plat::setvect(0x76, own_irq14);
    plat::outportb(0xA1, static_cast<uint8_t>(plat::inportb(0xA1) | 0x40));
    // A divide error the compiler cannot fold away.
    asm volatile("xor %%ecx, %%ecx; div %%ecx" : : : "eax", "ecx", "edx");
  }
  return failures;
}
