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
  // The window's bottom row goes, unless the cursor is there: then its top row.
  view.hiddenRow = cursorRow == winBottom ? winTop : winBottom;
  view.mark = "row " + std::to_string(view.hiddenRow) + " hidden";
  // The mark sits on a row of the status bar when there is one (the bar's row next to the
  // window), else on the window's row next to the hidden one.
  if (winTop > 1)
    view.markRow = winTop - 1;
  else if (winBottom < screenRows)
    view.markRow = winBottom + 1;
  else
    view.markRow = view.hiddenRow == winBottom ? winBottom - 1 : winTop + 1;
  return view;
}

int ShortViewLine(const ShortView& view, int screenRow) {
  if (view.hiddenRow == 0) return screenRow - 1;
  if (screenRow == view.hiddenRow) return -1;
  return screenRow < view.hiddenRow ? screenRow - 1 : screenRow - 2;
}

}  // namespace platform
