// The port record, the shared driver table and the port-independent operations.
// The owner of comm/ completes the record and the table; the kit uses these calls.
#pragma once
#include <cstdint>

struct ComPort;

extern uint16_t PortResult;

bool PortCarrier(ComPort* p);
bool PortTransmitReady(ComPort* p);
bool PortTransmitterEmpty(ComPort* p);
void PortPutChar(ComPort* p, uint8_t c);
bool PortCharReady(ComPort* p);
void PortGetChar(ComPort* p, uint8_t& c);
void PortFlushInput(ComPort* p);
void PortFlushOutput(ComPort* p);
void PortDrainOutput(ComPort* p, int32_t ticks);
void PortSetDTR(ComPort* p, bool on);
void PortSetRTS(ComPort* p, bool on);
