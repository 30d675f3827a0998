/*
 * Holds the three host records in memory as raw bytes and converts single fields to and from
 * numbers and strings. The functions in rec work on whatever image they are given; the wrappers
 * below them bind the global records. A setter changes memory only, and the change reaches the
 * disk when the exit code writes the image back.
 */
#include "kit/core/records.h"

#include <algorithm>
#include <limits>

// All three start zeroed, so before a load, or after a failed first one, numbers read as 0 and
// strings as empty.
std::array<uint8_t, kDoorInfoSize> DoorInfo{};
std::array<uint8_t, kBbsConfigSize> BbsConfig{};
std::array<uint8_t, kConferenceSize> ConferenceRecord{};

namespace rec {

// Assembles the value byte by byte, since fields may sit at odd offsets such as 1139 and the
// result must not depend on the host's byte order. Bytes 2C 01 give 44 + 256 = 300. A size other
// than 1, 2 or 4 gives 0.
uint32_t GetUnsigned(const uint8_t* image, const Field& f) {
  const uint8_t* p = image + f.offset;
  switch (f.size) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | (p[1] << 8));
    case 4:
      return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    default: return 0;
  }
}

int32_t GetSigned(const uint8_t* image, const Field& f) {
  const uint32_t u = GetUnsigned(image, f);
  switch (f.type) {
    // The 16-bit step carries the sign: FF FF is -1 as an Integer but 65535 as a Word.
    case FieldType::Integer: return static_cast<int16_t>(static_cast<uint16_t>(u));
    case FieldType::LongInt: return static_cast<int32_t>(u);
    default: return static_cast<int32_t>(u);
  }
}

std::string GetString(const uint8_t* image, const Field& f) {
  if (f.size == 0) return {};
  const size_t room = f.size - 1u;
  // A damaged length byte cannot pull in the following field: 200 in the 31-byte UserName still
  // yields 30 characters.
  const size_t len = std::min<size_t>(image[f.offset], room);
  return std::string(reinterpret_cast<const char*>(image + f.offset + 1), len);
}

void SetNumber(uint8_t* image, const Field& f, int64_t value) {
  const uint64_t u = static_cast<uint64_t>(value);
  // Stores the low bytes without a range check, so 70000 in a two-byte field becomes 4464.
  // NumberRange gives the limits to test beforehand.
  for (uint16_t i = 0; i < f.size && i < 4; ++i) image[f.offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

// The cap of 255 is what one length byte can express; it matters for SysopName, which occupies 700
// bytes.
size_t StringRoom(const Field& f) { return f.size == 0 ? 0 : std::min<size_t>(f.size - 1u, 255); }

void NumberRange(const Field& f, int64_t& lo, int64_t& hi) {
  switch (f.type) {
    case FieldType::Byte:
    case FieldType::Boolean: lo = 0; hi = 255; break;
    case FieldType::Word: lo = 0; hi = 65535; break;
    case FieldType::Integer: lo = -32768; hi = 32767; break;
    case FieldType::LongInt:
      lo = std::numeric_limits<int32_t>::min();
      hi = std::numeric_limits<int32_t>::max();
      break;
    case FieldType::String: lo = hi = 0; break;
  }
}

void SetString(uint8_t* image, const Field& f, std::string_view value) {
  if (f.size == 0) return;
  const size_t room = StringRoom(f);
  const size_t len = std::min(value.size(), room);
  image[f.offset] = static_cast<uint8_t>(len);
  // Bytes behind the new text keep their old content. "Sam" written over "Robert" leaves "ert"
  // behind it, which GetString ignores because the length is now 3.
  std::copy_n(value.data(), len, image + f.offset + 1);
}

}  // namespace rec

std::string DoorInfoString(const rec::Field& f) { return rec::GetString(DoorInfo.data(), f); }

int32_t DoorInfoNumber(const rec::Field& f) { return rec::GetSigned(DoorInfo.data(), f); }

std::string BbsConfigString(const rec::Field& f) { return rec::GetString(BbsConfig.data(), f); }

void SetBbsConfigString(const rec::Field& f, std::string_view value) {
  rec::SetString(BbsConfig.data(), f, value);
}

int32_t BbsConfigNumber(const rec::Field& f) { return rec::GetSigned(BbsConfig.data(), f); }

void SetDoorInfoNumber(const rec::Field& f, int64_t value) { rec::SetNumber(DoorInfo.data(), f, value); }

void SetDoorInfoString(const rec::Field& f, std::string_view value) {
  rec::SetString(DoorInfo.data(), f, value);
}

std::string ColourString(int n) {
  switch (n) {
    case 1: return BbsConfigString(BbsConfigField::ColourStrings1);
    case 2: return BbsConfigString(BbsConfigField::ColourStrings2);
    case 3: return BbsConfigString(BbsConfigField::ColourStrings3);
    case 4: return BbsConfigString(BbsConfigField::ColourStrings4);
    default: return {};
  }
}

// Does no range check, so the index must already be 0 to 34, as ComputerTypeName ensures.
rec::Field ComputerTypeNameField(int index) {
  return rec::Field{"ComputerTypeNames", static_cast<uint16_t>(BbsConfigField::ComputerTypeNamesOffset + 16 * index),
                    16, rec::FieldType::String};
}

std::string ComputerTypeName(int index) {
  if (index < 0 || index >= kComputerTypeNameCount) return {};
  return BbsConfigString(ComputerTypeNameField(index));
}

// Offset and size repeat ConferenceField::ConferenceName in record_tables.h; change both together.
std::string ConferenceName() {
  return rec::GetString(ConferenceRecord.data(),
                        rec::Field{"ConferenceName", 0, 17, rec::FieldType::String});
}
