#include "kit/core/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace di = DoorInfoField;
namespace bc = BbsConfigField;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    ConferenceRecord.fill(0);
  }
};

TEST_F(RecordsTest, NumbersAreLittleEndianWithTheFieldsSign) {
  DoorInfo[1143] = 0x34;  // SecurityLevel, word
  DoorInfo[1144] = 0x12;
  DoorInfo[1317] = 0xFB;  // MinutesLeft, integer -5
  DoorInfo[1318] = 0xFF;
  DoorInfo[1307] = 0x40;  // BaudRate, longint 14400
  DoorInfo[1308] = 0x38;
  DoorInfo[1165] = 0xFF;  // DailyDownloadBytes, longint -1
  DoorInfo[1166] = 0xFF;
  DoorInfo[1167] = 0xFF;
  DoorInfo[1168] = 0xFF;
  DoorInfo[1155] = 0xFF;  // RatioType, word 65535 (unsigned)
  DoorInfo[1156] = 0xFF;
  DoorInfo[1315] = 200;   // Conference, byte
  EXPECT_EQ(DoorInfoNumber(di::SecurityLevel), 0x1234);
  EXPECT_EQ(DoorInfoNumber(di::MinutesLeft), -5);
  EXPECT_EQ(DoorInfoNumber(di::BaudRate), 14400);
  EXPECT_EQ(DoorInfoNumber(di::DailyDownloadBytes), -1);
  EXPECT_EQ(DoorInfoNumber(di::RatioType), 65535);
  EXPECT_EQ(DoorInfoNumber(di::Conference), 200);
  EXPECT_EQ(rec::GetUnsigned(DoorInfo.data(), di::DailyDownloadBytes), 0xFFFFFFFFu);

  SetDoorInfoNumber(di::MinutesLeft, -300);
  EXPECT_EQ(DoorInfo[1317], 0xD4);
  EXPECT_EQ(DoorInfo[1318], 0xFE);
  EXPECT_EQ(DoorInfo[1319], 0);  // the next field is untouched
  EXPECT_EQ(DoorInfoNumber(di::MinutesLeft), -300);
}

TEST_F(RecordsTest, StringsStayInsideTheirRoom) {
  // A length byte larger than the room: only the room is read.
  DoorInfo[31] = 200;  // UserLocation, room 46
  for (int i = 0; i < 46; ++i) DoorInfo[32 + i] = 'L';
  DoorInfo[78] = 5;    // PhoneNumber follows
  EXPECT_EQ(DoorInfoString(di::UserLocation), std::string(46, 'L'));

  // The last field of the record with a length byte of 255 reads 255 characters.
  BbsConfig[5271] = 255;
  for (size_t i = 5272; i < BbsConfig.size(); ++i) BbsConfig[i] = 'B';
  EXPECT_EQ(BbsConfigString(bc::BbsLocation), std::string(255, 'B'));

  // Setting cuts to the room and leaves the rest of the record as it was.
  BbsConfig[1931] = 0x77;
  SetBbsConfigString(bc::ColourStrings1, "0123456789ABCDEF");
  EXPECT_EQ(BbsConfig[1920], 10);
  EXPECT_EQ(ColourString(1), "0123456789");
  EXPECT_EQ(BbsConfig[1931], 0x77);
  SetBbsConfigString(bc::SysopName, std::string(600, 'S'));  // room 699, a string holds 255
  EXPECT_EQ(BbsConfig[532], 255);
  EXPECT_EQ(BbsConfigString(bc::SysopName), std::string(255, 'S'));

  SetDoorInfoString(di::UserName, "Ann");
  EXPECT_EQ(DoorInfoString(di::UserName), "Ann");
  EXPECT_EQ(DoorInfoString(di::Comment), "");  // zero-filled: empty
}

TEST_F(RecordsTest, ColourStringsAndComputerTypeNames) {
  SetBbsConfigString(bc::ColourStrings2, "two");
  SetBbsConfigString(bc::ColourStrings3, "three");
  SetBbsConfigString(bc::ColourStrings4, "four");
  EXPECT_EQ(ColourString(2), "two");
  EXPECT_EQ(ColourString(3), "three");
  EXPECT_EQ(ColourString(4), "four");
  EXPECT_EQ(ColourString(0), "");
  EXPECT_EQ(ColourString(5), "");

  ASSERT_EQ(kComputerTypeNameCount, 35);
  SetBbsConfigString(ComputerTypeNameField(0), "IBM PC");
  SetBbsConfigString(ComputerTypeNameField(34), "Last one");
  EXPECT_EQ(BbsConfig[1232], 6);
  EXPECT_EQ(BbsConfig[1232 + 34 * 16], 8);
  EXPECT_EQ(ComputerTypeName(0), "IBM PC");
  EXPECT_EQ(ComputerTypeName(34), "Last one");
  EXPECT_EQ(ComputerTypeName(35), "");
  EXPECT_EQ(ComputerTypeName(-1), "");
  BbsConfig[1232 + 16] = 40;  // entry 1 claims more than its 15 characters
  for (int i = 0; i < 15; ++i) BbsConfig[1233 + 16 + i] = 'x';
  EXPECT_EQ(ComputerTypeName(1), std::string(15, 'x'));

  ConferenceRecord[0] = 4;
  ConferenceRecord[1] = 'M';
  ConferenceRecord[2] = 'a';
  ConferenceRecord[3] = 'i';
  ConferenceRecord[4] = 'n';
  EXPECT_EQ(ConferenceName(), "Main");
}

}  // namespace
