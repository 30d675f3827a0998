// The console protocol: frames cut from a stream read in any pieces, every message through
// its encoder and decoder, and the frames and payloads each side must refuse.
#include "platform/host/console/console_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::console_protocol {
namespace {

// Every frame of `stream` fed `step` bytes at a time; fails the test on an error.
std::vector<Frame> FramesOf(const std::string& stream, size_t step, Reader reader) {
  // Holds a partial frame between feeds, so one reader must serve the whole stream. `step` must
  // not be zero, or the loop below would never advance.
  FrameReader r(reader);
  std::vector<Frame> out;
  for (size_t i = 0; i < stream.size(); i += step) {
    // substr clamps at the end, so the last piece may be shorter than `step`.
    r.Feed(std::string_view(stream).substr(i, step));
    Frame f;
    // One feed can finish several frames, or none, so Next is called until it stops giving frames.
    // An Error also leaves the loop, after recording the failure, so a broken stream cannot spin
    // here.
    for (;;) {
      const auto result = r.Next(f);
      EXPECT_NE(result, FrameReader::Result::Error) << r.Why();
      if (result != FrameReader::Result::Frame) break;
      out.push_back(f);
    }
  }
  // Bytes left over would mean the stream did not end on a frame boundary, or that the reader lost
  // count of a length.
  EXPECT_EQ(r.Buffered(), 0u);
  return out;
}

// Values sit on the edges a decoder has to accept: the cursor is in the last cell of a 50-row
// screen, and the second span starts at column 71 with ten cells, so it ends exactly at 71 + 10 -
// 1 = 80. The refusal test below changes single bytes of this encoding, so its offsets depend on
// the order and size of these spans.
ScreenUpdate SampleScreen() {
  ScreenUpdate u;
  u.mode = 3;
  u.rows = 50;
  u.cursorX = 80;
  u.cursorY = 50;
  u.cursorStart = 0x20;
  u.cursorEnd = 7;
  u.bells = 2;
  u.toneStarts = 1;
  u.spans.push_back({1, 1, {{0xC9, 0x1F}, {0xCD, 0x1F}}});
  u.spans.push_back({50, 71, std::vector<Cell>(10, Cell{0xFF, 0x8E})});
  return u;
}

TEST(ConsoleProtocolTest, FramesSurviveEverySplitOfTheStream) {
  Hello hello;
  hello.node = 7;
  hello.attached = true;
  hello.local = false;
  // Four different bytes, so an encoder and a decoder that disagree on byte order cannot pass.
  hello.pid = 0x01020304;
  hello.caller = "J\x94rg \xFF";
  std::string doorStream;
  AppendFrame(doorStream, MessageType::Hello, EncodeHello(hello));
  AppendFrame(doorStream, MessageType::Attached, "");
  AppendFrame(doorStream, MessageType::Screen, EncodeScreen(SampleScreen()));
  AppendFrame(doorStream, MessageType::ShellBegin, "");
  // The length is given because the text holds a NUL: 6 letters, CR, LF, NUL and 0xFF make 10
  // bytes. Without it the string would end at the NUL.
  AppendFrame(doorStream, MessageType::ShellOutput, std::string("prompt\r\n\0\xFF", 10));
  AppendFrame(doorStream, MessageType::ShellEnd, "");
  AppendFrame(doorStream, MessageType::Refused, "another sysop");

  // Step 1 splits every header and payload, while the full size makes a single feed produce all
  // seven frames.
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, doorStream.size()}) {
    SCOPED_TRACE(step);
    const std::vector<Frame> frames = FramesOf(doorStream, step, Reader::Console);
    // Fatal on purpose: the indexing below would run past the vector if a frame were missing.
    ASSERT_EQ(frames.size(), 7u);
    Hello h;
    std::string why;
    ASSERT_TRUE(DecodeHello(frames[0].payload, h, why)) << why;
    EXPECT_EQ(h.node, 7);
    EXPECT_TRUE(h.attached);
    EXPECT_FALSE(h.local);
    EXPECT_EQ(h.pid, 0x01020304u);
    EXPECT_EQ(h.caller, hello.caller);
    EXPECT_EQ(frames[1].type, MessageType::Attached);
    ScreenUpdate u;
    ASSERT_TRUE(DecodeScreen(frames[2].payload, u, why)) << why;
    // Comparing encodings checks everything the wire carries at once, the cells included.
    EXPECT_EQ(EncodeScreen(u), EncodeScreen(SampleScreen()));
    EXPECT_EQ(u.rows, 50);
    EXPECT_EQ(u.cursorStart, 0x20);
    EXPECT_EQ(u.bells, 2);
    ASSERT_EQ(u.spans.size(), 2u);
    EXPECT_EQ(u.spans[1].column, 71);
    EXPECT_EQ(u.spans[1].cells[9].attr, 0x8E);
    EXPECT_EQ(frames[4].payload, std::string("prompt\r\n\0\xFF", 10));
    EXPECT_EQ(frames[6].payload, "another sysop");
  }

  std::string consoleStream;
  AppendFrame(consoleStream, MessageType::Attach, EncodeAttach({kVersion, 132, 43}));
  AppendFrame(consoleStream, MessageType::Keys,
              EncodeKeys({{0, 0x48, kLeftShift}, {'q', 0x10, 0}, {0, 0x10, kAlt}}));
  AppendFrame(consoleStream, MessageType::ShellInput, "exit\r");
  AppendFrame(consoleStream, MessageType::Resize, EncodeSize(100, 30));
  AppendFrame(consoleStream, MessageType::Detach, "");
  for (size_t step : {size_t{1}, size_t{4}, consoleStream.size()}) {
    SCOPED_TRACE(step);
    const std::vector<Frame> frames = FramesOf(consoleStream, step, Reader::Door);
    ASSERT_EQ(frames.size(), 5u);
    Attach a;
    std::string why;
    ASSERT_TRUE(DecodeAttach(frames[0].payload, a, why)) << why;
    EXPECT_EQ(a.columns, 132);
    EXPECT_EQ(a.rows, 43);
    std::vector<KeyStroke> keys;
    ASSERT_TRUE(DecodeKeys(frames[1].payload, keys, why));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].scan, 0x48);
    EXPECT_EQ(keys[0].shift, kLeftShift);
    EXPECT_EQ(keys[2].shift, kAlt);
    EXPECT_EQ(frames[2].payload, "exit\r");
    uint16_t c = 0, r = 0;
    ASSERT_TRUE(DecodeSize(frames[3].payload, c, r, why));
    EXPECT_EQ(c, 100);
    EXPECT_EQ(r, 30);
    EXPECT_EQ(frames[4].type, MessageType::Detach);
  }
}

TEST(ConsoleProtocolTest, BothVersionsGreetAndAttachAndVersionTwoTellsTheKeyboard) {
  for (uint8_t version : {uint8_t{1}, uint8_t{2}}) {
    // Cast to int, since a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(version));
    Hello hello;
    hello.version = version;
    hello.attached = true;
    hello.watchers = 5;
    hello.caller = "Ada";
    Hello h;
    std::string why;
    ASSERT_TRUE(DecodeHello(EncodeHello(hello), h, why)) << why;
    EXPECT_EQ(h.version, version);
    EXPECT_EQ(h.caller, "Ada");
    // The 5 has no place in a version 1 greeting, so the decoder derives the count from
    // `attached`, which is true here, and gives 1.
    EXPECT_EQ(h.watchers, version == 2 ? 5 : 1) << "version 1 knows only the holder";
    Attach attach{version, 80, 50, true};
    Attach a;
    ASSERT_TRUE(DecodeAttach(EncodeAttach(attach), a, why)) << why;
    EXPECT_EQ(a.rows, 50);
    EXPECT_EQ(a.watch, version == 2) << "version 1 never watches";
  }
  KeyboardState k;
  std::string why;
  ASSERT_TRUE(DecodeKeyboard(EncodeKeyboard({false, "taken over"}), k, why)) << why;
  EXPECT_FALSE(k.holds);
  EXPECT_EQ(k.why, "taken over");
  ASSERT_TRUE(DecodeKeyboard(EncodeKeyboard({true, ""}), k, why)) << why;
  EXPECT_TRUE(k.holds);
  // 0 means the reader takes the type but only with an empty payload; -1 means it never takes the
  // type at all.
  EXPECT_EQ(MaxPayload(MessageType::TakeKeyboard, Reader::Door), 0);
  EXPECT_EQ(MaxPayload(MessageType::Keyboard, Reader::Door), -1);
}

TEST(ConsoleProtocolTest, AStatusCarriesTheActivityTheSlotAndTheMinutesLeft) {
  // -1 is a value of its own and must survive the trip; 32767 is the largest the signed 16-bit
  // minutes field holds.
  const Status good[] = {
      {Activity::WaitingForCaller, 0, -1},
      {Activity::Menu, 0, 0},
      {Activity::Slot, 8, 45},
      {Activity::Ending, 0, 32767},
  };
  for (const Status& s : good) {
    Status back;
    std::string why;
    ASSERT_TRUE(DecodeStatus(EncodeStatus(s), back, why)) << why;
    EXPECT_EQ(back, s);
  }
  // Out of range on the way out: a slot outside Slot, minutes past the field, below -1.
  Status back;
  std::string why;
  ASSERT_TRUE(DecodeStatus(EncodeStatus({Activity::Chat, 3, 99999}), back, why)) << why;
  EXPECT_EQ(back, (Status{Activity::Chat, 0, 32767}));
  // -5 becomes 0, not -1, so a negative count is not mistaken for the special value.
  ASSERT_TRUE(DecodeStatus(EncodeStatus({Activity::Menu, 0, -5}), back, why)) << why;
  EXPECT_EQ(back.minutesLeft, 0);
  const std::string bad[] = {
      std::string("\x02\x00\xFF", 3),      // short
      std::string("\x08\x00\x00\x00", 4),  // an activity nobody knows
      std::string("\x02\x01\x00\x00", 4),  // a slot at the menu
      std::string("\x02\x00\xFE\xFF", 4),  // -2 minutes
  };
  for (const std::string& payload : bad) EXPECT_FALSE(DecodeStatus(payload, back, why));
  EXPECT_EQ(MaxPayload(MessageType::Status, Reader::Console), 4);
  EXPECT_EQ(MaxPayload(MessageType::Status, Reader::Door), -1);
}

TEST(ConsoleProtocolTest, EachSideRefusesFramesItNeverTakes) {
  struct Case {
    const char* name;
    std::string bytes;
    Reader reader;
  };
  // Each entry is a type byte, then a 16-bit length with the low byte first. Most stop after the
  // header, so the reader must refuse on type and length alone: FF FF announces 65535 bytes of
  // keys, and waiting for them would give NeedMore instead of Error.
  const std::vector<Case> cases = {
      {"unknown type", std::string("\x7F\x00\x00", 3), Reader::Door},
      {"a door's message sent to the door", std::string("\x04\x08\x00", 3), Reader::Door},
      {"a console's message sent to a console", std::string("\x42\x03\x00", 3), Reader::Console},
      {"keys longer than their type allows", std::string("\x42\xFF\xFF", 3), Reader::Door},
      {"an attach longer than its type allows", std::string("\x41\x41\x00", 3), Reader::Door},
      {"a payload on a Detach", std::string("\x45\x01\x00x", 4), Reader::Door},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader r(c.reader);
    r.Feed(c.bytes);
    Frame f;
    EXPECT_EQ(r.Next(f), FrameReader::Result::Error);
    EXPECT_FALSE(r.Why().empty());
    // Once wrong, the stream stays wrong: nothing after it is taken.
    std::string good;
    // A door takes an empty Detach, so for the Door readers a second Error can only stem from the
    // earlier bad frame.
    AppendFrame(good, MessageType::Detach, "");
    r.Feed(good);
    EXPECT_EQ(r.Next(f), FrameReader::Result::Error);
  }
  // A header alone, or half a payload, waits for the rest.
  FrameReader r(Reader::Door);
  // The literal is split because "\x00e" would be read as one hex escape, 0x0E. The 5 counts three
  // header bytes and two of the five payload bytes, leaving "it" and then CR to complete the
  // frame.
  r.Feed(
      std::string("\x43\x05\x00"
                  "ex",
                  5));
  Frame f;
  EXPECT_EQ(r.Next(f), FrameReader::Result::NeedMore);
  r.Feed("it");
  EXPECT_EQ(r.Next(f), FrameReader::Result::NeedMore);
  r.Feed("\r");
  ASSERT_EQ(r.Next(f), FrameReader::Result::Frame);
  EXPECT_EQ(f.payload, "exit\r");
}

TEST(ConsoleProtocolTest, PayloadsThatDoNotDescribeAScreenOrAGreetingAreRefused) {
  const std::string good = EncodeScreen(SampleScreen());
  // Changes one byte of a valid payload, so each case has a single cause. Bytes 0 to 7 are the
  // fixed header, with mode, rows, cursor column and cursor row first. Spans follow from byte 8,
  // each with row, column, count and two bytes per cell, so the second span starts at 8 + 3 + 4 =
  // 15.
  auto with = [&](size_t at, uint8_t value) {
    std::string s = good;
    s[at] = static_cast<char>(value);
    return s;
  };
  struct Case {
    const char* name;
    std::string payload;
  };
  const std::vector<Case> bad = {
      {"too short", good.substr(0, 7)},
      {"mode 5", with(0, 5)},
      {"30 rows", with(1, 30)},
      {"mono with 50 rows", with(0, 7)},
      {"cursor column 0", with(2, 0)},
      {"cursor column 81", with(2, 81)},
      {"cursor below the rows",
       [&] {
         // Only the header is kept: the sample's span on row 50 would be out of range on 25 rows
         // too and could hide the cursor check.
         std::string s = with(1, 25);
         return s.substr(0, 8);
       }()},
      {"a span on row 51", with(8, 51)},
      {"a span past column 80", with(8 + 3 + 4 + 1, 72)},
      {"a span of no cells", with(8 + 2, 0)},
      {"cut inside a span's cells", good.substr(0, good.size() - 1)},
      {"cut inside a span's header", good.substr(0, 8 + 3 + 4 + 2)},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    ScreenUpdate u;
    // A marker that differs from the 50, 30 and 25 rows in the payloads, so a partly written
    // result shows.
    u.rows = 43;
    std::string why;
    EXPECT_FALSE(DecodeScreen(c.payload, u, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(u.rows, 43) << "a refused update leaves the result alone";
  }

  std::string why;
  Hello h;
  EXPECT_FALSE(DecodeHello("HTTP/1.1 400", h, why));
  EXPECT_EQ(why, "it is not a door's console");
  Hello later;
  later.version = kVersion + 1;
  // The extra bytes stand for fields a newer version might add. The version has to be judged
  // before the length, or the reason would not name it.
  EXPECT_FALSE(DecodeHello(EncodeHello(later) + "more fields", h, why));
  EXPECT_NE(why.find("version " + std::to_string(kVersion + 1)), std::string::npos) << why;
  // One byte goes and two come, so the payload ends up one byte longer than a real greeting.
  std::string cut = EncodeHello(Hello{});
  cut.pop_back();
  cut += "xy";
  EXPECT_FALSE(DecodeHello(cut, h, why));

  Attach a;
  // Well formed for version 2 apart from the first byte: 0x50 is 80 columns, 0x19 is 25 rows, and
  // the last byte is the watch flag.
  EXPECT_FALSE(DecodeAttach(std::string("\x03\x50\x00\x19\x00\x00", 6), a, why));
  EXPECT_NE(why.find("version 3"), std::string::npos) << why;
  EXPECT_FALSE(DecodeAttach(std::string("\x02\x50\x00\x19\x00", 5), a, why))
      << "a version-2 attach says whether it watches";
  // The watch flag may be 0 or 1; 2 is refused rather than read as true.
  EXPECT_FALSE(DecodeAttach(std::string("\x02\x50\x00\x19\x00\x02", 6), a, why));
  KeyboardState k;
  EXPECT_FALSE(DecodeKeyboard("", k, why));
  EXPECT_FALSE(DecodeKeyboard("\x05", k, why));
  EXPECT_FALSE(DecodeAttach(std::string("\x01\x50\x00", 3), a, why));
  std::vector<KeyStroke> keys;
  EXPECT_FALSE(DecodeKeys("abcd", keys, why));
  uint16_t c = 0, r = 0;
  // Two 16-bit numbers need four bytes.
  EXPECT_FALSE(DecodeSize("abc", c, r, why));
}

}  // namespace
}  // namespace platform::console_protocol
