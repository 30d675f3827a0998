// A 25-row screen on a terminal one row shorter (80x24, the usual default): one row of the
// door's window is left out, chosen so that the status bar and the cursor's row stay in
// view, and a mark on the terminal says which row is hidden.
#pragma once
#include <string>

namespace platform {

struct ShortView {
  int hiddenRow = 0;  // screen row left out (1-based); 0: the screen fits, or cannot be shown
  int markRow = 0;    // screen row that carries the mark, at its right end
  std::string mark;   // "row 25 hidden"
};

// The plan for `screenRows` rows on a terminal of termRows x termCols, with the door's
// window from winTop to winBottom (rows outside it are the status bar; a window of the
// whole screen keeps rows 1 and 2 as a bar's) and the cursor on cursorRow. Only a 25-row screen on
// a terminal of 24 rows and at least 80 columns is shown this way; anything smaller gets hiddenRow
// 0.
ShortView PlanShortView(int screenRows, int termRows, int termCols, int winTop, int winBottom,
                        int cursorRow);

// Terminal row (0-based) of a screen row in the plan; -1 for the hidden one.
int ShortViewLine(const ShortView& view, int screenRow);

}  // namespace platform
