// The program's entry point: banner, command line, the firmware source and
// the common exit path.
//
//   cdrwflash                        image from the program's own executable
//   cdrwflash filename               image from a file
//   cdrwflash port_id filename       image from a file, drive at a known position
//   cdrwflash /?   or   cdrwflash /h the usage text
#include "upgrade/upgrade.h"

#include "firmware/firmware.h"
#include "ide/ide.h"
#include "platform/platform.h"

namespace {

const char BANNER[] = "CDRW Firmware Upgrade program (V5.0)";
constexpr int IDE_POSITIONS = 4;

}  // namespace

char initfile[INITFILE_SIZE];
int samefile;
int portknown;
int upgrade_drives;
int driveid;

void show_help(const char *filename)
{
  plat::printf("Usage:   %s [port_id] [filename]\n", filename);
  plat::printf("port_id  => 0, primary master.\n");
  plat::printf("            1, primary slave. \n");
  plat::printf("            2, secondary master.\n");
  plat::printf("            3, secondary slave. \n");
  plat::printf("filename => firmware binary file.\n");
  plat::exit(0);
}

void endproc()
{
  restore_all_irq();
  plat::close(rfd);
  plat::exit(0);
}

int upgrade_main(int argc, char *argv[])
{
  portknown = 0;
  plat::clrscr();
  plat::printf("%s\n", BANNER);

  // The program name for the usage line: argv[0] after its last backslash.
  const char *self = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
  const char *progname = strrchr(self, '\\');
  progname = progname != nullptr ? progname + 1 : self;

  const char *path = nullptr;
  switch (argc - 1) {
    case 0:
      path = self;
      samefile = 1;
      break;
    case 1:
      if (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "/h") == 0) show_help(progname);
      path = argv[1];
      samefile = 0;
      break;
    case 2: {
      // The whole number is judged, so that 256 does not pass as position 0.
      long position = atol(argv[1]);
      if (position < 0 || position >= IDE_POSITIONS) {
        plat::printf("Invalid port_id: %s\n", argv[1]);
        show_help(progname);
      }
      found_drive[0].drive_num = (uint8_t)position;
      portknown = 1;
      upgrade_drives = 1;
      driveid = 0;
      path = argv[2];
      samefile = 0;
      break;
    }
    default: show_help(progname);
  }

  if (strlen(path) >= sizeof initfile) {
    plat::printf("Open file: %s error", path);
    plat::exit(0);
  }
  strcpy(initfile, path);
  rfd = plat::open(initfile, plat::O_RDONLY | plat::O_BINARY);
  if (rfd == -1) {
    plat::printf("Open file: %s error", initfile);
    plat::exit(0);
  }
  save_org_mask();

  if (portknown == 0) list_drives();
  prepare_source();
  choose_drive();
}
