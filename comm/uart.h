// The UART driver's binding of the shared driver table.
#pragma once

// Binds the UART driver's procedures into PortDriver.
void PortUseUart();
