// The DOS program's rule for the paths it opens, on the host.
#include <gtest/gtest.h>

#include "platform/dos/names.h"

namespace {

TEST(DosNames, EightThreeNamesPassLongerOnesAreRefused)
{
  struct Case {
    const char *path;
    bool fits;
  };
  const Case cases[] = {
      {"FW.IMG", true},
      {"A:\\CDRWFLSH.EXE", true},
      {"A:FIRMWARE.BIN", true},
      {"..\\IMAGES\\V130.IMG", true},
      {".\\FW", true},
      {"C:\\FIRMWARE\\DRIVES\\ANYREV.IMG", true},
      {"a/b/c.img", true},
      {"LONGFILENAME.IMG", false},       // DOS would open LONGFILE.IMG
      {"FW.IMAGE", false},               // and FW.IMA
      {"A:\\FIRMWARES\\FW.IMG", false},  // a folder name too
      {"FW.IMG.BAK", false},
      {"...", false},
  };
  for (const Case &c : cases) EXPECT_EQ(c.fits, dos::fits_dos_names(c.path)) << c.path;
}

}  // namespace
