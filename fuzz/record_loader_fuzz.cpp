// Fuzzes the host BBS record loaders and the write-back on real files of any length and
// content: a record counts as loaded only when the file holds it whole, the loaded bytes
// are the file's, strings never read past their room, and the write-back changes nothing
// but the first record's MinutesLeft. BBS.DAT and CONFER.CFG come from the input too.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "kit/console/ansi_emulator.h"
#include "kit/console/status_bar.h"
#include "kit/core/door_state.h"
#include "kit/core/host_records.h"
#include "kit/core/record_tables.h"
#include "kit/core/records.h"
#include "kit/output/macros.h"
#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string gDir;
platform::ManualClock* gClock = nullptr;

void Start() {
  char tmpl[] = "/tmp/zephyr-record-fuzz-XXXXXX";
  fuzzing::Check(mkdtemp(tmpl) != nullptr);
  gDir = tmpl;
  platform::ResetMachine();
  auto clock = std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7));
  gClock = clock.get();
  platform::machine().SetClock(std::move(clock));
  platform::machine().idleHook = [] {};
  platform::dos::haltHook = [](int code) { throw code; };
}

void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(gDir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(gDir + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The input's bytes, repeated or cut to `size`.
Bytes Sized(const uint8_t* data, size_t len, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = len == 0 ? 0 : data[i % len];
  return b;
}

// The file after a write-back of `record` (MinutesLeft set to `minutes`) over `before`.
Bytes AfterWriteBack(const Bytes& before, const uint8_t* record, size_t size, bool minutes, int16_t value) {
  Bytes after = before;
  std::copy(record, record + size, after.begin());
  if (minutes) {
    after[1317] = static_cast<uint8_t>(value);
    after[1318] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  }
  return after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t len) {
  static const bool started = (Start(), true);
  (void)started;
  if (len < 4) return 0;
  const uint8_t flags = in[0];
  const uint8_t conference = in[1];
  const size_t datSize = in[2];  // BBS.DAT: up to 255 bytes, short ones included
  const uint8_t* data = in + 3;
  const size_t n = len - 3;

  ResetDoorState();
  DoorInfo.fill(0);
  BbsConfig.fill(0);
  ConferenceRecord.fill(0);
  AnsiPowerOn();
  DoorState.BbsDir = gDir + "/";
  DoorState.CarrierCheck = false;

  // The door-info file as given, or grown to a whole record and a bit.
  const Bytes info = (flags & 1) ? Sized(data, n, 1704 + (flags >> 4)) : Bytes(data, data + n);
  const Bytes config = (flags & 2) ? Sized(data, n, 15211 + (flags >> 4)) : Bytes(data, data + n);
  const Bytes confer = Sized(data, n, (flags & 4) ? 718 * (1 + conference % 4) + (flags >> 4) : n);
  WriteFile("HRBDOOR.DA0", info);
  WriteFile("HARBOR.CF0", config);
  WriteFile("CONFER.CFG", confer);
  WriteFile("BBS.DAT", Sized(data, n, datSize));

  LoadDoorInfo();
  LoadBbsConfig();
  fuzzing::Check(DoorState.DoorInfoLoaded == (info.size() >= 1704));
  fuzzing::Check(DoorState.BbsConfigLoaded == (config.size() >= 15211));
  fuzzing::Check(std::equal(DoorInfo.begin(), DoorInfo.end(), DoorState.DoorInfoLoaded ? info.begin() : Bytes(1704).begin()));
  fuzzing::Check(std::equal(BbsConfig.begin(), BbsConfig.end(),
                   DoorState.BbsConfigLoaded ? config.begin() : Bytes(15211).begin()));

  // Every named string stays inside its room.
  for (auto kind : {HostFileKind::DoorInfo, HostFileKind::BbsConfig}) {
    const HostFileLayout& layout = LayoutOf(kind);
    const uint8_t* image = kind == HostFileKind::DoorInfo ? DoorInfo.data() : BbsConfig.data();
    for (const rec::Field& f : layout.fields)
      if (f.type == rec::FieldType::String) fuzzing::Check(rec::GetString(image, f).size() <= f.size - 1u);
  }

  LoadConference(conference);
  const size_t record = conference > 1 ? conference - 1u : 0u;
  if (conference <= 200 && confer.size() >= (record + 1) * 718)
    fuzzing::Check(std::equal(ConferenceRecord.begin(), ConferenceRecord.end(), confer.begin() + static_cast<long>(record * 718)));
  else
    fuzzing::Check(std::all_of(ConferenceRecord.begin(), ConferenceRecord.end(), [](uint8_t b) { return b == 0; }));

  // The fields reach the status bar and the macros without harm.
  Str255 line1, line2;
  for (uint8_t page = 1; page <= 4; ++page) {
    BarPageLines(page, line1, line2);
    fuzzing::Check(line1.size() <= 255 && line2.size() <= 255);
  }
  // BBS.DAT alone: only a file shorter than one record is a run-time error, number 100.
  Str255 counters = "@TOTALSCALLS@";
  try {
    ExpandMacros(counters);
    fuzzing::Check(datSize >= 139);
  } catch (int) {
    fuzzing::Check(datSize < 139 && platform::dos::ErrorNumber == 100);
  }
  platform::dos::ErrorPending = false;
  platform::dos::ErrorNumber = 0;
  Str255 text = (flags & 8) ? "@USERNAME@@LOCATION@@SYSOP@@BBSLOCATION@@COMPUTERTYPE@@RATIOTYPE@@CONFNAME@"
                            : "@BOARDNAME@ @PHONENR@ @LASTDATE@ @TIMELEFT@ @DOWNK@ @BAUD@ @CALLS@";
  ExpandMacros(text);
  fuzzing::Check(text.size() <= 255);

  // Twenty minutes later the write-back changes only the first record's MinutesLeft.
  gClock->AdvanceMs(20 * 60000LL);
  const int16_t minutes = static_cast<int16_t>(DoorState.TimeLimitMinutes - 20);
  SaveHostRecords();
  gClock->AdvanceMs(-20 * 60000LL);
  fuzzing::Check(ReadFile("HRBDOOR.DA0") ==
        (DoorState.DoorInfoLoaded ? AfterWriteBack(info, DoorInfo.data(), 1704, true, minutes) : info));
  fuzzing::Check(ReadFile("HARBOR.CF0") ==
        (DoorState.BbsConfigLoaded ? AfterWriteBack(config, BbsConfig.data(), 15211, false, 0) : config));
  if (DoorState.DoorInfoLoaded) {
    Bytes unchanged = info;
    unchanged.resize(1704);
    fuzzing::Check(std::equal(DoorInfo.begin(), DoorInfo.begin() + 1317, unchanged.begin()));
    fuzzing::Check(std::equal(DoorInfo.begin() + 1319, DoorInfo.end(), unchanged.begin() + 1319));
  }
  return 0;
}
