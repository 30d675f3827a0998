// The one-liner wall door: a caller reads the last lines others left, writes one of their
// own and leaves.
#pragma once

[[noreturn]] void OneLinersMain();
