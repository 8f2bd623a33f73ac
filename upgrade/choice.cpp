// Drive listing, the firmware source's preparation, the drive choice and the
// version gate.
#include "upgrade/upgrade.h"

#include "firmware/firmware.h"
#include "platform/platform.h"

namespace {

// The typed word.  Only a word of decimal digits naming a listed drive
// chooses it; the rest of a word longer than the buffer is read and dropped
// so it cannot become the next answer, and the word is then refused.
char ans[80];
int ans_cut;  // 1 when the typed word did not fit in ans

// A drive number no table entry can have: what a word that is not a plain
// decimal number, or a number too large for any entry, gives.
constexpr int NOT_A_DRIVE = -1;
constexpr int FOUND_DRIVE_ENTRIES = 4;  // found_drive holds one entry per IDE position

int is_listed(int index)
{
  return strncmp((const char *)found_drive[index].model_name, qev_cdrom_label, QEV_LABEL_LEN) == 0;
}

int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one word into ans.  0 when the input has ended.
int read_answer()
{
  ans_cut = 0;
  if (plat::scanf(" %79s", ans) != 1) return 0;
  if (strlen(ans) == sizeof ans - 1) {
    char c;
    while (plat::scanf("%c", &c) == 1 && !is_blank(c)) ans_cut = 1;
  }
  return 1;
}

// The drive number the word names: only decimal digits count, leading zeros
// included, and a value past every entry stops growing there, so no long
// number wraps round to a small one.  NOT_A_DRIVE for anything else.
int drive_number(const char *word)
{
  if (word[0] == 0 || ans_cut) return NOT_A_DRIVE;
  int n = 0;
  for (const char *p = word; *p != 0; p++) {
    if (*p < '0' || *p > '9') return NOT_A_DRIVE;
    if (n <= FOUND_DRIVE_ENTRIES) n = n * 10 + (*p - '0');
  }
  return n < FOUND_DRIVE_ENTRIES ? n : NOT_A_DRIVE;
}

void refuse_version() { plat::printf("This firmware version can not be updated.\n"); }

}  // namespace

// The model label of the drives the program lists.  A test build for an
// emulator, which has no such drive, lists the emulator's drive instead
// (the first 15 characters of its model); it is never installed.
#ifdef CDRW_TEST_LISTED_MODEL
const char *const qev_cdrom_label = CDRW_TEST_LISTED_MODEL;
#else
const char *const qev_cdrom_label = "ATAPI   CD-R/RW";
#endif
int total_drives_found;

void list_drives()
{
  plat::printf("Detecting CDRW drives (Check 2 IDE cables, 4 ports)");
  total_drives_found = find_drives();
  if (total_drives_found == 0) {
    plat::printf("No CDRW drive are detected.\n");
    endproc();
  }
  plat::printf("Total %d drives detected but only the following drives can be upgraded.\n", total_drives_found);

  upgrade_drives = 0;
  for (int i = 0; i < total_drives_found; i++) {
    if (!is_listed(i)) continue;
    plat::printf("Drive %d : ", i);
    plat::printf("%s, firmware version:%s\n", (const char *)found_drive[i].model_name,
                 (const char *)found_drive[i].firmware_version);
    upgrade_drives++;
    driveid = i;
  }
  if (upgrade_drives == 0) {
    plat::printf("No CDRW drives can be upgraded.\n");
    endproc();
  }
}

void prepare_source()
{
  filesize = (uint32_t)plat::filelength(rfd);
  memsize = BANK_SIZE;
  if (samefile == 1) FindEntryPoint();

  // The trailer: four checksum digits, then the revision pattern.  A short
  // read leaves the characters it did not supply as zero bytes; a read that
  // fails is a read error, not a trailer that refuses every drive.
  plat::lseek(rfd, (int32_t)AGID_ptr, plat::SEEK_SET);
  int got_sum = plat::read(rfd, CHKSUM, CHKSUM_DIGITS);
  CHKSUM[CHKSUM_DIGITS] = 0;
  int got_pattern = got_sum < 0 ? -1 : plat::read(rfd, AGID, AGID_CHARS);
  AGID[AGID_CHARS] = 0;
  if (got_sum < 0 || got_pattern < 0) {
    plat::printf("Read file error\n");
    endproc();
  }
}

int version_gate(const Drives *drive)
{
  uint8_t pattern[4];
  uint8_t version[4];
  for (int i = 0; i < 4; i++) {
    pattern[i] = (uint8_t)toupper((uint8_t)AGID[i]);
    version[i] = (uint8_t)toupper(drive->firmware_version[i]);
  }

  // Four blanks let every drive through.
  if (pattern[0] == ' ' && pattern[1] == ' ' && pattern[2] == ' ' && pattern[3] == ' ') return 1;
  // The third character is the lowest allowed; the others must match.
  if (pattern[2] > version[2]) return 0;
  if (pattern[0] != version[0] || pattern[1] != version[1] || pattern[3] != version[3]) return 0;
  return 1;
}

void choose_drive()
{
  if (upgrade_drives > 1) {
    for (;;) {
      plat::printf("Which drive do you want to upgrade (q: quit) ?");
      if (!read_answer()) endproc();  // the input has ended: taken as a quit
      if (ans[0] == 'q' || ans[0] == 'Q') endproc();

      // A word that is not a listed drive's number, a typing slip among
      // them, chooses nothing.
      int n = drive_number(ans);
      if (n == NOT_A_DRIVE || n >= total_drives_found || !is_listed(n)) {
        plat::printf("Error drive number select\n");
        continue;
      }
      if (!version_gate(&found_drive[n])) {
        refuse_version();
        continue;
      }
      driveid = n;
      upgrade_run();
    }
  }

  if (!version_gate(&found_drive[driveid])) {
    refuse_version();
    endproc();
  }
  upgrade_run();
  endproc();
}
