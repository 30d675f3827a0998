// Macro codes ("@USERNAME@" ...) and the clock formatters.
#pragma once
#include "base/str255.h"

void ExpandMacros(Str255& text);
Str255 TimeString();
Str255 DateString(char style);  // 'M' or 'L', either case
