// The local screen as text for tests: every row of the console, one line each.
#pragma once
#include <string>

#include "platform/machine/machine.h"

namespace testsupport {

inline std::string ScreenText() {
  const platform::Console& con = platform::machine().console;
  std::string text;
  for (int row = 1; row <= con.Rows(); ++row) text += con.RowText(row) + "\n";
  return text;
}

}  // namespace testsupport
