// The FOSSIL driver binding.
#include "comm/fossil.h"

// The FOSSIL driver is not built in yet: the table keeps the procedures it has, so an
// open through it reports 8905 (no driver bound).
void PortUseFossil() {}
