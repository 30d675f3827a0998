/*
 * Builds constant tables that describe each host file kind by record size and named fields, and
 * finds the right table for a kind, a typed name, a path or a byte count. The field arrays are put
 * together first, and kLayouts then refers to them through spans. All lookups hand out references
 * or pointers into kLayouts, so callers own nothing and must not free the result. No file is
 * opened here: the guesses rest on the name or size alone.
 */
#include "kit/core/record_tables.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/machine/ascii.h"

namespace {

using rec::Field;
using rec::FieldType;

// ComputerTypeNames is an array of string[15]; each entry gets its own indexed name.
constexpr int kComputerTypeCount = BbsConfigField::ComputerTypeNamesBytes / 16;

// A Field keeps only a pointer to its name, so the indexed names are string literals, which live
// as long as the program. The count is 566 / 16 = 35; were it to grow past the literals listed,
// reading beyond them would stop the build.
constexpr std::array<const char*, kComputerTypeCount> kComputerTypeNames = [] {
  std::array<const char*, kComputerTypeCount> n{};
  constexpr const char* names[] = {
      "ComputerTypeNames[0]",  "ComputerTypeNames[1]",  "ComputerTypeNames[2]",
      "ComputerTypeNames[3]",  "ComputerTypeNames[4]",  "ComputerTypeNames[5]",
      "ComputerTypeNames[6]",  "ComputerTypeNames[7]",  "ComputerTypeNames[8]",
      "ComputerTypeNames[9]",  "ComputerTypeNames[10]", "ComputerTypeNames[11]",
      "ComputerTypeNames[12]", "ComputerTypeNames[13]", "ComputerTypeNames[14]",
      "ComputerTypeNames[15]", "ComputerTypeNames[16]", "ComputerTypeNames[17]",
      "ComputerTypeNames[18]", "ComputerTypeNames[19]", "ComputerTypeNames[20]",
      "ComputerTypeNames[21]", "ComputerTypeNames[22]", "ComputerTypeNames[23]",
      "ComputerTypeNames[24]", "ComputerTypeNames[25]", "ComputerTypeNames[26]",
      "ComputerTypeNames[27]", "ComputerTypeNames[28]", "ComputerTypeNames[29]",
      "ComputerTypeNames[30]", "ComputerTypeNames[31]", "ComputerTypeNames[32]",
      "ComputerTypeNames[33]", "ComputerTypeNames[34]"};
  for (int i = 0; i < kComputerTypeCount; ++i) n[i] = names[i];
  return n;
}();

namespace di = DoorInfoField;
// Kept in ascending offset order. Bytes of the record that no entry covers have no name here.
constexpr Field kDoorInfoFields[] = {
    di::UserName,       di::UserLocation,      di::PhoneNumber,        di::LastCallTime,
    di::LastCallDate,   di::FirstCallDate,     di::BirthDate,          di::MsgsPosted,
    di::MsgsReceived,   di::SecurityLevel,     di::LastConference,     di::TotalCalls,
    di::UploadCount,    di::DownloadCount,     di::Ratio,              di::RatioType,
    di::ScreenLength,   di::ComputerType,      di::TimePerDay,         di::DailyDownloadBytes,
    di::UploadBytes,    di::DownloadBytes,     di::KillUser,           di::VipUser,
    di::Comment,        di::UploadBytesWeek,   di::DownloadBytesWeek,  di::TopUploadCps,
    di::TopDownloadCps, di::ByteCredits,       di::FileCredits,        di::UploadBytesMonth,
    di::DownloadBytesMonth, di::ChatRequest,   di::ComPortNumber,      di::BaudRate,
    di::LockedRate,     di::Conference,        di::NodeNumber,         di::MinutesLeft,
    di::AnsiGraphics,   di::LocalLogon,        di::CommDriver,
};

namespace bc = BbsConfigField;
// The array size is 2 + 35 + 10 = 47 and must match the entries added below. Too many would fail
// to compile, while too few would leave blank fields with a null name at the end.
constexpr auto kBbsConfigFields = [] {
  std::array<Field, 2 + kComputerTypeCount + 10> f{};
  size_t i = 0;
  f[i++] = bc::BoardName;
  f[i++] = bc::SysopName;
  for (int k = 0; k < kComputerTypeCount; ++k) {
    // Entry 34 starts at 1232 + 16 * 34 = 1776 and ends before 1792, so six bytes stay unnamed
    // ahead of TextFilesDir at 1798.
    f[i++] = Field{kComputerTypeNames[k],
                   static_cast<uint16_t>(bc::ComputerTypeNamesOffset + 16 * k), 16,
                   FieldType::String};
  }
  for (const Field& x : {bc::TextFilesDir, bc::ColourStrings1, bc::ColourStrings2,
                         bc::ColourStrings3, bc::ColourStrings4, bc::ChatSysopColour,
                         bc::ChatUserColour, bc::PortIrq, bc::PortBase, bc::BbsLocation}) {
    f[i++] = x;
  }
  return f;
}();

constexpr Field kConferenceFields[] = {ConferenceField::ConferenceName};
constexpr Field kBbsDatFields[] = {BbsDatField::TotalCallsAll, BbsDatField::CallsToday};

// The rows must stay in the order of the HostFileKind enumerators, because LayoutOf uses the
// enumerator's value as the index.
const HostFileLayout kLayouts[] = {
    {HostFileKind::DoorInfo, "doorinfo", kDoorInfoSize, false, kDoorInfoFields},
    {HostFileKind::BbsConfig, "bbsconfig", kBbsConfigSize, false, kBbsConfigFields},
    {HostFileKind::Conference, "conference", kConferenceSize, true, kConferenceFields},
    {HostFileKind::BbsDat, "bbsdat", kBbsDatRecordSize, false, kBbsDatFields},
};

}  // namespace

const HostFileLayout& LayoutOf(HostFileKind kind) {
  return kLayouts[static_cast<int>(kind)];
}

const HostFileLayout* LayoutByName(std::string_view name) {
  for (const auto& l : kLayouts) {
    if (platform::SameIgnoringCase(name, l.name)) return &l;
  }
  return nullptr;
}

const HostFileLayout* LayoutForFileName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string base =
      platform::AsciiUpperString(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Matches the stem plus exactly one digit: HRBDOOR.DA1 fits, HRBDOOR.DA and HRBDOOR.DAX do not.
  // The base name is already in upper case, so the case of the path doesn't matter.
  auto numbered = [&](std::string_view stem) {
    return base.size() == stem.size() + 1 && base.compare(0, stem.size(), stem) == 0 &&
           std::isdigit(static_cast<unsigned char>(base.back()));
  };
  if (numbered("HRBDOOR.DA")) return &LayoutOf(HostFileKind::DoorInfo);
  if (numbered("HARBOR.CF")) return &LayoutOf(HostFileKind::BbsConfig);
  if (base == "CONFER.CFG") return &LayoutOf(HostFileKind::Conference);
  if (base == "BBS.DAT") return &LayoutOf(HostFileKind::BbsDat);
  return nullptr;
}

const HostFileLayout* LayoutForFileSize(size_t bytes) {
  if (bytes == kDoorInfoSize) return &LayoutOf(HostFileKind::DoorInfo);
  if (bytes == kBbsConfigSize) return &LayoutOf(HostFileKind::BbsConfig);
  const bool conference = bytes != 0 && bytes % kConferenceSize == 0;
  const bool bbsDat = bytes != 0 && bytes % kBbsDatRecordSize == 0;
  // Equal flags mean neither kind fits or both do. For example, 1436 bytes is two conference
  // records, but 99802 is both 139 * 718 and 718 * 139, so it gives nullptr, as does an empty
  // file.
  if (conference == bbsDat) return nullptr;
  return conference ? &LayoutOf(HostFileKind::Conference) : &LayoutOf(HostFileKind::BbsDat);
}
