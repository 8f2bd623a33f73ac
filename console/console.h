// Console feedback: the two-character progress spinner that turns in place
// directly after a progress label, and its cursor anchor.
//
// A caller prints its label, anchors the spinner with ShowStatics(1), lets it
// turn with ShowStatics(0), and closes the step itself with
// gotoxy(xpos, ypos) followed by " ok." over the spinner's two cells.
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

#include <cstdint>

// The spinner anchor: 1-based column and row as wherex/wherey report them.
// Only ShowStatics sets them; callers read them to close the step.
extern int16_t xpos;
extern int16_t ypos;
// Index (0-3) into bar of the character the next call draws.
extern int16_t nextstep;
// The spinner characters in drawing order: backslash, bar, slash, hyphen.
extern const uint16_t bar[4];

// Draws a space and the next spinner character at the anchor.  A nonzero
// firsttime first takes the current cursor position as the new anchor and
// restarts the cycle at the backslash.
void ShowStatics(int16_t firsttime);

#endif
