// The sysop's 25/43/50-line switch (Shift-End).
#pragma once

// True while the console is in the 43/50-line mode that ToggleScreenLines set.
extern bool TallScreen;

// On an EGA or better adapter, switches between 25 lines and 43 (EGA) or 50 (VGA); on a
// CGA or monochrome adapter sets the normal mode again. The screen is cleared, the
// window re-established below the bar when it is shown, and the bar's page redrawn.
void ToggleScreenLines();
