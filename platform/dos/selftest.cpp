// A stand-in for the program that exercises the DOS backend under a real DOS:
// the platform interface's contract (platform/tests), then what is DOS's own
// and what a QEMU drive never lets the program reach: the drive prompt's
// words from a redirected standard input, and the bank locator on the
// executable's own payload through argv[0]; also argv[0] as DOS gives it,
// the timer's IRQ 0 through a program handler chained to DOS's, the BIOS
// tick count over midnight, and far handlers in the vectors.
//
//   SELFTEST IMAGE.IMG < WORDS.TXT > COM1
//
// IMAGE.IMG is the image the executable carries; WORDS.TXT holds the words
// of `words` below.  Each check prints one line; the last line says how many
// failed, and the exit status is that number.
#include <cstdint>

#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "platform/tests/contract.h"

// A far handler outside the program's own slots: it counts its calls and
// returns with IRET, as a BIOS or DOS handler a vector held before would.
asm(R"(
    .pushsection .text, "ax"
    .code16
    .global selftest_far_handler
selftest_far_handler:
    pushw %ds
    pushw %ax
    movw %cs:dos_data_seg, %ax
    movw %ax, %ds
    incw selftest_far_calls
    popw %ax
    popw %ds
    iret
    .code16gcc
    .popsection
)");

extern "C" {
volatile uint16_t selftest_far_calls;
void selftest_far_handler();
}

namespace {

int failures;

void check(bool ok, const char *what)
{
  plat::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// ---- the drive prompt's words ------------------------------------------------
// Each word of WORDS.TXT and the character after it, which "%c" reads.  The
// 100-digit word does not fit the prompt's 79 characters: its rest is read
// character by character up to the blank, as the prompt does.
struct Word {
  const char *text;  // nullptr: 100 digits, 1234567890 ten times
  char after;
};
const Word words[] = {
    {"abc", ' '},   {"1x", '\t'},         {"x1", '\r'},    {"01", ' '}, {"+1", '\t'}, {"-0", '\r'},
    {"65536", ' '}, {"4294967297", '\r'}, {nullptr, '\r'}, {"0", '\t'}, {"1", ' '},   {"q", '\r'},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void check_words()
{
  char digits[101];
  for (int i = 0; i < 100; ++i) digits[i] = static_cast<char>('0' + (i + 1) % 10);
  digits[100] = 0;
  for (const Word &w : words) {
    const char *want = w.text != nullptr ? w.text : digits;
    static char got[128];
    char after = 0;
    int made = plat::scanf(" %79s", got);
    size_t n = made == 1 ? strlen(got) : 0;
    bool ok = made == 1 && n <= 79;
    if (ok && n == 79) {
      while (n < sizeof got - 1 && plat::scanf("%c", &after) == 1 && !is_blank(after)) got[n++] = after;
      got[n] = 0;
    } else if (ok && plat::scanf("%c", &after) != 1) {
      ok = false;
    }
    ok = ok && strcmp(got, want) == 0 && after == w.after;
    plat::printf("%s word '%s' then %d\n", ok ? "ok  " : "FAIL", made == 1 ? got : "(none)", after);
    if (!ok) ++failures;
  }
  char rest[80];
  char c;
  check(plat::scanf(" %79s", rest) == plat::END_OF_INPUT && plat::scanf("%c", &c) == plat::END_OF_INPUT,
        "the end of the file: END_OF_INPUT, and again");
}

// ---- time ----------------------------------------------------------------------
constexpr uint16_t BDA = 0x0040;
constexpr uint16_t BDA_TICKS = 0x006C;
constexpr uint16_t BDA_MIDNIGHT = 0x0070;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

uint32_t bda_ticks()
{
  uint32_t flags = dos::save_flags_cli();
  uint32_t t = 0;
  for (int i = 3; i >= 0; --i) t = t << 8 | plat::peekb(BDA, static_cast<uint16_t>(BDA_TICKS + i));
  dos::restore_flags(flags);
  return t;
}

void set_bda_ticks(uint32_t t)
{
  uint32_t flags = dos::save_flags_cli();
  for (int i = 0; i < 4; ++i)
    plat::pokeb(BDA, static_cast<uint16_t>(BDA_TICKS + i), static_cast<uint8_t>(t >> (8 * i)));
  dos::restore_flags(flags);
}

// ---- vectors -------------------------------------------------------------------
volatile int own_calls;
plat::isr_t saved_77;
void own_77()
{
  own_calls = own_calls + 1;
  plat::chain_interrupt(saved_77);
}

volatile uint32_t timer_calls;
plat::isr_t saved_timer;
void own_timer()
{
  timer_calls = timer_calls + 1;
  plat::chain_interrupt(saved_timer);
}

void raise_0x77() { asm volatile("int $0x77"); }
// DOS's call of the critical-error handler: AH the error's flags, AL the answer.
uint8_t critical_error(uint8_t flags)
{
  uint32_t ax = static_cast<uint32_t>(flags) << 8;
  asm volatile("int $0x24" : "+a"(ax) : : "memory", "cc");
  return static_cast<uint8_t>(ax);
}

// Raises vector 0x76 or 0x77 by software, as the slave's IRQ 14 or 15 would.
void raise(uint8_t vector)
{
  if (vector == 0x76)
    asm volatile("int $0x76");
  else
    raise_0x77();
}

// ---- the payload ---------------------------------------------------------------
// Where each bank's data lies from the trailer's first byte.
constexpr uint32_t bank_offsets[BANK_COUNT] = {39, 41039, 82029, 123019, 164009, 204999, 245989};

uint32_t hex_value(const uint8_t *digits, int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int c = toupper(digits[i]);
    if (c >= '0' && c <= '9')
      v = v * 16 + static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
    else
      return 0x10000;  // not a digit: no 16-bit checksum matches
  }
  return v;
}

// Reads count bytes at the handle's position, as many reads as it takes.
bool read_whole(int fd, uint8_t *to, uint32_t count)
{
  uint32_t got = 0;
  while (got < count) {
    int n = plat::read(fd, to + got, static_cast<unsigned>(count - got));
    if (n <= 0) return false;
    got += static_cast<uint32_t>(n);
  }
  return true;
}

void check_payload(const char *self, const char *image)
{
  rfd = plat::open(self, plat::O_RDONLY | plat::O_BINARY);
  check(rfd >= 0, "argv[0] opens");
  if (rfd < 0) return;
  filesize = static_cast<uint32_t>(plat::filelength(rfd));
  FindEntryPoint();
  plat::lseek(rfd, static_cast<int32_t>(AGID_ptr), plat::SEEK_SET);
  int n1 = plat::read(rfd, CHKSUM, CHKSUM_DIGITS);
  int n2 = plat::read(rfd, AGID, AGID_CHARS);
  CHKSUM[CHKSUM_DIGITS] = 0;
  AGID[AGID_CHARS] = 0;
  // The lines fwpack verify prints for the same file.
  plat::printf("trailer at %lu \"%s%s\"\n", static_cast<unsigned long>(AGID_ptr), reinterpret_cast<char *>(CHKSUM),
               reinterpret_cast<char *>(AGID));
  for (int k = 0; k < BANK_COUNT; ++k)
    plat::printf("bank %d: data at %lu\n", k, static_cast<unsigned long>(data_address[k]));
  bool layout =
      total_bank_no == BANK_COUNT && n1 == static_cast<int>(CHKSUM_DIGITS) && n2 == static_cast<int>(AGID_CHARS);
  for (int k = 0; k < BANK_COUNT; ++k) layout = layout && data_address[k] == AGID_ptr + bank_offsets[k];
  check(layout && data_address[BANK_COUNT - 1] + LAST_BANK_SIZE == filesize,
        "the locator finds seven banks in the payload's layout, the last ending the file");

  // Each bank of the payload, read at its offset, byte for byte the same as
  // the image file read from its start; their sum is the trailer's digits.
  int fd = plat::open(image, plat::O_RDONLY | plat::O_BINARY);
  check(fd >= 0 && plat::filelength(fd) == static_cast<int32_t>(IMAGE_SIZE), "the image opens, 262,144 bytes long");
  if (fd < 0) return;
  static uint8_t piece[4096];
  bool same = true;
  uint16_t sum = 0;
  for (int k = 0; k < BANK_COUNT && same; ++k) {
    uint32_t size = k == BANK_COUNT - 1 ? LAST_BANK_SIZE : BANK_SIZE;
    same = read_whole(fd, receive_mem, size) && plat::lseek(rfd, static_cast<int32_t>(data_address[k]),
                                                            plat::SEEK_SET) == static_cast<int32_t>(data_address[k]);
    for (uint32_t at = 0; at < size && same; at += sizeof piece)
      same = read_whole(rfd, piece, sizeof piece) && memcmp(piece, receive_mem + at, sizeof piece) == 0;
    sum = cal_checksum(receive_mem, static_cast<uint16_t>(size), sum);
  }
  check(same, "the payload's banks read the same as the image file");
  check(same && sum == hex_value(CHKSUM, CHKSUM_DIGITS), "the banks sum to the trailer's checksum digits");
  uint8_t byte;
  check(plat::read(fd, &byte, 1) == 0 && plat::lseek(fd, 3, plat::SEEK_SET) == 3 && plat::read(fd, piece, 4) == 4 &&
            plat::lseek(rfd, static_cast<int32_t>(data_address[0]), plat::SEEK_SET) >= 0 &&
            read_whole(rfd, piece + 4, 7) && memcmp(piece, piece + 7, 4) == 0,
        "the image's end reads nothing; a seek back to offset 3 reads those bytes");
  check(plat::close(fd) == 0 && plat::close(rfd) == 0, "close");
}

}  // namespace

int upgrade_main(int argc, char *argv[])
{
  plat::printf("DOS self-test\n");
  for (int i = 0; i < argc; ++i) plat::printf("argv[%d] = %s\n", i, argv[i]);
  const char *name = argv[0] != nullptr ? strrchr(argv[0], '\\') : nullptr;
  check(name != nullptr && argv[0][1] == ':' && argv[0][2] == '\\' && strcmp(name, "\\SELFTEST.EXE") == 0,
        "argv[0] is the executable's full path");

  check_words();
  if (argc > 1) failures += contract::run(raise, argv[1]);

  // The timer's IRQ 0 through the program's handler, chained to the one DOS
  // had: the BIOS tick count must still advance, once per call.  It stays in
  // place over the clock checks and the payload's reads, so that ticks also
  // arrive while DOS and the BIOS run on their own stacks.
  saved_timer = plat::getvect(0x08);
  plat::setvect(0x08, own_timer);
  uint32_t b0 = bda_ticks();
  uint32_t c0 = plat::clock();
  uint32_t i0 = timer_calls;
  plat::delay(1000);
  uint32_t b1 = bda_ticks();
  uint32_t c1 = plat::clock();
  uint32_t i1 = timer_calls;
  plat::printf("over delay(1000): %lu ticks, clock() %lu, %lu timer interrupts\n", static_cast<unsigned long>(b1 - b0),
               static_cast<unsigned long>(c1 - c0), static_cast<unsigned long>(i1 - i0));
  check(c1 - c0 + 1 >= b1 - b0 && c1 - c0 <= b1 - b0 + 1, "clock() counts the BIOS ticks");
  check(i1 - i0 + 1 >= b1 - b0 && i1 - i0 <= b1 - b0 + 1 && plat::getvect(0x08) == own_timer,
        "every timer tick reached the program's handler, which chained to DOS's");

  if (argc > 1) check_payload(argv[0], argv[1]);

  plat::setvect(0x08, saved_timer);
  check(plat::getvect(0x08) == saved_timer, "the timer's vector is back");

  // Midnight: the BIOS counts back to 0; clock() goes on counting.  The tick
  // count is put back afterwards, less the few ticks spent here.
  uint8_t midnight = plat::peekb(BDA, BDA_MIDNIGHT);
  uint32_t before = bda_ticks();
  set_bda_ticks(TICKS_PER_DAY - 2);
  uint32_t m0 = plat::clock();
  plat::delay(300);
  uint32_t m1 = plat::clock();
  uint32_t after = bda_ticks();
  set_bda_ticks(before + after + 2);
  plat::pokeb(BDA, BDA_MIDNIGHT, midnight);
  plat::printf("over midnight: BIOS count %lu, clock() %lu ticks on\n", static_cast<unsigned long>(after),
               static_cast<unsigned long>(m1 - m0));
  check(after < 10 && m1 - m0 >= 3 && m1 - m0 <= 9, "clock() counts on over midnight");

  // Vectors: a far handler set and read back, the program's handler on 0x77
  // chaining to it, then the vector as it was.
  plat::isr_t bios_77 = plat::getvect(0x77);
  uint32_t far_value =
      static_cast<uint32_t>(dos::code_segment()) << 16 | reinterpret_cast<uint32_t>(selftest_far_handler);
  plat::isr_t far_handler = reinterpret_cast<plat::isr_t>(far_value);
  plat::setvect(0x77, far_handler);
  raise_0x77();
  check(plat::getvect(0x77) == far_handler && selftest_far_calls == 1, "setvect/getvect of a far handler on 0x77");
  saved_77 = plat::getvect(0x77);
  plat::setvect(0x77, own_77);
  check(plat::getvect(0x77) == own_77, "setvect/getvect of the program's handler on 0x77");
  raise_0x77();
  check(own_calls == 1 && selftest_far_calls == 2,
        "int 0x77 reaches the program's handler, which chains to the far one");
  plat::setvect(0x77, bios_77);
  raise_0x77();
  check(plat::getvect(0x77) == bios_77 && own_calls == 1 && selftest_far_calls == 2, "0x77 is back as it was");

  // A critical error: Fail where DOS allows it (AH bit 3); where it does
  // not, the vectors the program took and the masks as at start, then Abort.
  const uint8_t slave_mask = plat::inportb(0xA1);
  plat::setvect(0x77, own_77);
  plat::outportb(0xA1, static_cast<uint8_t>(slave_mask ^ 0x80));
  check(critical_error(0x38) == 3 && plat::getvect(0x77) == own_77, "a critical error that allows Fail is failed");
  check(critical_error(0x30) == 2 && plat::getvect(0x77) == bios_77 && plat::inportb(0xA1) == slave_mask,
        "one that does not puts back the vectors and masks, then aborts");

  plat::printf("%d failed\n", failures);
  return failures;
}
