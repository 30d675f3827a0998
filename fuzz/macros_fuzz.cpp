// Fuzzes the macro expansion: arbitrary text and caller and BBS fields from the input,
// including values that name macros, so the expansion must always end within bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/check.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/output/macros.h"
#include "platform/bios/clock.h"
#include "platform/machine/machine.h"

namespace {

void Start() {
  platform::ResetMachine();
  platform::machine().SetClock(
      std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7)));
  ResetDoorState();
  DoorState.CarrierCheck = false;
  DoorState.BbsDir = "/nonexistent-zephyr-fuzz/";  // no BBS.DAT or CONFER.CFG
  AnsiPowerOn();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t len) {
  static const bool started = (Start(), true);
  (void)started;
  if (len < 2) return 0;
  DoorState.LocalMode = (in[0] & 1) != 0;
  std::string rest(reinterpret_cast<const char*>(in + 1), len - 1);
  // NUL-separated values for some text fields, then the text to expand.
  const rec::Field fields[] = {DoorInfoField::UserName, DoorInfoField::UserLocation,
                               DoorInfoField::PhoneNumber};
  for (const rec::Field& f : fields) {
    const size_t end = rest.find('\0');
    if (end == std::string::npos) break;
    SetDoorInfoString(f, rest.substr(0, end));
    rest.erase(0, end + 1);
  }
  // Raw record bytes: length bytes larger than their fields' room, names in BbsConfig.
  if ((in[0] & 0x80) != 0 && rest.size() > 64) {
    std::copy_n(rest.begin(), 64, DoorInfo.begin());           // UserName, UserLocation
    std::copy_n(rest.begin(), 64, BbsConfig.begin() + 501);    // BoardName, SysopName
    std::copy_n(rest.begin(), 64, BbsConfig.begin() + 1232);   // computer type names
    std::copy_n(rest.begin(), 64, BbsConfig.end() - 64);       // the end of the record
    BbsConfig[5271] = static_cast<uint8_t>(rest[0]);          // BbsLocation's length
    rest.erase(0, 64);
  }
  SetDoorInfoNumber(DoorInfoField::RatioType, in[0] >> 1);
  SetDoorInfoNumber(DoorInfoField::ComputerType, in[0]);
  SetDoorInfoNumber(DoorInfoField::Conference, in[0]);
  Str255 text = rest.substr(0, 255);
  ExpandMacros(text);
  fuzzing::Check(text.size() <= 255);
  DoorInfo.fill(0);
  BbsConfig.fill(0);
  return 0;
}
