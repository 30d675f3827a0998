// The host BBS's records as byte images with named offsets. Every byte not
// interpreted is kept as read, so the write-back returns it unchanged.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/str255.h"

namespace rec {

enum class FieldType : uint8_t { String, Byte, Boolean, Word, Integer, LongInt };

struct Field {
  const char* name;
  uint16_t offset;
  uint16_t size;  // bytes occupied; a string's room is size - 1
  FieldType type;
};

// Little-endian access into a byte image.
uint32_t GetUnsigned(const uint8_t* image, const Field& f);
int32_t GetSigned(const uint8_t* image, const Field& f);
// A string field: its length byte, but never more than its room.
std::string GetString(const uint8_t* image, const Field& f);
void SetNumber(uint8_t* image, const Field& f, int64_t value);
void SetString(uint8_t* image, const Field& f, std::string_view value);  // cut to room
// Characters a string field holds: its bytes less the length byte, at most 255.
size_t StringRoom(const Field& f);
// The values a numeric field holds (a boolean as the byte it is); 0..0 for a string.
void NumberRange(const Field& f, int64_t& lo, int64_t& hi);

}  // namespace rec

constexpr size_t kDoorInfoSize = 1704;
constexpr size_t kBbsConfigSize = 15211;
constexpr size_t kConferenceSize = 718;

namespace DoorInfoField {
using rec::Field;
using rec::FieldType;
inline constexpr Field UserName{"UserName", 0, 31, FieldType::String};
inline constexpr Field UserLocation{"UserLocation", 31, 47, FieldType::String};
inline constexpr Field PhoneNumber{"PhoneNumber", 78, 16, FieldType::String};
inline constexpr Field LastCallTime{"LastCallTime", 94, 9, FieldType::String};
inline constexpr Field LastCallDate{"LastCallDate", 103, 9, FieldType::String};
inline constexpr Field FirstCallDate{"FirstCallDate", 112, 9, FieldType::String};
inline constexpr Field BirthDate{"BirthDate", 121, 9, FieldType::String};
inline constexpr Field MsgsPosted{"MsgsPosted", 1139, 2, FieldType::Word};
inline constexpr Field MsgsReceived{"MsgsReceived", 1141, 2, FieldType::Word};
inline constexpr Field SecurityLevel{"SecurityLevel", 1143, 2, FieldType::Word};
inline constexpr Field LastConference{"LastConference", 1145, 2, FieldType::Word};
inline constexpr Field TotalCalls{"TotalCalls", 1147, 2, FieldType::Word};
inline constexpr Field UploadCount{"UploadCount", 1149, 2, FieldType::Word};
inline constexpr Field DownloadCount{"DownloadCount", 1151, 2, FieldType::Word};
inline constexpr Field Ratio{"Ratio", 1153, 2, FieldType::Word};
inline constexpr Field RatioType{"RatioType", 1155, 2, FieldType::Word};
inline constexpr Field ScreenLength{"ScreenLength", 1157, 2, FieldType::Word};
inline constexpr Field ComputerType{"ComputerType", 1159, 2, FieldType::Word};
inline constexpr Field TimePerDay{"TimePerDay", 1161, 2, FieldType::Word};
inline constexpr Field DailyDownloadBytes{"DailyDownloadBytes", 1165, 4, FieldType::LongInt};
inline constexpr Field UploadBytes{"UploadBytes", 1173, 4, FieldType::LongInt};
inline constexpr Field DownloadBytes{"DownloadBytes", 1177, 4, FieldType::LongInt};
inline constexpr Field KillUser{"KillUser", 1184, 1, FieldType::Boolean};
inline constexpr Field VipUser{"VipUser", 1193, 1, FieldType::Boolean};
inline constexpr Field Comment{"Comment", 1205, 46, FieldType::String};
inline constexpr Field UploadBytesWeek{"UploadBytesWeek", 1251, 4, FieldType::LongInt};
inline constexpr Field DownloadBytesWeek{"DownloadBytesWeek", 1255, 4, FieldType::LongInt};
inline constexpr Field TopUploadCps{"TopUploadCps", 1260, 2, FieldType::Word};
inline constexpr Field TopDownloadCps{"TopDownloadCps", 1262, 2, FieldType::Word};
inline constexpr Field ByteCredits{"ByteCredits", 1264, 4, FieldType::LongInt};
inline constexpr Field FileCredits{"FileCredits", 1268, 2, FieldType::Integer};
inline constexpr Field UploadBytesMonth{"UploadBytesMonth", 1272, 4, FieldType::LongInt};
inline constexpr Field DownloadBytesMonth{"DownloadBytesMonth", 1276, 4, FieldType::LongInt};
inline constexpr Field ChatRequest{"ChatRequest", 1285, 1, FieldType::Boolean};
inline constexpr Field ComPortNumber{"ComPortNumber", 1306, 1, FieldType::Byte};
inline constexpr Field BaudRate{"BaudRate", 1307, 4, FieldType::LongInt};
inline constexpr Field LockedRate{"LockedRate", 1311, 4, FieldType::LongInt};
inline constexpr Field Conference{"Conference", 1315, 1, FieldType::Byte};
inline constexpr Field NodeNumber{"NodeNumber", 1316, 1, FieldType::Byte};
inline constexpr Field MinutesLeft{"MinutesLeft", 1317, 2, FieldType::Integer};
inline constexpr Field AnsiGraphics{"AnsiGraphics", 1319, 1, FieldType::Boolean};
inline constexpr Field LocalLogon{"LocalLogon", 1383, 1, FieldType::Boolean};
inline constexpr Field CommDriver{"CommDriver", 1384, 1, FieldType::Byte};
}  // namespace DoorInfoField

namespace BbsConfigField {
using rec::Field;
using rec::FieldType;
inline constexpr Field BoardName{"BoardName", 501, 31, FieldType::String};
inline constexpr Field SysopName{"SysopName", 532, 700, FieldType::String};
inline constexpr uint16_t ComputerTypeNamesOffset = 1232;  // 16 bytes each, string[15]
inline constexpr uint16_t ComputerTypeNamesBytes = 566;
inline constexpr Field TextFilesDir{"TextFilesDir", 1798, 122, FieldType::String};
inline constexpr Field ColourStrings1{"ColourStrings1", 1920, 11, FieldType::String};
inline constexpr Field ColourStrings2{"ColourStrings2", 1931, 11, FieldType::String};
inline constexpr Field ColourStrings3{"ColourStrings3", 1942, 11, FieldType::String};
inline constexpr Field ColourStrings4{"ColourStrings4", 1953, 11, FieldType::String};
inline constexpr Field ChatSysopColour{"ChatSysopColour", 3662, 11, FieldType::String};
inline constexpr Field ChatUserColour{"ChatUserColour", 3673, 11, FieldType::String};
inline constexpr Field PortIrq{"PortIrq", 5053, 1, FieldType::Byte};
inline constexpr Field PortBase{"PortBase", 5054, 2, FieldType::Word};
inline constexpr Field BbsLocation{"BbsLocation", 5271, 9940, FieldType::String};
}  // namespace BbsConfigField

// The records held for the whole call (zero-filled until loaded).
extern std::array<uint8_t, kDoorInfoSize> DoorInfo;
extern std::array<uint8_t, kBbsConfigSize> BbsConfig;
extern std::array<uint8_t, kConferenceSize> ConferenceRecord;

// Convenience readers used across the kit.
std::string DoorInfoString(const rec::Field& f);
int32_t DoorInfoNumber(const rec::Field& f);  // signed for Integer/LongInt, else unsigned
std::string BbsConfigString(const rec::Field& f);
void SetBbsConfigString(const rec::Field& f, std::string_view value);
int32_t BbsConfigNumber(const rec::Field& f);
void SetDoorInfoNumber(const rec::Field& f, int64_t value);
void SetDoorInfoString(const rec::Field& f, std::string_view value);
// ColourStrings 1..4 as stored; any other number gives an empty string.
std::string ColourString(int n);

// ComputerTypeNames: 35 whole string[15] entries fit the 566 bytes from offset 1232.
constexpr int kComputerTypeNameCount = BbsConfigField::ComputerTypeNamesBytes / 16;
rec::Field ComputerTypeNameField(int index);  // index 0..34
// Entry `index` (from 0) as stored; empty for an index beyond the entries.
std::string ComputerTypeName(int index);
// ConferenceRecord's ConferenceName.
std::string ConferenceName();
