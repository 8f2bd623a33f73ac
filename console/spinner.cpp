// The progress spinner: a space and one of four characters, redrawn in the
// same two cells at every turn.
#include "console/console.h"

#include "platform/platform.h"

namespace {

constexpr int16_t SPIN_STEPS = 4;

}  // namespace

int16_t xpos;
int16_t ypos;
int16_t nextstep;
const uint16_t bar[4] = {'\\', '|', '/', '-'};

void ShowStatics(int16_t firsttime)
{
  if (firsttime) {
    xpos = (int16_t)plat::wherex();
    ypos = (int16_t)plat::wherey();
    nextstep = 0;
  }
  plat::gotoxy(xpos, ypos);
  plat::printf(" %c", bar[nextstep]);
  nextstep++;
  if (nextstep > SPIN_STEPS - 1) nextstep = 0;
}
