/*
 * Checks how a 25-row screen is shown on a 24-row terminal by hiding one row and marking another.
 * PlanShortView chooses both rows from the sizes, the window and the cursor; ShortViewLine then
 * maps screen rows through that plan.
 */
#include "platform/host/terminal/short_view.h"

#include <gtest/gtest.h>

namespace {

using platform::PlanShortView;
using platform::ShortViewLine;

TEST(ShortView, KeepsTheBarAndTheCursorsRow) {
  // Screen rows count from 1, so hidden 0 means that no row is dropped, and markRow is then not
  // compared.
  struct Case {
    const char* what;
    int rows, termRows, termCols, winTop, winBottom, cursor;
    int hidden, markRow;
  };
  const Case cases[] = {
      {"fits: nothing hidden", 25, 25, 80, 3, 25, 10, 0, 0},
      {"bar on top, cursor in the menu: the bottom row goes", 25, 24, 80, 3, 25, 23, 25, 2},
      {"cursor on the bottom row: the window's top row goes", 25, 24, 80, 3, 25, 25, 3, 2},
      {"wider terminal alike", 25, 24, 132, 3, 25, 5, 25, 2},
      {"whole-screen window (F10, a console client): rows 1-2 kept", 25, 24, 80, 1, 25, 10, 25, 2},
      {"whole-screen window, cursor at the bottom: row 3 goes", 25, 24, 80, 1, 25, 25, 3, 2},
      {"bar at the bottom", 25, 24, 80, 1, 23, 5, 23, 24},
      {"too narrow", 25, 24, 79, 3, 25, 5, 0, 0},
      {"two rows short", 25, 23, 80, 3, 25, 5, 0, 0},
      {"50-line mode is not squeezed", 50, 49, 80, 3, 50, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = PlanShortView(c.rows, c.termRows, c.termCols, c.winTop, c.winBottom, c.cursor);
    EXPECT_EQ(v.hiddenRow, c.hidden);
    if (c.hidden == 0) continue;
    EXPECT_EQ(v.markRow, c.markRow);
    EXPECT_EQ(v.mark, "row " + std::to_string(c.hidden) + " hidden");
    EXPECT_NE(v.markRow, v.hiddenRow);
    EXPECT_GE(ShortViewLine(v, c.cursor), 0) << "the cursor's row is in view";
    // Every other row lands on its own terminal row, in order, within 24.
    int next = 0;
    for (int r = 1; r <= c.rows; ++r) {
      if (r == v.hiddenRow) {
        EXPECT_EQ(ShortViewLine(v, r), -1);
        continue;
      }
      // Terminal lines count from 0: with row 3 hidden, rows 1 and 2 land on 0 and 1, and row 4 on
      // 2.
      EXPECT_EQ(ShortViewLine(v, r), next++);
    }
    EXPECT_EQ(next, 24);
  }
}

}  // namespace
