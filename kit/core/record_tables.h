// Tables of the named fields of each host BBS file, in record order, for tools and
// tests that read or build these files field by field.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/records.h"

enum class HostFileKind { DoorInfo, BbsConfig, Conference, BbsDat };

struct HostFileLayout {
  HostFileKind kind;
  const char* name;        // "doorinfo", "bbsconfig", "conference", "bbsdat"
  size_t recordSize;
  bool manyRecords;        // CONFER.CFG is a sequence of records
  std::span<const rec::Field> fields;
};

// BBS.DAT's call counters (record 0 of 139-byte records).
constexpr size_t kBbsDatRecordSize = 139;
namespace BbsDatField {
inline constexpr rec::Field TotalCallsAll{"TotalCallsAll", 0, 4, rec::FieldType::LongInt};
inline constexpr rec::Field CallsToday{"CallsToday", 17, 2, rec::FieldType::Word};
}  // namespace BbsDatField

namespace ConferenceField {
inline constexpr rec::Field ConferenceName{"ConferenceName", 0, 17, rec::FieldType::String};
}

const HostFileLayout& LayoutOf(HostFileKind kind);
// The layout for a name given on a command line ("doorinfo" ...); nullptr if unknown.
const HostFileLayout* LayoutByName(std::string_view name);
// Guesses the kind from a file name (HRBDOOR.DAn, HARBOR.CFn, CONFER.CFG, BBS.DAT).
const HostFileLayout* LayoutForFileName(std::string_view path);
// Guesses the kind from a file's size: one door-info or configuration record, or whole
// conference or BBS.DAT records; nullptr when no kind or more than one fits.
const HostFileLayout* LayoutForFileSize(size_t bytes);
