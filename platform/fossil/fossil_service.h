// The resident FOSSIL serial service behind INT 14h: its own input and output buffers
// per port, fed from and drained to the host lines of COM1..COM8 (FOSSIL port N is the
// line of COM N+1). A pure device model: it only talks to the SerialLine objects it is
// given and moves bytes at its own calls and at the machine's service points.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/chips/serial_line.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"

namespace platform {

constexpr uint8_t kFossilVector = 0x14;
constexpr uint16_t kFossilSignature = 0x1954;   // at vector + 6 and in AX after function 04h
constexpr int kFossilPorts = 8;                 // FOSSIL ports 0..7 = COM1..COM8
constexpr size_t kFossilBufferSize = 2048;      // each port's input and output buffer
constexpr uint8_t kFossilRevision = 5;          // interface revision answered in BH
constexpr uint8_t kFossilDriverRevision = 1;    // this driver's own revision (info byte 3)
constexpr uint8_t kFossilMaxFunction = 0x1B;    // highest function answered in BL
constexpr uint16_t kFossilInfoSize = 19;        // bytes of the driver information block

// Offsets in the driver information block of function 1Bh.
namespace FossilInfo {
constexpr int StructSize = 0;   // word
constexpr int SpecVersion = 2;  // byte
constexpr int DriverRev = 3;    // byte
constexpr int IdString = 4;     // far pointer (offset, segment)
constexpr int InSize = 8;       // word
constexpr int InFree = 10;      // word
constexpr int OutSize = 12;     // word
constexpr int OutFree = 14;     // word
constexpr int ScreenWidth = 16; // byte
constexpr int ScreenHeight = 17;// byte
constexpr int BaudCode = 18;    // byte: line parameter byte, baud code in bits 7..5
}  // namespace FossilInfo

// Status bits of AH (line) and AL (modem) as functions 00h, 01h and 03h return them.
constexpr uint8_t kFossilDataReady = 0x01;
constexpr uint8_t kFossilOverrun = 0x02;
constexpr uint8_t kFossilRoom = 0x20;
constexpr uint8_t kFossilOutputEmpty = 0x40;
constexpr uint8_t kFossilTimeout = 0x80;
constexpr uint8_t kFossilAlwaysSet = 0x08;
constexpr uint8_t kFossilDcd = 0x80;

// Flow-control bits of function 0Fh.
constexpr uint8_t kFossilObeyXoff = 0x01;  // stop sending on a received XOFF
constexpr uint8_t kFossilCtsRts = 0x02;    // CTS holds output, RTS drops when input is full
constexpr uint8_t kFossilSendXoff = 0x08;  // send XOFF/XON as the input buffer fills/drains

// Receive flow thresholds (bytes waiting in the input buffer).
constexpr size_t kFossilFlowFull = kFossilBufferSize * 3 / 4;
constexpr size_t kFossilFlowResume = kFossilBufferSize / 4;

// A host buffer reachable at a real-mode far address (segment:offset as 32 bits), so a
// caller can hand the service a buffer in ES:DI. Mapping the same buffer again gives the
// address it already has.
uint32_t MapFarBuffer(void* buffer, size_t size);
void UnmapFarBuffer(void* buffer);
// The host bytes at a far address when `size` bytes from there lie inside one mapped
// buffer; nullptr otherwise.
uint8_t* FarBufferAt(uint32_t farAddress, size_t size);

class FossilService : public HostBridge {
 public:
  FossilService();
  ~FossilService() override;
  FossilService(const FossilService&) = delete;
  FossilService& operator=(const FossilService&) = delete;

  // Connects FOSSIL port `port` (0-based: COM1 is 0) to a host line; nullptr detaches.
  void AttachLine(int port, SerialLine* line);
  SerialLine* Line(int port) const;

  // One INT 14h call. A port without a line (or DX above 7) leaves the registers as
  // they were, so function 04h does not answer for it. The waits block in idle points;
  // a receive that nothing can satisfy (port not initialised, or the line dropped with
  // nothing left) returns AX = 87FFh, and a transmit into a full buffer on a line
  // without carrier drops the byte, instead of waiting for ever.
  void Call(Regs& r);
  // Moves bytes between every active port's buffers and its line.
  void Pump();
  // Called with the port number when function 04h initialises one of ports 0..7, before
  // its line is looked at (a line that waits for its caller is opened there).
  void (*initialiseHook)(int port) = nullptr;
  // Output still held in a port's buffer (not yet taken by the line).
  size_t OutputPending(int port) const;
  size_t InputPending(int port) const;
  // Initialised and not deinitialised: the service owns the port's line input then.
  bool Active(int port) const;
  // Some active port holds input the door has not taken.
  bool InputWaiting() const;
  // Pumps and waits in idle points while output leaves for lines with carrier (one
  // port, or every port for -1); gives up after about a second without progress.
  void DrainOutput(int port);

  // The machine services the service at every poll round (it has no descriptor).
  int PollFd() const override { return -1; }
  short PollEvents() const override { return 0; }
  void Service() override { Pump(); }
  void Flush() override { Pump(); }
  // Output (or a flow-control byte) waits that a line takes now.
  bool Busy() const override;

 private:
  // Counts the calls that changed a line (bytes moved, modem lines, settings).
  uint64_t lineChanges_ = 0;
  // Of those, the ones that only handed output to the line (SendOutput's data).
  uint64_t dataSends_ = 0;
  // Set by PumpPort: the call brought its port up to date with the line.
  bool pumped_ = false;
  // A byte ring of the buffer size.
  struct Ring {
    std::array<uint8_t, kFossilBufferSize> bytes{};
    size_t head = 0;   // next write
    size_t count = 0;
    size_t Free() const { return bytes.size() - count; }
    void Push(uint8_t b);
    uint8_t Pop();
    uint8_t Front() const { return bytes[(head + bytes.size() - count) % bytes.size()]; }
    void Clear() { head = count = 0; }
  };
  struct Port {
    SerialLine* line = nullptr;
    bool active = false;       // initialised by function 04h, not yet deinitialised
    bool dtr = false;
    bool rtsDropped = false;   // RTS lowered by receive flow control
    bool overrun = false;      // input lost since the last status report
    bool xoffReceived = false; // the remote side asked us to stop sending
    bool xoffSent = false;     // we asked the remote side to stop
    int controlDue = -1;       // XON or XOFF still to go out ahead of the data
    uint8_t flow = 0;          // function 0Fh bits
    uint8_t lineParams = 0;    // last parameter byte (function 00h or from the line)
    Ring in, out;
    // hostLineEpoch at which the port was last known up to date with its line (a pump,
    // and since then nothing but our own output handed over): a status call then has
    // nothing to pump. kStale: not known.
    uint64_t currentAt = kStale;
  };
  static constexpr uint64_t kStale = UINT64_MAX;
  // The status call's pump is needed: the line may have changed since the port was
  // brought up to date, or output or a flow byte waits for it.
  static bool NeedsPump(const Port& p) {
    return p.currentAt != hostLineEpoch || p.out.count != 0 || p.controlDue >= 0;
  }

  Port* PortFor(const Regs& r);
  void CallFunction(Regs& r);
  void PumpPort(Port& p);
  void TakeInput(Port& p);
  void SendOutput(Port& p);
  // Flow control holds the port's output (an XOFF from the remote, CTS low).
  bool FlowHolds(const Port& p) const;
  void SendQueued(Port& p);
  void UpdateReceiveFlow(Port& p);
  uint16_t Status(Port& p);
  void Initialise(Regs& r);
  void SetLineParams(Port& p, Regs& r);
  void TransmitWait(Port& p, Regs& r);
  void ReceiveWait(Port& p, Regs& r);
  void SetFlow(Port& p, uint8_t bits);
  void DriverInfo(Port& p, Regs& r);

  std::array<Port, kFossilPorts> ports_{};
  std::string id_;
  uint32_t idFar_ = 0;
};

// The resident service of this machine (one per process).
FossilService& fossilService();
// Connects FOSSIL port `port` (0-based, COM1 = 0) to the line opened for ZEPHYR_COM<port+1>.
void FossilAttachLine(int port, SerialLine* line);
// Reads ZEPHYR_FOSSIL ("on" by default, "off"): when on, installs the service at INT 14h
// with its signature word at the entry point + 6 and services it at the machine's poll
// rounds; its output is flushed at program end (registered at the first initialise,
// so it goes before the lines' own final flush). False (with a message in `error`) on a
// value that is neither; nothing is installed then.
bool StartFossilService(std::string* error = nullptr);
// The same decision on a given setting value (tests; "" means the default).
bool StartFossilServiceWith(const std::string& setting, std::string* error = nullptr);
// The same for a setting already read: installs the service when `on`.
void StartFossilServiceOn(bool on);
// The service has been installed at INT 14h.
bool FossilServiceStarted();
// Reads a ZEPHYR_FOSSIL value ("" = on); false with a message naming the setting.
bool ParseFossilSetting(const std::string& setting, bool& on, std::string* error = nullptr);
// Moves what the service still holds out to the lines, waiting in idle points while a
// line with carrier keeps taking bytes (at most about a second without progress).
void FossilDrainAtExit();

}  // namespace platform
