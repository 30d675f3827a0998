/*
 * Checks the ComPort calls of the FOSSIL driver, which reach it through INT 14h. The fixture
 * starts the platform's own FOSSIL service with a fake serial line on port 0, and the open, bulk
 * transfer and hang-up tests watch that line. EdgeCases points the interrupt at ScriptedEntry
 * instead, which logs the registers of a call and answers from the case's script. Results come
 * back in the global PortResult, so it is read right after the call it judges. Ports still open
 * are closed between cases and after a test, because the port table is global.
 */
#include "comm/fossil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/port.h"
#include "platform/bios/clock.h"
#include "platform/fossil/fossil_service.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "tests/support/fossil_fake_line.h"

namespace {

using platform::Regs;
using testsupport::FakeSerialLine;

// A FOSSIL whose answers the test scripts; it records every call's registers.
struct ScriptedFossil {
  std::vector<Regs> calls;
  bool answersInit = true;
  bool answersLine = true;              // function 00h changes AX
  bool fillsInfo = true;                // function 1Bh writes the block
  uint16_t inFree = 2048, outFree = 2048, outSize = 2048;
  // The top three bits are the rate and the low five the frame: 0xE3 is 111 for 9600 and 00011 for
  // no parity, one stop bit and 8 data bits.
  uint8_t baudCode = 0xE3;              // info byte 18
  uint16_t statusAx = 0x6088;
  uint16_t receiveAx = 0x0041;
  uint16_t peekAx = 0xFFFF;
  uint16_t putAx = 1;                   // function 0Bh result

  // The calls made with function `ah`.
  std::vector<Regs> With(uint8_t ah) const {
    std::vector<Regs> out;
    for (const Regs& r : calls)
      if (r.ah() == ah) out.push_back(r);
    return out;
  }
};
// The interrupt entry is a plain function with no context argument, so it finds its script here.
// ScriptedEntry dereferences the pointer unchecked, so it must be set before the first scripted
// call.
ScriptedFossil* scripted = nullptr;

void ScriptedEntry(Regs& r) {
  ScriptedFossil& s = *scripted;
  // Logged before an answer is written into r, so the log holds what the driver sent, not what it
  // got back.
  s.calls.push_back(r);
  switch (r.ah()) {
    case 0x00:
      if (s.answersLine) r.ax = s.statusAx;
      break;
    case 0x01:
    case 0x03:
      r.ax = s.statusAx;
      break;
    case 0x02:
      r.ax = s.receiveAx;
      break;
    case 0x04:
      // 0x1954 in AX is the signature by which a FOSSIL says it is there.
      if (s.answersInit) r.ax = 0x1954;
      break;
    case 0x0B:
      r.ax = s.putAx;
      break;
    case 0x0C:
      r.ax = s.peekAx;
      break;
    case 0x1B: {
      if (!s.fillsInfo) break;
      uint8_t* b = platform::FarBufferAt(static_cast<uint32_t>(r.es) << 16 | r.di, 19);
      if (b == nullptr) break;
      auto put = [b](int at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
      };
      // Word 0 is the block's own size, words 8 and 10 the input buffer's size and free space, 12
      // and 14 the same for output. Bytes 2 to 7, 16 and 17 are not written.
      put(0, 19);
      put(8, 2048);
      put(10, s.inFree);
      put(12, s.outSize);
      put(14, s.outFree);
      b[18] = s.baudCode;
      r.ax = 19;
      break;
    }
    default:
      break;
  }
}

class FossilDriverTest : public ::testing::Test {
 public:
  // The clock and the FOSSIL service go onto a freshly reset machine. The driver defaults come
  // before PortUseFossil so that they cannot undo the choice, and PortResult may still hold a code
  // from an earlier test.
  void SetUp() override {
    platform::ResetMachine();
    platform::machine().SetClock(
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(2024, 3, 5, 10, 0, 0)));
    PortDriverDefaults();
    PortUseFossil();
    PortResult = 0;
    platform::FossilAttachLine(0, &line_);
    ASSERT_TRUE(platform::StartFossilServiceWith("on"));
    scripted = &script_;
  }
  void TearDown() override {
    for (int i = 1; i <= MaxPorts; ++i)
      if (PortTable[i] != nullptr) {
        // PortDone nulls the pointer it is given and clears the table entry itself, so it gets a
        // local copy.
        ComPort* p = PortTable[i];
        PortDone(p);
      }
    // The line is detached after the ports are closed, and before line_ is destroyed with the
    // fixture.
    platform::FossilAttachLine(0, nullptr);
    PortDriverDefaults();
    scripted = nullptr;
    platform::ResetMachine();
  }
  // Points INT 14h at the scripted FOSSIL.
  void UseScripted() { platform::SetIntVec(0x14, platform::RegisterSoftInt(ScriptedEntry)); }
  // Keeps the line settings it finds and returns null when the open fails. The sizes of 1000 do
  // not reach the record, where a FOSSIL port shows 65535 for both.
  ComPort* Open(uint8_t comNum = 0) {
    ComPort* p = nullptr;
    PortInitKeep(p, comNum, 1000, 1000);
    return p;
  }

  FakeSerialLine line_;
  ScriptedFossil script_;
};

TEST_F(FossilDriverTest, OpenFillsTheRecord) {
  line_.divisor = 12;  // 9600 as the BBS left it
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PortResult, 0);
  EXPECT_EQ(p->Options, 0xA077);
  EXPECT_EQ(p->InSize, 65535);
  EXPECT_EQ(p->OutSize, 65535);
  EXPECT_EQ(p->TableIndex, 9);
  EXPECT_EQ(PortTable[9], p);
  EXPECT_TRUE(p->TxIdle);
  EXPECT_FALSE(p->Peekable);
  EXPECT_FALSE(p->BufferedOutput);
  EXPECT_EQ(p->Baud, 9600);
  EXPECT_EQ(p->DataBits, 8);
  EXPECT_TRUE(PortCarrier(p));
  PortDrainOutput(p, 10);  // returns at once: OutCount stays 0
  EXPECT_EQ(PortResult, 0);
  PortDone(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortTable[9], nullptr);
}

TEST_F(FossilDriverTest, NoFossilResidentFailsTheOpenWith2950) {
  platform::ResetMachine();  // a machine where ZEPHYR_FOSSIL=off left INT 14h alone
  ASSERT_TRUE(platform::StartFossilServiceWith("off"));
  // A non-null start value, never dereferenced, so that the null checked below can only come from
  // PortInitKeep.
  ComPort* p = reinterpret_cast<ComPort*>(1);
  PortInitKeep(p, 0, 1000, 1000);
  EXPECT_EQ(PortResult, 2950);
  EXPECT_EQ(p, nullptr);
  for (int i = 1; i <= MaxPorts; ++i) EXPECT_EQ(PortTable[i], nullptr);
}

// The driver's edge cases, each against the scripted FOSSIL.
TEST_F(FossilDriverTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(FossilDriverTest&, ScriptedFossil&)> run;
  };
  // Each body is a lambda, so a failed ASSERT leaves that case only; the loop below still closes
  // its ports and runs the next.
  const std::vector<Case> cases = {
      {"baud 305 selects the 300 code",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         PortSetLine(p, 305, 0, 8, 1);
         EXPECT_EQ(PortResult, 0);
         // One call of function 00h in all, so the open itself sends none. 0x43 is 010 for 300 and
         // 00011 for 8N1, while the record keeps the 305 asked for.
         ASSERT_EQ(s.With(0x00).size(), 1u);
         EXPECT_EQ(s.With(0x00)[0].al(), 0x43);
         EXPECT_EQ(p->Baud, 305);
       }},
      {"baud 57600 fails with 8903 and changes nothing",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         PortSetLine(p, 57600, 2, 7, 2);
         EXPECT_EQ(PortResult, 8903);
         EXPECT_TRUE(s.With(0x00).empty());
         EXPECT_EQ(p->Baud, 9600);
         EXPECT_EQ(p->Parity, 0);
         EXPECT_EQ(p->DataBits, 8);
         EXPECT_EQ(p->StopBits, 1);
       }},
      {"baud 0 keeps the record's rate, even parity, 7E2",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         PortSetLine(p, 0, 2, 7, 2);
         EXPECT_EQ(PortResult, 0);
         // 0xE0 is the 9600 taken from the record, 0x18 even parity, 0x04 two stop bits and 0x02
         // seven data bits, together 0xFE.
         EXPECT_EQ(s.With(0x00).at(0).al(), 0xE0 | 0x18 | 0x04 | 0x02);
         EXPECT_EQ(p->Baud, 9600);
         EXPECT_EQ(p->Parity, 2);
       }},
      {"port number 9 sends DX = 1 for the line parameters",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open(9);
         ASSERT_NE(p, nullptr);
         PortSetLine(p, 2400, 0, 8, 1);
         EXPECT_EQ(s.With(0x00).at(0).dx, 1);
         EXPECT_EQ(s.With(0x04).at(0).dx, 9);  // the other calls name the port itself
       }},
      {"mark parity is refused with 8907",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         PortSetLine(p, 2400, 3, 8, 1);
         EXPECT_EQ(PortResult, 8907);
         EXPECT_TRUE(s.With(0x00).empty());
       }},
      {"nine data bits are refused with 8904 instead of spilling into the stop bit",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         // The field holds the data bits less 5 in two bits: 8 gives 3, but 9 would give 4, which
         // is the stop bit.
         PortSetLine(p, 2400, 0, 9, 1);
         EXPECT_EQ(PortResult, 8904);
         EXPECT_TRUE(s.With(0x00).empty());
       }},
      {"a driver that leaves AX alone refuses the line settings: 8900",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         s.answersLine = false;
         ComPort* p = t.Open();
         PortSetLine(p, 2400, 0, 8, 1);
         EXPECT_EQ(PortResult, 8900);
         EXPECT_EQ(p->Baud, 9600);
       }},
      {"PortInit undoes the open when the line settings fail",
       [](FossilDriverTest&, ScriptedFossil&) {
         ComPort* p = nullptr;
         PortInit(p, 0, 57600, 0, 8, 1, 100, 100, 0x0077);
         EXPECT_EQ(PortResult, 8903);
         EXPECT_EQ(p, nullptr);
         EXPECT_EQ(PortTable[9], nullptr);
         PortInit(p, 0, 2400, 0, 8, 1, 100, 100, 0x0077);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->Options, 0x0077);  // the given options replace the FOSSIL ones
       }},
      {"peek at position 2 gives 18904 and 0xFF",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         // 0x55 marks a byte the call did not touch. Position 2 is refused without asking the
         // driver and stores 0xFF; an empty buffer at position 1 leaves the mark in place.
         uint8_t c = 0x55;
         PortPeekChar(p, c, 2);
         EXPECT_EQ(PortResult, 18904);
         EXPECT_EQ(c, 0xFF);
         EXPECT_TRUE(s.With(0x0C).empty());
         c = 0x55;
         PortPeekChar(p, c, 1);
         EXPECT_EQ(PortResult, 12922);
         EXPECT_EQ(c, 0x55);
         s.peekAx = 0x0062;
         PortPeekChar(p, c, 1);
         EXPECT_EQ(PortResult, 0);
         EXPECT_EQ(c, 'b');
       }},
      {"a second port takes entry 10; entries 1..8 stay free",
       [](FossilDriverTest& t, ScriptedFossil&) {
         ComPort* a = t.Open(0);
         ComPort* b = t.Open(1);
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(a->TableIndex, 9);
         EXPECT_EQ(b->TableIndex, 10);
         for (int i = 1; i <= 8; ++i) EXPECT_EQ(PortTable[i], nullptr);
       }},
      {"a full port table gives 2900 and nothing allocated",
       [](FossilDriverTest& t, ScriptedFossil&) {
         for (int i = 9; i <= MaxPorts; ++i) ASSERT_NE(t.Open(0), nullptr);
         ComPort* p = reinterpret_cast<ComPort*>(1);
         PortInitKeep(p, 0, 100, 100);
         EXPECT_EQ(PortResult, 2900);
         EXPECT_EQ(p, nullptr);
       }},
      {"line from an untouched information block reads 9600",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         s.fillsInfo = false;
         ComPort* p = t.Open();
         int32_t baud = 0;
         uint8_t parity = 9, data = 0, stop = 0;
         PortGetLine(p, baud, parity, data, stop, true);
         EXPECT_EQ(baud, 9600);
         EXPECT_EQ(parity, 0);
         EXPECT_EQ(data, 8);
         EXPECT_EQ(stop, 1);
         EXPECT_EQ(s.With(0x1B).back().cx, 21);
       }},
      {"buffer status: 2000 of 2048 free is more than 90 per cent",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         s.inFree = 2000;
         s.outFree = 2000;
         uint16_t inFree, outFree, inUsed, outUsed;
         PortBufferStatus(p, inFree, outFree, inUsed, outUsed);
         // Input space is passed on as reported, but output is all or nothing: 2000 / 2048 is 97.7
         // per cent and gives 65535, 1800 / 2048 is 87.9 and gives 0. Used is size less free.
         EXPECT_EQ(inFree, 2000);
         EXPECT_EQ(outFree, 65535);
         EXPECT_EQ(inUsed, 48);
         EXPECT_EQ(outUsed, 48);
         s.outFree = 1800;
         PortBufferStatus(p, inFree, outFree, inUsed, outUsed);
         EXPECT_EQ(outFree, 0);
         EXPECT_EQ(outUsed, 248);
       }},
      {"buffer status: one byte used counts as none only with the ring slack option",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         s.outFree = 2047;
         uint16_t inFree, outFree, inUsed, outUsed;
         PortBufferStatus(p, inFree, outFree, inUsed, outUsed);
         EXPECT_EQ(outUsed, 0);
         PortClearOptions(p, OptFossilRingSlack);
         PortBufferStatus(p, inFree, outFree, inUsed, outUsed);
         EXPECT_EQ(outUsed, 1);
         s.outSize = 0;  // a zero size never divides
         PortBufferStatus(p, inFree, outFree, inUsed, outUsed);
         EXPECT_EQ(outFree, 0);
       }},
      {"unsupported operations report 18911",
       [](FossilDriverTest& t, ScriptedFossil&) {
         ComPort* p = t.Open();
         bool dtr = false, rts = false;
         PortGetModem(p, dtr, rts);
         EXPECT_EQ(PortResult, 18911);
         EXPECT_TRUE(dtr && rts);
         // Cleared between calls, so each 18911 is known to come from the call just before it.
         PortResult = 0;
         PortSendBreak(p);
         EXPECT_EQ(PortResult, 18911);
         PortResult = 0;
         PortSWFlowChars(p, 1, 2, true);
         EXPECT_EQ(PortResult, 18911);
         PortResult = 0;
         PortSetAddress(0, 0x3F8, 4, 0x0C);
         EXPECT_EQ(PortResult, 18911);
       }},
      {"get with nothing waiting leaves 12922 and C; AH with the low bits set is a time-out",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         uint8_t c = 0x55;
         // Status 0x60 has bit 0 clear, so the driver gives up without calling function 02h, which
         // would wait for a byte. 0x61 sets the bit and lets the read go ahead.
         PortGetChar(p, c);
         EXPECT_EQ(PortResult, 12922);
         EXPECT_EQ(c, 0x55);
         EXPECT_TRUE(s.With(0x02).empty());
         s.statusAx = 0x6188;
         PortGetChar(p, c);
         EXPECT_EQ(PortResult, 0);
         EXPECT_EQ(c, 'A');
         s.receiveAx = 0x8741;
         PortGetChar(p, c);
         EXPECT_EQ(PortResult, 12923);
         EXPECT_EQ(c, 0xFF);
       }},
      {"put without waiting: a refused byte is 12921",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         // Without the wait option a byte goes through function 0Bh, where AX 0 means it was not
         // taken; with it, through 01h. Hence one call of 01h and two of 0Bh at the end.
         PortClearOptions(p, OptFossilWaitSend);
         s.putAx = 0;
         PortPutChar(p, 'x');
         EXPECT_EQ(PortResult, 12921);
         s.putAx = 1;
         PortPutChar(p, 'y');
         EXPECT_EQ(PortResult, 0);
         PortSetOptions(p, OptFossilWaitSend);
         PortPutChar(p, 'z');
         EXPECT_EQ(s.With(0x01).size(), 1u);
         EXPECT_EQ(s.With(0x0B).size(), 2u);
       }},
      {"flow control bits of function 0Fh",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         PortHWFlowSet(p, true, 4000, 500, 0x02);
         EXPECT_EQ(PortResult, 8904);
         EXPECT_EQ(PortHWFlowState(p), 0);
         PortEnableHWFlow(p, 4000, 500, 0x0A);
         EXPECT_EQ(PortResult, 0);
         EXPECT_EQ(PortHWFlowState(p), 1);
         PortSWFlowSet(p, true, 100, 50, 0x03);
         EXPECT_EQ(PortSWFlowState(p), 1);
         PortHWFlowSet(p, false, 0, 0, 0);
         PortSWFlowSet(p, false, 0, 0, 0);
         const std::vector<Regs> flow = s.With(0x0F);
         ASSERT_EQ(flow.size(), 4u);
         // Each call sends the whole flow state, not the change: 0x02 for hardware flow, 0x0B with
         // the software bits 0x09 added, 0x09 once hardware flow is off, then 0. The refused mask
         // 0x02 sent nothing.
         EXPECT_EQ(flow[0].al(), 0x02);
         EXPECT_EQ(flow[1].al(), 0x0B);
         EXPECT_EQ(flow[2].al(), 0x09);
         EXPECT_EQ(flow[3].al(), 0x00);
         EXPECT_EQ(PortSWFlowState(p), 0);
       }},
      {"DTR goes to the driver, RTS only into the record",
       [](FossilDriverTest& t, ScriptedFossil& s) {
         ComPort* p = t.Open();
         PortSetModem(p, false, true);
         EXPECT_EQ(s.With(0x06).at(0).al(), 0);
         // Bit 0 is DTR and bit 1 RTS, so 0x02 is RTS alone.
         EXPECT_EQ(p->ModemControl & 0x03, 0x02);
         PortSetDTR(p, true);
         EXPECT_EQ(s.With(0x06).at(1).al(), 1);
         EXPECT_EQ(p->ModemControl & 0x03, 0x03);
         PortFlushBuffers(p, true, true);
         EXPECT_EQ(s.With(0x0A).size(), 1u);
         EXPECT_EQ(s.With(0x09).size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning in place keeps the address that scripted points to, and the empty log makes the
    // call counts hold for one case.
    script_ = ScriptedFossil{};
    UseScripted();
    c.run(*this, script_);
    for (int i = 1; i <= MaxPorts; ++i)
      if (PortTable[i] != nullptr) {
        ComPort* p = PortTable[i];
        PortDone(p);
      }
    PortResult = 0;
  }
}

TEST_F(FossilDriverTest, OneMegabyteTransmitArrivesWholeAndInOrder) {
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  line_.capacity = 4096;
  int idles = 0;
  platform::machine().idleHook = [&] {
    ++idles;
    line_.DrainToHost();
  };
  std::vector<uint8_t> data(1 << 20);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    // A fixed start value gives the same bytes on each run. Bits 16 to 23 are taken because the
    // low bits of such a generator repeat after short cycles.
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  for (uint8_t b : data) {
    while (!PortTransmitReady(p)) platform::machine().Idle();
    PortPutChar(p, b);
    ASSERT_EQ(PortResult, 0);
  }
  // The FOSSIL's buffer is emptied onto the line first, then the line to the host; the other way
  // round the last bytes could be missing from sent.
  platform::fossilService().DrainOutput(0);
  line_.DrainToHost();
  // 1048576 / 4096 is 256 line fills, so the bound of 200 lies a little below that.
  EXPECT_GT(idles, 200);  // the line really held the door back
  ASSERT_EQ(line_.sent.size(), data.size());
  EXPECT_TRUE(line_.sent == data);
}

TEST_F(FossilDriverTest, ReceiveWithHardwareFlowLosesNothing) {
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortEnableHWFlow(p, 4000, 500, 0x0A);
  std::vector<uint8_t> sent(100000);
  // i * 7 alone repeats every 256 bytes; i / 251 shifts it, so byte 256 is 1 where byte 0 is 0,
  // and a lost or doubled block shows.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
  line_.Inject(sent);
  std::vector<uint8_t> got;
  bool rtsDropped = false;
  while (got.size() < sent.size()) {
    ASSERT_TRUE(PortCharReady(p)) << "after " << got.size();
    // Remembers a drop seen at any byte, as RTS is up again once the buffer has emptied.
    rtsDropped = rtsDropped || !line_.rts;
    uint8_t c = 0;
    PortGetChar(p, c);
    ASSERT_EQ(PortResult, 0);
    got.push_back(c);
  }
  EXPECT_TRUE(got == sent);
  EXPECT_TRUE(rtsDropped);
  EXPECT_TRUE(line_.rts);
}

TEST_F(FossilDriverTest, HangUpDropsDtrOnTheLine) {
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  // Raised first so that the drop below is a real change.
  PortSetDTR(p, true);
  EXPECT_TRUE(PortCarrier(p));
  PortSetDTR(p, false);
  EXPECT_FALSE(line_.dtr);
  line_.dcd = false;  // the line went down after the hang-up
  EXPECT_FALSE(PortCarrier(p));
  PortSetDTR(p, true);
  EXPECT_TRUE(line_.dtr);
}

}  // namespace
