#include "kit/output/macros.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "kit/core/door_state.h"
#include "kit/core/host_records.h"
#include "kit/core/record_tables.h"
#include "kit/core/records.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/record_file.h"
#include "platform/machine/machine.h"

namespace {

namespace di = DoorInfoField;
namespace bc = BbsConfigField;
namespace dos = platform::dos;

constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
// The blank entry 0 lets the clock's month numbers 1 to 12 index the table directly.
constexpr std::array<const char*, 13> kMonthNames = {"",      "January", "February",  "March",
                                                     "April", "May",     "June",      "July",
                                                     "August", "September", "October", "November",
                                                     "December"};

// Each pass of the expansion handles one macro. A 255-character text holds at most 51
// macros of its own (the shortest, "@UPS@", has five characters); values that name other
// macros add passes. Values that name themselves or each other (a caller who calls
// himself "@USERNAME@") bring the text back to a state it has had, and the expansion ends
// there with that text. This bound ends anything else.
constexpr int kMaxExpansions = 256;
// Counts the closing "@", so a table name longer than this could never match.
constexpr int kMaxNameLength = 21;

// Pads 0 to 9 only: 7 gives "07", while 12 and negative numbers stay as they are.
Str255 TwoDigit(int n) {
  Str255 s = std::to_string(n);
  if (n >= 0 && n < 10) s.insert(s.begin(), '0');
  return s;
}

Str255 Number(const rec::Field& f) { return std::to_string(DoorInfoNumber(f)); }

// Record 0 of BBS.DAT, read now; false when the file cannot be opened. A file shorter
// than one record is a read past its end: run-time error 100.
bool ReadBbsCounters(std::array<uint8_t, kBbsDatRecordSize>& rec0) {
  // Must come before the open: it sets the global dos::FileMode to read-write with other writers
  // denied, and that mode stays set after this function returns.
  SetShareMode(true, false);
  dos::RecordFile f;
  if (OpenRecordFile(f, DoorState.BbsDir + "BBS.DAT", kBbsDatRecordSize) != dos::kOk) return false;
  const int err = dos::RecordRead(f, 0, rec0.data());
  // Closed before the result is checked, so the handle is released on the error path too. Any
  // failed read, not just a short file, raises error 100.
  dos::RecordClose(f);
  if (err != dos::kOk) dos::RunError(100);
  return true;
}

// Opens and reads the file again for each macro, so the number is current; when the file cannot be
// opened the macro expands to nothing.
Str255 BbsCounter(const rec::Field& f) {
  std::array<uint8_t, kBbsDatRecordSize> rec0{};
  if (!ReadBbsCounters(rec0)) return {};
  return std::to_string(rec::GetSigned(rec0.data(), f));
}

Str255 RatioTypeText() {
  switch (DoorInfoNumber(di::RatioType)) {
    case 0: return "files+bytes";
    case 1: return "files only";
    case 2: return "bytes only";
    case 3: return "disabled";
    default: return "unknown";
  }
}

enum class Action { None, ClearScreen };

struct Macro {
  // Keeping the closing "@" in the name makes the match exact: "RATIO@" cannot be taken for the
  // start of "RATIOTYPE@".
  const char* name;  // after the first "@", with the closing "@", in capitals
  Str255 (*value)();
  Action action = Action::None;
};

const Macro kMacros[] = {
    {"USERNAME@", [] { return DoorInfoString(di::UserName); }},
    {"LOCATION@", [] { return DoorInfoString(di::UserLocation); }},
    {"BOARDNAME@", [] { return BbsConfigString(bc::BoardName); }},
    {"SYSOP@", [] { return BbsConfigString(bc::SysopName); }},
    {"BBSLOCATION@", [] { return BbsConfigString(bc::BbsLocation); }},
    {"KITVERSION@", [] { return Str255("2.67"); }},
    {"SECLEVELS@", [] { return Number(di::SecurityLevel); }},
    {"PHONENR@", [] { return DoorInfoString(di::PhoneNumber); }},
    {"LASTTIME@", [] { return DoorInfoString(di::LastCallTime); }},
    {"LASTDATE@", [] { return DoorInfoString(di::LastCallDate); }},
    {"LASTCONF@", [] { return Number(di::LastConference); }},
    {"MPOSTED@", [] { return Number(di::MsgsPosted); }},
    {"MRECIVED@", [] { return Number(di::MsgsReceived); }},
    {"UPS@", [] { return Number(di::UploadCount); }},
    {"DOWNS@", [] { return Number(di::DownloadCount); }},
    {"RATIO@", [] { return Number(di::Ratio); }},
    {"RATIOTYPE@", RatioTypeText},
    {"COMPUTERTYPE@", [] { return Str255(ComputerTypeName(DoorInfoNumber(di::ComputerType))); }},
    {"TIMEDAY@", [] { return Number(di::TimePerDay); }},
    {"TOPUPCPS@", [] { return Number(di::TopUploadCps); }},
    {"TOPDOWNCPS@", [] { return Number(di::TopDownloadCps); }},
    {"DOWNBDAY@", [] { return Number(di::DailyDownloadBytes); }},
    {"UPK@", [] { return Number(di::UploadBytes); }},
    {"DOWNK@", [] { return Number(di::DownloadBytes); }},
    {"CONFNAME@",
     [] {
       // The conference has to be loaded first, because ConferenceName takes no number. Expanding
       // this macro therefore changes which conference is loaded.
       LoadConference(static_cast<uint8_t>(DoorInfoNumber(di::Conference)));
       return Str255(ConferenceName());
     }},
    {"CALLS@", [] { return Number(di::TotalCalls); }},
    {"TIMELEFT@", [] { return Number(di::MinutesLeft); }},
    {"DATE@", [] { return DateString('M'); }},
    {"TIME@", [] { return TimeString(); }},
    {"NODENR@", [] { return Number(di::NodeNumber); }},
    {"TOTALSCALLS@", [] { return BbsCounter(BbsDatField::TotalCallsAll); }},
    {"TODAYCALLS@", [] { return BbsCounter(BbsDatField::CallsToday); }},
    {"BAUD@", [] { return DoorState.LocalMode ? Str255("Local") : Number(di::BaudRate); }},
    {"MOREOFF@", [] { return Str255(); }},
    {"MOREON@", [] { return Str255(); }},
    {"CLS@", [] { return Str255(); }, Action::ClearScreen},
};

const Macro* FindMacro(const Str255& name) {
  for (const Macro& m : kMacros)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace

// The hour is not padded, so five past nine reads "9:05:00".
Str255 TimeString() {
  const platform::DosDateTime t = platform::machine().Now();
  return std::to_string(t.hour) + ":" + TwoDigit(t.minute) + ":" + TwoDigit(t.second);
}

Str255 DateString(char style) {
  const platform::DosDateTime t = platform::machine().Now();
  const char* day = kDayNames[static_cast<size_t>(t.dayOfWeek) % kDayNames.size()];
  Str255 year = std::to_string(t.year);
  // Keeps the year four digits wide: 85 becomes "0085".
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  if (style == 'L' || style == 'l') {
    // A month outside 1 to 12 gives an empty name instead of an index past the table.
    const char* month = t.month >= 1 && t.month <= 12 ? kMonthNames[t.month] : "";
    return Str255(day) + " " + month + " " + std::to_string(t.day) + ", " + year;
  }
  if (style == 'M' || style == 'm')
    return Str255(day, 3) + " " + year + "-" + TwoDigit(t.month) + "-" + TwoDigit(t.day);
  return {};
}

// An "@" that starts no known macro ends the whole expansion: in "joe@home @TIME@" the collected
// name is "HOME @", nothing matches, and "@TIME@" stays as written.
void ExpandMacros(Str255& text) {
  // Handled outside the table and before the loop: just the first occurrence is replaced, and only
  // in capitals.
  const size_t clreol = text.find("@CLREOL@");
  if (clreol != Str255::npos) text.replace(clreol, 8, "\x1b[0K");

  std::unordered_set<Str255> seen;
  for (int pass = 0; pass < kMaxExpansions; ++pass) {
    const size_t p = text.find('@');
    if (p == Str255::npos) return;
    if (!seen.insert(text).second) return;  // a cycle of values naming macros
    Str255 name;
    for (size_t i = p + 1; i < text.size() && name.size() < kMaxNameLength; ++i) {
      const char c = text[i];
      name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      if (c == '@') break;
    }
    const Macro* macro = FindMacro(name);
    if (macro == nullptr) return;
    Str255 value = macro->value();
    Str255 next = text.substr(0, p);
    next += value;
    // Resumes after the closing "@": in "Hi @UPS@!" p is 3 and the name has 4 characters, so
    // copying goes on at index 8, the "!".
    next.append(text, p + 1 + name.size(), Str255::npos);
    Cut255(next);
    text = std::move(next);
    // The screen clears during expansion, before the caller gets the text back, so words ahead of
    // "@CLS@" in the same string are not yet written when it happens.
    if (macro->action == Action::ClearScreen) ClearScreen();
  }
}
