// Field names in any case, the closest name for a mistyped one, and the kind of a host
// BBS file told from its size.
#include "tools/drop/record_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// FindField ignores case but needs the whole name, so MinutesLef finds nothing although it is one
// letter short. ClosestField answers for such names, and LayoutForFileSize picks a layout when
// only the byte count is known. The layouts are compared by address, so LayoutOf must return the
// same object on each call.
TEST(RecordEdit, FieldNamesInAnyCase) {
  const HostFileLayout& di = LayoutOf(HostFileKind::DoorInfo);
  for (const char* name : {"MinutesLeft", "minutesleft", "MINUTESLEFT", "mInUtEsLeFt"})
    ASSERT_NE(FindField(di, name), nullptr) << name;
  // The field carries the layout's own spelling, whatever the caller typed.
  EXPECT_EQ(std::string(FindField(di, "minutesleft")->name), "MinutesLeft");
  EXPECT_EQ(FindField(di, "MinutesLef"), nullptr);
  const HostFileLayout& bc = LayoutOf(HostFileKind::BbsConfig);
  // The index in brackets is part of the field's name, not a subscript worked out separately.
  EXPECT_EQ(std::string(FindField(bc, "computertypenames[12]")->name), "ComputerTypeNames[12]");
}

TEST(RecordEdit, AnUnknownNameGetsTheClosest) {
  struct Case {
    HostFileKind kind;
    const char* typed;
    const char* closest;
  };
  const Case cases[] = {
      {HostFileKind::DoorInfo, "UserNmae", "UserName"},
      {HostFileKind::DoorInfo, "minutes_left", "MinutesLeft"},
      {HostFileKind::DoorInfo, "Node", "NodeNumber"},
      {HostFileKind::DoorInfo, "SecurityLvl", "SecurityLevel"},
      {HostFileKind::DoorInfo, "AnsiGraphic", "AnsiGraphics"},
      {HostFileKind::BbsConfig, "Boardname1", "BoardName"},
      {HostFileKind::BbsConfig, "colourstring3", "ColourStrings3"},
      {HostFileKind::BbsDat, "CallsTody", "CallsToday"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(ClosestField(LayoutOf(c.kind), c.typed).name), c.closest) << c.typed;
}

TEST(RecordEdit, KindFromTheFileSize) {
  EXPECT_EQ(LayoutForFileSize(1704), &LayoutOf(HostFileKind::DoorInfo));
  EXPECT_EQ(LayoutForFileSize(15211), &LayoutOf(HostFileKind::BbsConfig));
  EXPECT_EQ(LayoutForFileSize(718), &LayoutOf(HostFileKind::Conference));
  // Conference and BbsDat files may hold several records, so a whole multiple of the record size
  // counts too: 3 * 718 = 2154 bytes.
  EXPECT_EQ(LayoutForFileSize(3 * 718), &LayoutOf(HostFileKind::Conference));
  EXPECT_EQ(LayoutForFileSize(139), &LayoutOf(HostFileKind::BbsDat));
  EXPECT_EQ(LayoutForFileSize(5 * 139), &LayoutOf(HostFileKind::BbsDat));
  // Zero divides evenly by both record sizes, yet an empty file has no kind.
  EXPECT_EQ(LayoutForFileSize(0), nullptr);
  EXPECT_EQ(LayoutForFileSize(1000), nullptr);
  EXPECT_EQ(LayoutForFileSize(139 * 718), nullptr);  // whole records of both kinds
}

}  // namespace
