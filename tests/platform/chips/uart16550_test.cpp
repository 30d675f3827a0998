/*
 * Drives a UART model through its register ports as a serial driver would, with a scripted host
 * line on its far side. Register writes queue output and set modes; Service then exchanges bytes
 * with the line, samples its modem inputs and takes the current time in microseconds, and register
 * reads show the outcome. InjectReceived puts bytes straight into the receiver, which is how the
 * tests produce errors and overruns. The tests supply the time themselves, so time-outs are exact
 * and nothing waits on a real clock.
 */
#include "platform/chips/uart16550.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using platform::Fcr;
using platform::Ier;
using platform::IirId;
using platform::Lcr;
using platform::Lsr;
using platform::Mcr;
using platform::Msr;
using platform::Uart16550;
using platform::UartReg;
using platform::UartType;

// A scripted host line: bytes to deliver, bytes sent, room, modem inputs and outputs.
class FakeLine final : public platform::SerialLine {
 public:
  size_t Pending() const override { return incoming.size(); }
  // Hands over at most max bytes, oldest first, and keeps the rest queued, so a test can see what
  // the UART has not yet taken.
  size_t Receive(uint8_t* out, size_t max) override {
    size_t n = 0;
    while (n < max && !incoming.empty()) {
      out[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  size_t Room() const override { return room; }
  // The count must stay within Room(): room is unsigned and would wrap to a huge value if more
  // were sent.
  void Send(const uint8_t* data, size_t count) override {
    sent.insert(sent.end(), data, data + count);
    room -= count;
  }
  bool Drained() const override { return true; }
  bool Dcd() const override { return dcd; }
  bool Dsr() const override { return dsr; }
  bool Cts() const override { return cts; }
  bool Ri() const override { return ri; }
  // Each call is logged, even one that repeats the level, so comparing the whole log also catches
  // redundant calls.
  void SetDtr(bool on) override { dtrLog.push_back(on); }
  void SetRts(bool on) override { rtsLog.push_back(on); }
  void GetLineSettings(uint16_t& d, uint8_t& l) const override {
    d = divisor;
    l = lcr;
  }
  void SetLineSettings(uint16_t d, uint8_t l) override {
    divisor = d;
    lcr = l;
    ++settingsCalls;
  }

  std::deque<uint8_t> incoming;
  std::vector<uint8_t> sent;
  size_t room = 4096;
  bool dcd = true, dsr = true, cts = true, ri = false;
  std::vector<bool> dtrLog, rtsLog;
  uint16_t divisor = 3;  // 38400
  uint8_t lcr = 0x03;    // 8N1
  int settingsCalls = 0;
};

// The UART starts with no line attached; tests that need the host side call Attach themselves,
// after any changes to the line's initial settings. The levels vector holds each interrupt level
// the UART reports, in order.
class UartTest : public ::testing::Test {
 protected:
  explicit UartTest(UartType type = UartType::k16550A) : uart(type) {
    uart.irqSink = [this](bool level) { levels.push_back(level); };
  }
  uint8_t R(UartReg r) { return uart.In(+r); }
  void W(UartReg r, uint8_t v) { uart.Out(+r, v); }
  // Drops the FIFO bits, so the same comparison holds with the FIFOs on or off.
  uint8_t IirIdField() { return R(UartReg::kIir) & platform::kIirIdMask; }

  Uart16550 uart;
  FakeLine line;
  std::vector<bool> levels;
};

constexpr uint8_t Id(IirId id) { return +id; }

TEST_F(UartTest, IirReportsSourcesByPriority) {
  uart.Attach(&line);
  W(UartReg::kMcr, +Mcr::kOut2);
  W(UartReg::kIer, +Ier::kThre);          // THRE pending from here on
  line.cts = false;                        // a modem status change
  // The changed CTS input becomes a modem status interrupt only when Service samples the line.
  uart.Service(0);
  uart.InjectReceived('x', +Lsr::kFramingError);  // received data with a line status error
  struct Case {
    uint8_t ier;
    IirId expected;
  };
  // All four sources stay pending across the rows, and IER alone decides which are visible. For
  // example 0x0B leaves out line status, so received data wins, and 0x0A leaves out both, so THRE
  // does.
  const Case cases[] = {
      {0x0F, IirId::kLineStatus}, {0x0B, IirId::kRxData},      {0x0A, IirId::kThre},
      {0x08, IirId::kModemStatus}, {0x00, IirId::kNone},        {0x0C, IirId::kLineStatus},
      {0x09, IirId::kRxData},      {0x06, IirId::kLineStatus},
  };
  for (const Case& c : cases) {
    W(UartReg::kIer, static_cast<uint8_t>(c.ier & ~+Ier::kThre));  // reading THRE would clear it:
    W(UartReg::kIer, c.ier);                                        // re-arm by enabling it again
    EXPECT_EQ(IirIdField(), Id(c.expected)) << "IER " << int(c.ier);
  }
}

TEST_F(UartTest, LineStatusOutranksThreAndThreSurvivesThatRead) {
  W(UartReg::kMcr, +Mcr::kOut2);
  W(UartReg::kIer, +Ier::kLineStatus | Ier::kThre);
  uart.InjectReceived('a', +Lsr::kParityError);
  EXPECT_EQ(R(UartReg::kIir), 0x06);
  EXPECT_EQ(R(UartReg::kIir), 0x06);  // still the line status: nothing cleared
  // Reading LSR returns the parity error and clears it, which uncovers the THRE interrupt waiting
  // below.
  EXPECT_EQ(R(UartReg::kLsr) & +Lsr::kParityError, +Lsr::kParityError);
  EXPECT_EQ(R(UartReg::kIir), 0x02);  // THRE stayed pending behind it
  EXPECT_EQ(R(UartReg::kIir), 0x01);  // and reading it as the report cleared it
  EXPECT_FALSE(uart.IrqLevel());
}

TEST_F(UartTest, ReadingIirClearsThreOnlyWhenThreWasReported) {
  uart.Attach(&line);
  W(UartReg::kIer, +Ier::kThre | Ier::kModemStatus);
  line.dsr = false;
  uart.Service(0);
  EXPECT_EQ(R(UartReg::kIir), 0x02);
  // Bit 0 of IIR is clear while an interrupt is pending, so 0x00 is a modem status report and 0x01
  // means none.
  EXPECT_EQ(R(UartReg::kIir), 0x00);  // modem status below it; THRE gone
  EXPECT_EQ(R(UartReg::kIir), 0x00);  // modem status is cleared by reading MSR, not IIR
  EXPECT_EQ(R(UartReg::kMsr) & +Msr::kDeltaDsr, +Msr::kDeltaDsr);
  EXPECT_EQ(R(UartReg::kIir), 0x01);
}

TEST_F(UartTest, EnablingThreInterruptWithEmptyTransmitterRaisesThreAgain) {
  W(UartReg::kIer, 0x0F);
  EXPECT_EQ(R(UartReg::kIir), 0x02);
  EXPECT_EQ(R(UartReg::kIir), 0x01);
  // The THRE interrupt is raised when its enable bit goes from 0 to 1 with the transmitter empty.
  // Drivers use this to start sending without writing a first byte themselves.
  W(UartReg::kIer, 0x00);
  W(UartReg::kIer, 0x0F);
  EXPECT_EQ(R(UartReg::kIir), 0x02);
  EXPECT_EQ(R(UartReg::kIer), 0x0F);
  W(UartReg::kIer, 0xFF);  // the upper bits do not exist
  EXPECT_EQ(R(UartReg::kIer), 0x0F);
}

TEST_F(UartTest, ThrWriteClearsThreAndTheLineTakesTheByteAtService) {
  uart.Attach(&line);
  W(UartReg::kIer, +Ier::kThre);
  W(UartReg::kThr, 'A');
  EXPECT_EQ(IirIdField(), Id(IirId::kNone));
  EXPECT_EQ(R(UartReg::kLsr) & (+Lsr::kThre | Lsr::kTemt), 0);
  line.room = 0;
  uart.Service(10);  // the host cannot take it yet
  EXPECT_EQ(R(UartReg::kLsr) & +Lsr::kThre, 0);
  line.room = 10;
  // Once the line has room the byte leaves, both empty bits return, and THRE is reported again
  // without another IER write.
  uart.Service(20);
  EXPECT_EQ(line.sent, std::vector<uint8_t>{'A'});
  EXPECT_EQ(R(UartReg::kLsr) & (+Lsr::kThre | Lsr::kTemt), +Lsr::kThre | Lsr::kTemt);
  EXPECT_EQ(IirIdField(), Id(IirId::kThre));
}

TEST_F(UartTest, ThrWritesInFifoModeAreTakenWithoutWaitingForThre) {
  uart.Attach(&line);
  W(UartReg::kFcr, 0x07);
  line.room = 0;
  // No Service runs between these writes, so values 0 to 15 fill the FIFO and the last four are
  // lost.
  for (int i = 0; i < 20; ++i) W(UartReg::kThr, static_cast<uint8_t>(i));
  EXPECT_EQ(uart.TxCount(), 16u);  // beyond 16 the new byte is dropped
  line.room = 5;
  uart.Service(0);  // batched: as much as the line takes
  EXPECT_EQ(line.sent.size(), 5u);
  // Eleven bytes are still queued, and in FIFO mode THRE means that the whole transmit FIFO is
  // empty.
  EXPECT_EQ(R(UartReg::kLsr) & +Lsr::kThre, 0);
  line.room = 100;
  uart.Service(1);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(line.sent, expected);
  EXPECT_NE(R(UartReg::kLsr) & +Lsr::kTemt, 0);
}

TEST_F(UartTest, CharacterTimeOutAfterFourCharacterTimesBelowTheTrigger) {
  uart.Attach(&line);  // 38400 8N1: four characters take 1042 us
  W(UartReg::kMcr, +Mcr::kOut2);
  W(UartReg::kFcr, +Fcr::kEnable | Fcr::kTrigger8);
  W(UartReg::kIer, +Ier::kRxData);
  // Four characters of 10 bits at 38400 baud take 1041.67 us, rounded up so that the time-out
  // never comes early.
  ASSERT_EQ(uart.TimeoutMicros(), 1042u);
  line.incoming = {'a', 'b', 'c'};
  uart.Service(5000);
  EXPECT_EQ(uart.RxCount(), 3u);
  EXPECT_EQ(R(UartReg::kIir), 0xC1);  // below the trigger: nothing yet
  // The bytes arrived at 5000, so the time-out is due at 5000 + 1042.
  EXPECT_EQ(uart.NextDeadline(), 6042u);
  uart.Service(6041);
  EXPECT_EQ(R(UartReg::kIir), 0xC1);
  EXPECT_FALSE(uart.IrqLevel());
  uart.Service(6042);
  EXPECT_EQ(R(UartReg::kIir), 0xCC);
  EXPECT_TRUE(uart.IrqLevel());
  // Reading a byte ends the time-out and starts it again (from the next service).
  EXPECT_EQ(R(UartReg::kRbr), 'a');
  EXPECT_EQ(R(UartReg::kIir), 0xC1);
  // A register read carries no time, so the wait restarts at the next Service: 7000 + 1042 = 8042.
  uart.Service(7000);
  EXPECT_EQ(uart.NextDeadline(), 8042u);
  uart.Service(8041);
  EXPECT_EQ(R(UartReg::kIir), 0xC1);
  uart.Service(8042);
  EXPECT_EQ(R(UartReg::kIir), 0xCC);
  // A new byte also restarts it.
  line.incoming = {'d'};
  uart.Service(8100);
  EXPECT_EQ(R(UartReg::kIir), 0xC1);
  // Reaching the trigger reports received data at once.
  line.incoming = {'e', 'f', 'g', 'h', 'i'};
  // Two of the first three bytes are left, 'd' makes three, and these five bring the FIFO to its
  // trigger of 8.
  uart.Service(8101);
  EXPECT_EQ(uart.RxCount(), 8u);
  EXPECT_EQ(R(UartReg::kIir), 0xC4);
}

TEST(UartTiming, FourCharacterTimesFollowDivisorAndFormat) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    uint64_t micros;
  };
  // The expected time is 4 * bits * divisor / 115200 seconds, rounded up to whole microseconds.
  // The bits include start, parity and stop bits: 0x1F gives 1 + 8 + 1 + 2 = 12, so divisor 1
  // takes 416.67, hence 417.
  const Case cases[] = {
      {3, 0x03, 1042},     // 38400 8N1: 10 bits
      {12, 0x03, 4167},    // 9600 8N1
      {1, 0x1F, 417},      // 115200 8E2: 12 bits
      {96, 0x04, 25000},   // 1200 5N1.5: 7.5 bits
      {384, 0x0A, 133334}, // 300 7O1: 10 bits
  };
  for (const Case& c : cases) {
    Uart16550 uart;
    // With bit 7 of LCR set, ports 0 and 1 are the two halves of the divisor. The last write
    // clears that bit and sets the format at once.
    uart.Out(3, 0x80);
    uart.Out(0, static_cast<uint8_t>(c.divisor & 0xFF));
    uart.Out(1, static_cast<uint8_t>(c.divisor >> 8));
    uart.Out(3, c.lcr);
    EXPECT_EQ(uart.TimeoutMicros(), c.micros) << c.divisor << " " << int(c.lcr);
  }
}

TEST_F(UartTest, FifoOverrunKeepsTheFifoAndSetsOverrun) {
  W(UartReg::kFcr, 0xC1);
  W(UartReg::kIer, +Ier::kLineStatus | Ier::kRxData);
  for (int i = 0; i < 17; ++i) uart.InjectReceived(static_cast<uint8_t>(i));
  EXPECT_EQ(uart.RxCount(), 16u);
  // The seventeenth byte is lost and the first sixteen stay. Line status outranks received data,
  // so the overrun is reported until LSR is read.
  EXPECT_EQ(R(UartReg::kIir), 0xC6);
  EXPECT_EQ(R(UartReg::kLsr) & (+Lsr::kOverrun | Lsr::kDataReady), +Lsr::kOverrun | Lsr::kDataReady);
  EXPECT_EQ(R(UartReg::kLsr) & +Lsr::kOverrun, 0);  // cleared by the read
  EXPECT_EQ(R(UartReg::kIir), 0xC4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(R(UartReg::kRbr), i);
  EXPECT_EQ(R(UartReg::kLsr) & +Lsr::kDataReady, 0);
}

TEST_F(UartTest, WithoutFifoAnOverrunReplacesTheUnreadByte) {
  // The reverse of the FIFO case: here the newer byte survives and the unread one is lost.
  uart.InjectReceived('1');
  uart.InjectReceived('2');
  EXPECT_EQ(R(UartReg::kLsr) & (+Lsr::kOverrun | Lsr::kDataReady), +Lsr::kOverrun | Lsr::kDataReady);
  EXPECT_EQ(R(UartReg::kRbr), '2');
}

TEST_F(UartTest, BytesFromTheLineNeverOverrun) {
  uart.Attach(&line);
  for (int i = 0; i < 40; ++i) line.incoming.push_back(static_cast<uint8_t>(i));
  for (uint8_t fcr : {uint8_t{0x00}, uint8_t{0xC1}}) {
    W(UartReg::kFcr, fcr);
    std::vector<uint8_t> got;
    uint64_t t = 0;
    while (got.size() < 20) {
      // The UART takes from the line only what it can hold, one byte or sixteen, and the rest wait
      // in the line's queue.
      uart.Service(t += 10);
      ASSERT_LE(uart.RxCount(), fcr != 0 ? 16u : 1u);
      while (true) {
        const uint8_t lsr = R(UartReg::kLsr);
        ASSERT_EQ(lsr & +Lsr::kOverrun, 0);
        if ((lsr & +Lsr::kDataReady) == 0) break;
        got.push_back(R(UartReg::kRbr));
      }
    }
    // The first round used up 0 to 19, so the FIFO round must begin at 20; a later start would
    // mean bytes lost in between.
    EXPECT_EQ(got.front(), fcr != 0 ? 20 : 0);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  }
}

TEST_F(UartTest, ErrorBitsOfAFifoByteShowWhenItReachesTheTop) {
  W(UartReg::kFcr, 0x01);
  uart.InjectReceived('a');
  uart.InjectReceived('b', +Lsr::kFramingError);
  // The FIFO error bit covers the whole queue, so it shows while the good 'a' is on top. The
  // framing error itself appears only once 'b' gets there.
  EXPECT_EQ(R(UartReg::kLsr), +Lsr::kDataReady | Lsr::kThre | Lsr::kTemt | Lsr::kFifoError);
  EXPECT_EQ(R(UartReg::kRbr), 'a');
  EXPECT_EQ(R(UartReg::kLsr), +Lsr::kDataReady | Lsr::kThre | Lsr::kTemt | Lsr::kFramingError | Lsr::kFifoError);
  EXPECT_EQ(R(UartReg::kRbr), 'b');
  EXPECT_EQ(R(UartReg::kLsr), +Lsr::kThre | Lsr::kTemt);
}

TEST_F(UartTest, DivisorLatchAccessAndLineSettings) {
  // Set before Attach, because the UART takes its divisor and format from the line at that moment.
  line.divisor = 12;
  line.lcr = 0x1A;  // 7E1
  uart.Attach(&line);
  EXPECT_EQ(R(UartReg::kLcr), 0x1A);
  W(UartReg::kIer, 0x05);
  // The same format with bit 7 added, so only the meaning of ports 0 and 1 changes.
  W(UartReg::kLcr, 0x9A);
  EXPECT_EQ(R(UartReg::kDll), 12);
  EXPECT_EQ(R(UartReg::kDlm), 0);
  W(UartReg::kDll, 0x80);  // 900 baud: 0x0080
  W(UartReg::kDlm, 0x00);
  EXPECT_EQ(line.settingsCalls, 0);  // nothing half-written reaches the line
  // Clearing bit 7 passes the finished divisor and the new format to the line in a single call.
  W(UartReg::kLcr, 0x03);
  EXPECT_EQ(line.settingsCalls, 1);
  EXPECT_EQ(line.divisor, 0x80);
  EXPECT_EQ(line.lcr, 0x03);
  EXPECT_EQ(R(UartReg::kIer), 0x05);  // DLM writes did not touch IER
  W(UartReg::kLcr, 0x03);
  EXPECT_EQ(line.settingsCalls, 1);  // unchanged settings are not sent again
  W(UartReg::kThr, 'z');             // THR again, not DLL
  EXPECT_EQ(uart.Divisor(), 0x80);
  EXPECT_EQ(uart.TxCount(), 1u);
}

TEST_F(UartTest, ModemStatusDeltasAreSetOnChangeAndClearedOnRead) {
  uart.Attach(&line);
  EXPECT_EQ(R(UartReg::kMsr), +Msr::kCts | Msr::kDsr | Msr::kDcd);  // no deltas at attach
  struct Step {
    bool cts, dsr, ri, dcd;
    uint8_t msr;
  };
  // Each row is compared with the inputs of the row before, starting from CTS, DSR and DCD on. RI
  // rising in the second row therefore sets no delta bit; only its fall in the third does.
  const Step steps[] = {
      {false, true, false, true, +Msr::kDeltaCts | Msr::kDsr | Msr::kDcd},
      {false, false, true, true, +Msr::kDeltaDsr | Msr::kRi | Msr::kDcd},
      {false, false, false, true, +Msr::kTrailingRi | Msr::kDcd},  // RI's trailing edge only
      {false, false, false, false, +Msr::kDeltaDcd},
      {true, true, false, true, +Msr::kDeltaCts | Msr::kDeltaDsr | Msr::kDeltaDcd | Msr::kCts | Msr::kDsr | Msr::kDcd},
  };
  for (const Step& s : steps) {
    line.cts = s.cts;
    line.dsr = s.dsr;
    line.ri = s.ri;
    line.dcd = s.dcd;
    uart.Service(0);
    EXPECT_EQ(R(UartReg::kMsr), s.msr);
    // The first read cleared the deltas, so the second shows just the current levels in the upper
    // half.
    EXPECT_EQ(R(UartReg::kMsr), s.msr & 0xF0);
  }
}

TEST_F(UartTest, ModemControlReachesTheLineOnChange) {
  uart.Attach(&line);
  EXPECT_EQ(R(UartReg::kMcr), +Mcr::kDtr | Mcr::kRts);  // as the BBS left the port
  W(UartReg::kMcr, +Mcr::kDtr | Mcr::kRts | Mcr::kOut2);
  EXPECT_TRUE(line.dtrLog.empty());
  // DTR falls here and RTS on the next line; the third write raises both, which gives each log one
  // false and one true.
  W(UartReg::kMcr, +Mcr::kRts | Mcr::kOut2);
  W(UartReg::kMcr, +Mcr::kOut2);
  W(UartReg::kMcr, +Mcr::kDtr | Mcr::kRts | Mcr::kOut2);
  EXPECT_EQ(line.dtrLog, (std::vector<bool>{false, true}));
  EXPECT_EQ(line.rtsLog, (std::vector<bool>{false, true}));
  // The upper three bits must read as zero, since DetectType takes anything else there for a
  // missing chip.
  EXPECT_EQ(R(UartReg::kMcr) & 0xE0, 0);
}

TEST_F(UartTest, LoopbackRoutesTransmitterAndModemControlBack) {
  uart.Attach(&line);
  line.incoming = {'L'};
  W(UartReg::kIer, +Ier::kRxData);
  W(UartReg::kMcr, +Mcr::kLoopback | Mcr::kDtr | Mcr::kOut1 | Mcr::kOut2);
  EXPECT_EQ(line.dtrLog, std::vector<bool>{false});  // output pins held inactive
  // Loopback feeds the outputs back as inputs: DTR to DSR, RTS to CTS, OUT1 to RI and OUT2 to DCD.
  EXPECT_EQ(R(UartReg::kMsr) & 0xF0, +Msr::kDsr | Msr::kRi | Msr::kDcd);
  W(UartReg::kMcr, +Mcr::kLoopback | Mcr::kRts);
  EXPECT_EQ(R(UartReg::kMsr) & 0xF0, +Msr::kCts);
  W(UartReg::kThr, 0x5A);
  uart.Service(0);
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(line.incoming.size(), 1u);  // the receiver is cut off from the line
  EXPECT_EQ(IirIdField(), Id(IirId::kRxData));
  EXPECT_FALSE(uart.IrqLevel());  // no interrupt reaches the bus in loopback
  EXPECT_EQ(R(UartReg::kRbr), 0x5A);
  // Leaving loopback puts DTR back on the line, and the next Service fetches the 'L' that waited
  // there.
  W(UartReg::kMcr, +Mcr::kDtr | Mcr::kRts | Mcr::kOut2);
  EXPECT_EQ(line.dtrLog, (std::vector<bool>{false, true}));
  uart.Service(1);
  EXPECT_EQ(R(UartReg::kRbr), 'L');
}

TEST_F(UartTest, Out2GatesTheLevelAndEveryAccessRecomputesIt) {
  W(UartReg::kIer, +Ier::kThre);  // THRE pending
  EXPECT_TRUE(levels.empty());
  W(UartReg::kMcr, +Mcr::kOut2);
  W(UartReg::kMcr, +Mcr::kOut2 | Mcr::kDtr);  // no change of level: no call
  W(UartReg::kMcr, 0);
  W(UartReg::kMcr, +Mcr::kOut2);
  EXPECT_EQ(levels, (std::vector<bool>{true, false, true}));
  // The interrupt handler's IER rewrite drops the line and raises it again: a new edge.
  levels.clear();
  // An edge-triggered interrupt controller latches only a rise, so a handler uses this drop and
  // raise to have a still pending source noticed.
  const uint8_t ier = R(UartReg::kIer);
  W(UartReg::kIer, 0);
  W(UartReg::kIer, ier);
  EXPECT_EQ(levels, (std::vector<bool>{false, true}));
  R(UartReg::kIir);  // reports THRE and clears it
  EXPECT_FALSE(uart.IrqLevel());
}

// The chip detection steps a driver runs: presence, scratch test, FIFO probe.
int DetectType(Uart16550& u) {
  // These bits read as zero on a present chip, whereas an empty port reads 0xFF and fails at once.
  if ((u.In(1) & 0xF0) != 0 || (u.In(2) & 0x30) != 0 || (u.In(4) & 0xE0) != 0) return 0;
  const uint8_t saved = u.In(7);
  u.Out(7, 0xF0);
  // A chip that does not hold the scratch value is an 8250, and the probe stops before touching
  // the FIFO control register.
  if (u.In(7) != 0xF0) return 1;
  u.Out(7, saved);
  const uint8_t old = u.In(2);
  u.Out(2, 0xC1);
  const uint8_t now = u.In(2);
  // FIFOs that were off before the probe are switched off again; ones already in use are left on.
  if ((old & 0xC0) != 0xC0) {
    u.Out(2, 0x01);
    u.Out(2, 0x00);
  }
  // The top two bits of IIR tell the chips apart: 0xC1 >> 6 is 3, a 16550A with working FIFOs, and
  // 0x81 >> 6 is 2, a 16550 whose FIFOs cannot be used.
  switch (now >> 6) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return -1;
  }
}

TEST(UartTypes, EachTypeMeetsDetectionAndFifoControlAsItsChipDoes) {
  struct Case {
    UartType type;
    int detected;
    uint8_t scratchRead;
    uint8_t iirAfterFcrC1;
    size_t rxCapacity;
  };
  const Case cases[] = {
      {UartType::k8250, 1, 0xFF, 0x01, 1},
      {UartType::k16450, 2, 0xF0, 0x01, 1},  // FCR ignored
      {UartType::k16550, 3, 0xF0, 0x81, 1},  // FIFO bits 10: not usable
      {UartType::k16550A, 4, 0xF0, 0xC1, 16},
  };
  for (const Case& c : cases) {
    Uart16550 u(c.type);
    EXPECT_EQ(DetectType(u), c.detected) << int(c.type);
    EXPECT_EQ(u.In(2), 0x01) << "detection leaves the FIFOs off";
    u.Out(7, 0xF0);
    EXPECT_EQ(u.In(7), c.scratchRead);
    u.Out(2, 0xC1);
    EXPECT_EQ(u.In(2), c.iirAfterFcrC1);
    // Twenty bytes exceed each capacity, so the count that remains is the capacity itself.
    for (int i = 0; i < 20; ++i) u.InjectReceived(static_cast<uint8_t>(i));
    EXPECT_EQ(u.RxCount(), c.rxCapacity);
  }
}

TEST_F(UartTest, FifoResetAndTriggerLevels) {
  const std::pair<uint8_t, size_t> triggers[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  W(UartReg::kIer, +Ier::kRxData);
  for (const auto& [fcr, level] : triggers) {
    // The receiver reset drops the bytes left from the previous level, so each count starts at
    // zero.
    W(UartReg::kFcr, static_cast<uint8_t>(fcr | +Fcr::kRxReset));
    EXPECT_EQ(uart.RxCount(), 0u);
    // Stops one byte short of the trigger, which for level 1 means none at all; the next byte must
    // then raise the interrupt. Service is not called, so no time-out can interfere.
    for (size_t i = 0; i + 1 < level; ++i) uart.InjectReceived('x');
    EXPECT_EQ(IirIdField(), Id(IirId::kNone)) << int(fcr);
    uart.InjectReceived('x');
    EXPECT_EQ(IirIdField(), Id(IirId::kRxData)) << int(fcr);
  }
  W(UartReg::kThr, 1);
  W(UartReg::kFcr, 0xC5);  // transmitter reset empties it
  EXPECT_EQ(uart.TxCount(), 0u);
  W(UartReg::kFcr, 0x00);  // FIFOs off: both emptied
  EXPECT_EQ(uart.RxCount(), 0u);
  EXPECT_EQ(R(UartReg::kIir), 0x01);
}

TEST_F(UartTest, NothingAttachedLosesOutputAndReadsNoModemLines) {
  W(UartReg::kThr, 'q');
  // With no line the byte is discarded instead of held, so a driver waiting for the transmitter to
  // empty does not wait forever.
  uart.Service(0);
  EXPECT_EQ(uart.TxCount(), 0u);
  EXPECT_EQ(R(UartReg::kMsr), 0x00);
  // The divisor without a line is 12, which is 115200 / 12 = 9600 baud.
  EXPECT_EQ(uart.Divisor(), 0x0C);
}

}  // namespace
