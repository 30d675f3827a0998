// The FOSSIL driver's binding of the shared driver table.
#pragma once

// Binds the FOSSIL driver's procedures into PortDriver.
void PortUseFossil();
