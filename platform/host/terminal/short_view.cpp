// Which row a 24-row view of the 25-row screen leaves out, and where it says so.
#include "platform/host/terminal/short_view.h"

namespace platform {

ShortView PlanShortView(int screenRows, int termRows, int termCols, int winTop, int winBottom,
                        int cursorRow) {
  ShortView view;
  if (screenRows != 25 || termRows != 24 || termCols < 80) return view;
  if (winTop < 1 || winBottom > screenRows || winTop >= winBottom) {
    winTop = 1;
    winBottom = screenRows;
  }
  // A window of the whole screen may still have the status bar on its top two rows (the
  // bar removed with F10, or a console client, whose model knows no window): those rows
  // are kept as a bar's would be.
  const bool wholeScreen = winTop == 1 && winBottom == screenRows;
  const int top = wholeScreen ? 3 : winTop;
  // The window's bottom row goes, unless the cursor is there: then its top row.
  view.hiddenRow = cursorRow == winBottom ? top : winBottom;
  view.mark = "row " + std::to_string(view.hiddenRow) + " hidden";
  // The mark sits on the bar's row next to the window: the second row for a bar on top
  // (or a whole-screen window), the row below the window for a bar at the bottom.
  view.markRow = winTop > 1 || wholeScreen ? top - 1 : winBottom + 1;
  return view;
}

int ShortViewLine(const ShortView& view, int screenRow) {
  if (view.hiddenRow == 0) return screenRow - 1;
  if (screenRow == view.hiddenRow) return -1;
  return screenRow < view.hiddenRow ? screenRow - 1 : screenRow - 2;
}

}  // namespace platform
