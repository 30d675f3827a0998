#include "platform/fossil/fossil_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bios/clock.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "tests/support/fossil_fake_line.h"

namespace {

using platform::FossilService;
using platform::Regs;
using testsupport::FakeSerialLine;

class FossilServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    platform::ResetMachine();
    platform::machine().SetClock(
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(2024, 3, 5, 10, 0, 0)));
    service_.AttachLine(0, &line_);
  }
  void TearDown() override { platform::ResetMachine(); }

  Regs Call(uint8_t ah, uint8_t al = 0, uint16_t dx = 0) {
    Regs r;
    r.set_ah(ah);
    r.set_al(al);
    r.dx = dx;
    service_.Call(r);
    return r;
  }
  void Init() { ASSERT_EQ(Call(0x04).ax, platform::kFossilSignature); }
  // Queues `n` bytes with transmit-without-wait; returns how many were accepted.
  size_t Queue(size_t n, uint8_t first = 0) {
    size_t accepted = 0;
    for (size_t i = 0; i < n; ++i)
      if (Call(0x0B, static_cast<uint8_t>(first + i)).ax == 1) ++accepted;
    return accepted;
  }
  std::vector<uint8_t> Info(uint16_t cx = 21) {
    std::vector<uint8_t> block(21, 0xFF);
    const uint32_t far = platform::MapFarBuffer(block.data(), block.size());
    Regs r;
    r.set_ah(0x1B);
    r.es = static_cast<uint16_t>(far >> 16);
    r.di = static_cast<uint16_t>(far);
    r.cx = cx;
    service_.Call(r);
    platform::UnmapFarBuffer(block.data());
    lastInfoAx_ = r.ax;
    return block;
  }
  static uint16_t Word(const std::vector<uint8_t>& b, int at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
  }

  FakeSerialLine line_;
  FossilService service_;
  uint16_t lastInfoAx_ = 0;
};

TEST_F(FossilServiceTest, InitialiseAnswersForServedPortsOnly) {
  struct Case {
    const char* name;
    uint16_t dx;
    bool answers;
  };
  const Case cases[] = {
      {"first call on a port with a line", 0, true},
      {"second call on the same port", 0, true},
      {"driver only, no port", 0x00FF, true},
      {"port without a line", 1, false},
      {"port beyond COM8", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Regs r;
    r.set_ah(0x04);
    r.bx = 0;
    r.dx = c.dx;
    service_.Call(r);
    if (c.answers) {
      EXPECT_EQ(r.ax, 0x1954);
      EXPECT_EQ(r.bx & 0xFF, platform::kFossilMaxFunction);
      EXPECT_EQ(r.bx >> 8, 5);
    } else {
      EXPECT_EQ(r.ax, 0x0400);
      EXPECT_EQ(r.bx, 0);
    }
  }
  EXPECT_TRUE(line_.dtr);  // initialising raises DTR
  EXPECT_TRUE(service_.Active(0));
  EXPECT_FALSE(service_.Active(1));
}

TEST_F(FossilServiceTest, PortFunctionsOnUnservedPortLeaveRegisters) {
  Init();
  for (uint8_t ah : {0x00, 0x01, 0x02, 0x03, 0x0B, 0x0C, 0x1B}) {
    Regs r = Call(ah, 0x41, 3);
    EXPECT_EQ(r.ax, static_cast<uint16_t>(ah << 8 | 0x41)) << "function " << int(ah);
  }
}

TEST_F(FossilServiceTest, StatusBits) {
  struct Case {
    const char* name;
    void (*setup)(FossilServiceTest&);
    uint16_t ax;
  };
  const Case cases[] = {
      {"idle line with carrier", [](FossilServiceTest&) {}, 0x6088},
      {"input waiting", [](FossilServiceTest& t) { t.line_.Inject("x"); }, 0x6188},
      {"output held by a full line",
       [](FossilServiceTest& t) { t.line_.capacity = 0; t.Queue(1); }, 0x2088},
      {"output buffer full",
       [](FossilServiceTest& t) { t.line_.capacity = 0; t.Queue(platform::kFossilBufferSize); },
       0x0088},
      {"no carrier", [](FossilServiceTest& t) { t.line_.dcd = false; }, 0x6008},
      {"overrun without flow control",
       [](FossilServiceTest& t) { t.line_.Inject(std::string(platform::kFossilBufferSize + 1, 'a')); },
       0x6388},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_ = FakeSerialLine{};
    service_.AttachLine(0, &line_);
    Init();
    c.setup(*this);
    EXPECT_EQ(Call(0x03).ax, c.ax);
  }
  // An overrun is reported once.
  EXPECT_EQ(Call(0x03).ax, 0x6188);
}

TEST_F(FossilServiceTest, LineParametersReachTheLineAndTheInfoBlock) {
  struct Case {
    uint8_t params;
    uint16_t divisor;
    uint8_t lcr;
  };
  const Case cases[] = {
      {0x43, 384, 0x03},  // 300 8N1
      {0xE3, 12, 0x03},   // 9600 8N1
      {0x1B, 6, 0x1B},    // 19200 even parity 8 bits
      {0x2E, 3, 0x0E},    // 38400 odd parity 2 stop bits 7 bits
      {0xB2, 48, 0x02},   // 2400 "parity 2" is none, 7 bits
  };
  Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.params));
    const Regs r = Call(0x00, c.params);
    EXPECT_EQ(line_.divisor, c.divisor);
    EXPECT_EQ(line_.lcr, c.lcr);
    EXPECT_EQ(r.ax, 0x6088);  // the status, so AX always differs from what went in
    EXPECT_EQ(Info()[platform::FossilInfo::BaudCode], c.params);
  }
}

TEST_F(FossilServiceTest, FirstInitialiseTakesTheLineSettings) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    uint8_t params;
  };
  const Case cases[] = {
      {12, 0x03, 0xE3},  // 9600 8N1
      {1, 0x03, 0x23},   // 115200: the fastest code, 38400
      {7, 0x1A, 0xFA},   // 16457 baud has no code: 9600, even parity, 7 bits
  };
  for (const Case& c : cases) {
    line_ = FakeSerialLine{};
    line_.divisor = c.divisor;
    line_.lcr = c.lcr;
    service_.AttachLine(0, &line_);
    Init();
    EXPECT_EQ(Info()[platform::FossilInfo::BaudCode], c.params) << "divisor " << c.divisor;
  }
}

TEST_F(FossilServiceTest, InformationBlock) {
  Init();
  line_.capacity = 0;
  Queue(48);
  line_.Inject("hello");
  const std::vector<uint8_t> b = Info();
  EXPECT_EQ(lastInfoAx_, 19);
  EXPECT_EQ(Word(b, 0), 19);
  EXPECT_EQ(b[2], 5);
  EXPECT_EQ(Word(b, 8), 2048);
  EXPECT_EQ(Word(b, 10), 2048 - 5);
  EXPECT_EQ(Word(b, 12), 2048);
  EXPECT_EQ(Word(b, 14), 2048 - 48);
  EXPECT_EQ(b[16], 80);
  EXPECT_EQ(b[17], 25);
  EXPECT_EQ(b[19], 0xFF);  // only the 19 bytes are written
  EXPECT_EQ(b[20], 0xFF);
  const uint32_t idFar = static_cast<uint32_t>(Word(b, 6)) << 16 | Word(b, 4);
  const char* id = reinterpret_cast<const char*>(platform::FarBufferAt(idFar, 1));
  ASSERT_NE(id, nullptr);
  EXPECT_NE(std::string(id).find("FOSSIL"), std::string::npos);

  // A shorter buffer gets only its own length; an address nobody mapped gets nothing.
  const std::vector<uint8_t> part = Info(4);
  EXPECT_EQ(lastInfoAx_, 4);
  EXPECT_EQ(part[3], platform::kFossilDriverRevision);
  EXPECT_EQ(part[4], 0xFF);
  Regs r;
  r.set_ah(0x1B);
  r.es = 0x1234;
  r.cx = 21;
  service_.Call(r);
  EXPECT_EQ(r.ax, 0);
}

TEST_F(FossilServiceTest, TransmitWithoutWaitRefusesWhenFullAndKeepsOrder) {
  Init();
  line_.capacity = 0;
  EXPECT_EQ(Queue(platform::kFossilBufferSize + 3), platform::kFossilBufferSize);
  line_.capacity = 1 << 20;
  Call(0x03);  // any call moves the buffer on
  ASSERT_EQ(line_.queued.size(), platform::kFossilBufferSize);
  for (size_t i = 0; i < line_.queued.size(); ++i)
    ASSERT_EQ(line_.queued[i], static_cast<uint8_t>(i)) << i;
}

TEST_F(FossilServiceTest, TransmitWithWaitIntoFullBufferBlocksInIdle) {
  Init();
  line_.capacity = 0;
  Queue(platform::kFossilBufferSize);
  int idles = 0;
  platform::machine().idleHook = [&] {
    ++idles;
    if (idles == 3) {  // the caller reads again
      line_.capacity = 1 << 20;
    }
  };
  const Regs r = Call(0x01, 0xAB);
  EXPECT_EQ(idles, 3);
  EXPECT_EQ(r.ax & 0x2000, 0x2000);  // room again
  line_.DrainToHost();
  ASSERT_EQ(line_.sent.size(), platform::kFossilBufferSize + 1);
  EXPECT_EQ(line_.sent.back(), 0xAB);
}

TEST_F(FossilServiceTest, TransmitWithWaitDoesNotHangWithoutCarrier) {
  Init();
  line_.capacity = 0;
  Queue(platform::kFossilBufferSize);
  line_.dcd = false;
  int idles = 0;
  platform::machine().idleHook = [&] { ++idles; };
  Call(0x01, 0x55);
  EXPECT_EQ(idles, 0);
}

TEST_F(FossilServiceTest, ReceiveWithWait) {
  Init();
  int idles = 0;
  platform::machine().idleHook = [&] {
    if (++idles == 2) line_.Inject("Z");
  };
  EXPECT_EQ(Call(0x02).ax, 'Z');
  EXPECT_EQ(idles, 2);

  // Nothing can come on a dropped line: the call returns at once with a failure mark.
  line_.dcd = false;
  idles = 0;
  EXPECT_EQ(Call(0x02).ax, 0x87FF);
  EXPECT_EQ(idles, 0);
  // Bytes that arrived before the drop are still delivered.
  line_.Inject("q");
  EXPECT_EQ(Call(0x02).ax, 'q');
}

// The caller typed a key and stopped reading while output is queued: nothing can change
// until the line takes bytes, so an idle point must be allowed to block.
TEST_F(FossilServiceTest, BusyOnlyWhileOutputCanLeave) {
  Init();
  line_.Inject("k");
  Call(0x03);
  ASSERT_TRUE(service_.InputWaiting());
  line_.capacity = 0;
  Queue(10);
  ASSERT_EQ(service_.OutputPending(0), 10u);
  EXPECT_FALSE(service_.Busy()) << "input the door has not taken kept the idle point awake";
  line_.capacity = 100;
  EXPECT_TRUE(service_.Busy());
  service_.Pump();
  EXPECT_FALSE(service_.Busy());
  // Output held by flow control cannot leave either.
  line_.capacity = 0;
  Queue(5);
  Call(0x0F, platform::kFossilCtsRts);
  line_.capacity = 100;
  line_.cts = false;
  EXPECT_FALSE(service_.Busy());
  line_.cts = true;
  EXPECT_TRUE(service_.Busy());
}

TEST_F(FossilServiceTest, PeekAndPurge) {
  Init();
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  EXPECT_FALSE(service_.InputWaiting());
  line_.Inject("ab");
  EXPECT_EQ(Call(0x0C).ax, 'a');
  EXPECT_TRUE(service_.InputWaiting());
  EXPECT_EQ(Call(0x0C).ax, 'a');  // peeking takes nothing
  EXPECT_EQ(Call(0x02).ax, 'a');
  Call(0x0A);
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  EXPECT_FALSE(service_.InputWaiting());

  line_.capacity = 0;
  Queue(10);
  EXPECT_EQ(service_.OutputPending(0), 10u);
  Call(0x09);
  EXPECT_EQ(service_.OutputPending(0), 0u);
  line_.capacity = 100;
  Call(0x03);
  EXPECT_TRUE(line_.queued.empty());
}

TEST_F(FossilServiceTest, DtrLowHangsUpAfterHeldOutputHasLeft) {
  Init();
  line_.capacity = 0;
  Queue(100);
  platform::machine().idleHook = [&] { line_.capacity = 1 << 20; };
  Call(0x06, 0);
  EXPECT_FALSE(line_.dtr);
  EXPECT_EQ(line_.outputAtDtrDrop, 100u);
  Call(0x06, 1);
  EXPECT_TRUE(line_.dtr);
  // Deinitialising leaves DTR as it is and stops the port.
  Call(0x05);
  EXPECT_TRUE(line_.dtr);
  EXPECT_FALSE(service_.Active(0));
}

// The writer's carrier and room checks are status calls made for every character: between
// two changes of the line they are answered from what the port already knows, and a byte
// sent in between does not make the next one look again; input arriving does.
TEST_F(FossilServiceTest, StatusCallsLookAtTheLineOnlyAfterItChanged) {
  Init();
  Call(0x03);
  const size_t looks = line_.pendingLooks;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Call(0x03).ax & 0x80, 0x80);  // carrier
    EXPECT_EQ(Call(0x0B, static_cast<uint8_t>('a' + i)).ax, 1);
  }
  EXPECT_EQ(line_.pendingLooks, looks);
  EXPECT_EQ(line_.SentText() + std::string(line_.queued.begin(), line_.queued.end()), "abcdefghij");
  line_.Inject("k");
  EXPECT_NE(Call(0x03).ax & 0x0100, 0);  // data ready
  EXPECT_GT(line_.pendingLooks, looks);
  line_.dcd = false;
  EXPECT_EQ(Call(0x03).ax & 0x80, 0);  // the carrier is read from the line at every call
}

TEST_F(FossilServiceTest, HardwareFlowHoldsTheCallerAndLosesNothing) {
  Init();
  Call(0x0F, platform::kFossilCtsRts);
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  line_.Inject(sent);
  Call(0x03);
  EXPECT_EQ(service_.InputPending(0), platform::kFossilBufferSize);
  EXPECT_EQ(line_.input.size(), 5000 - platform::kFossilBufferSize);
  EXPECT_FALSE(line_.rts);
  std::string got;
  while (got.size() < sent.size()) {
    const Regs r = Call(0x02);
    ASSERT_EQ(r.ah(), 0);
    got.push_back(static_cast<char>(r.al()));
  }
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(line_.rts);
  EXPECT_EQ(Call(0x03).ah() & platform::kFossilOverrun, 0);

  // CTS low holds output, CTS high lets it go.
  line_.cts = false;
  Queue(3, 'x');
  EXPECT_TRUE(line_.queued.empty());
  line_.cts = true;
  Call(0x03);
  EXPECT_EQ(std::string(line_.queued.begin(), line_.queued.end()), "xyz");
}

TEST_F(FossilServiceTest, SoftwareFlowBothWays) {
  Init();
  Call(0x0F, platform::kFossilObeyXoff | platform::kFossilSendXoff);
  // The caller's XOFF holds our output and never reaches the input buffer.
  line_.Inject("a\x13");
  Queue(2, '1');
  EXPECT_TRUE(line_.queued.empty());
  line_.Inject("\x11" "b");
  Call(0x03);
  EXPECT_EQ(std::string(line_.queued.begin(), line_.queued.end()), "12");
  EXPECT_EQ(Call(0x02).ax, 'a');
  EXPECT_EQ(Call(0x02).ax, 'b');

  // Our XOFF goes out when the input buffer fills, our XON when it has drained.
  line_.queued.clear();
  line_.Inject(std::string(platform::kFossilFlowFull, 'f'));
  Call(0x03);
  EXPECT_EQ(std::string(line_.queued.begin(), line_.queued.end()), "\x13");
  while (service_.InputPending(0) >= platform::kFossilFlowResume) Call(0x02);
  EXPECT_EQ(std::string(line_.queued.begin(), line_.queued.end()), "\x13\x11");
}

TEST_F(FossilServiceTest, DrainGivesUpOnAStalledLineButDeliversToAReadingOne) {
  Init();
  line_.capacity = 0;
  Queue(500);
  int idles = 0;
  platform::machine().idleHook = [&] { ++idles; };
  service_.DrainOutput(-1);
  EXPECT_EQ(service_.OutputPending(0), 500u);
  EXPECT_EQ(idles, 20);

  // A line that takes 100 bytes at each idle point gets everything.
  platform::machine().idleHook = [&] {
    line_.DrainToHost();
    line_.capacity = 100;
  };
  service_.DrainOutput(-1);
  line_.DrainToHost();
  EXPECT_EQ(line_.sent.size(), 500u);
}

TEST(FossilServiceInstall, SettingDecidesWhetherTheVectorIsInstalled) {
  platform::ResetMachine();
  const uint32_t before = platform::GetIntVec(platform::kFossilVector);
  std::string error;
  EXPECT_TRUE(platform::StartFossilServiceWith("off", &error));
  EXPECT_EQ(platform::GetIntVec(platform::kFossilVector), before);
  EXPECT_FALSE(platform::StartFossilServiceWith("maybe", &error));
  EXPECT_NE(error.find("ZEPHYR_FOSSIL"), std::string::npos);
  EXPECT_EQ(platform::GetIntVec(platform::kFossilVector), before);

  FakeSerialLine line;
  platform::FossilAttachLine(0, &line);
  ASSERT_TRUE(platform::StartFossilServiceWith("On", &error));
  const uint32_t entry = platform::GetIntVec(platform::kFossilVector);
  ASSERT_NE(entry, before);
  EXPECT_EQ(platform::GetFarWord(entry + 6), platform::kFossilSignature);
  Regs r;
  r.set_ah(0x04);
  platform::Intr(platform::kFossilVector, r);
  EXPECT_EQ(r.ax, platform::kFossilSignature);
  platform::FossilAttachLine(0, nullptr);
  platform::SetIntVec(platform::kFossilVector, before);
}

}  // namespace
