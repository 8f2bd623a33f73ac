// The upgrade control: the entry point upgrade_main (platform/platform.h),
// the command line, the drive listing and choice, the version gate and the
// upgrade run that streams the seven banks to the chosen drive.
//
// The values below belong to the entry point; the listing, the choice and
// the run read and change them.
#ifndef UPGRADE_UPGRADE_H
#define UPGRADE_UPGRADE_H

#include <cstdint>

#include "commands/commands.h"

// Room for the path of the firmware source.  A longer path is refused with
// the open-failure message rather than cut short.
constexpr int INITFILE_SIZE = 260;

extern char initfile[INITFILE_SIZE];  // path of the firmware source
extern int samefile;                  // 1: the source is the program's own executable
extern int portknown;                 // 1: the IDE position came from the command line
extern int upgrade_drives;            // number of drives offered for upgrade
extern int driveid;                   // index into found_drive of the drive to upgrade
extern int total_drives_found;

// The model label an upgradable drive's INQUIRY model begins with.
extern const char *const qev_cdrom_label;
constexpr int QEV_LABEL_LEN = 15;

// Nominal size and read size of the bank the upgrade run is working on.
extern uint32_t transfersize;
extern uint32_t readsize;

// Puts back the interrupt masks and vectors, closes the firmware source and
// exits with status 0.  Used only once the source is open.
[[noreturn]] void endproc();
// Prints the usage text for the program name `filename`; exits with status 0.
[[noreturn]] void show_help(const char *filename);

// Detects the drives and lists the upgradable ones; ends the program when
// none is found or none can be upgraded.  Sets upgrade_drives and driveid.
void list_drives();
// Reads the firmware source's length, bank offsets and trailer.
void prepare_source();
// The drive choice: the prompt when more than one drive is listed, else the
// one drive; each accepted choice passes the version gate and is upgraded.
[[noreturn]] void choose_drive();
// The version gate: 1 when the image's revision pattern AGID lets a drive
// with this present firmware revision take it, 0 when it refuses.
int version_gate(const Drives *drive);
// Streams the seven banks to found_drive[driveid].  Returns after a
// successful upgrade; ends the program through endproc on a failure.
void upgrade_run();

#endif
