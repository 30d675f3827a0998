// Kit text: a string of at most 255 CP437 characters; longer results are cut.
#pragma once
#include <string>

using Str255 = std::string;

inline void Cut255(Str255& s) {
  if (s.size() > 255) s.resize(255);
}
