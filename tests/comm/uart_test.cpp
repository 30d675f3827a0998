#include "comm/uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/port.h"
#include "platform/bios/clock.h"
#include "platform/chips/io_bus.h"
#include "platform/chips/uart16550.h"
#include "platform/dos/program.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "tests/support/fake_serial_line.h"
#include "tests/support/port_machine.h"

namespace {

using platform::UartType;

// COM1's base address. Its usual interrupt is IRQ 4, which is why the tests below use vector 0x0C
// and mask bit 0x10.
constexpr uint16_t kCom1 = 0x3F8;

// A UART driver on the real chip and interrupt-controller models, fed by a scripted line.
class UartDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = testsupport::ResetPortMachine();
    PortUseUart();
    // Taken before a port is opened; a later count equal to this one means that an open or close
    // released its memory.
    blocks_ = MemBlocksInUse();
  }
  void TearDown() override {
    for (int i = 1; i <= MaxPorts; ++i)
      if (PortTable[i] != nullptr) {
        // CloseProc gets its argument by reference and may null it, so it works on a copy. Ports
        // are closed first, while the chips and the driver they write to still exist.
        ComPort* p = PortTable[i];
        p->CloseProc(p);
      }
    platform::dos::ExitProc = nullptr;
    platform::dos::haltHook = nullptr;
    // One test ends with a filter that refuses each allocation; left in place, it would make the
    // next open fail.
    MemAllocFilter = nullptr;
    platform::StopSerialPorts();
    PortDriverDefaults();
    UartDriverReset();
    platform::ResetMachine();
  }

  platform::Uart16550* Chip(UartType type = UartType::k16550A, int number = 1) {
    // The chips added here share line_, and chip_ follows the latest one.
    chip_ = platform::AddSerialPort(number, &line_, type);
    return chip_;
  }
  ComPort* Open(uint8_t comNum = 0, uint16_t in = 5000, uint16_t out = 5000) {
    ComPort* p = nullptr;
    PortInitKeep(p, comNum, in, out);
    // This check does not stop the test, so a failed open returns null and callers assert on the
    // pointer before using it.
    EXPECT_EQ(PortResult, 0);
    return p;
  }
  // Lets the chips move bytes and the interrupts run, as the main line's port accesses
  // do, with a millisecond of emulated time per access (the FIFO's character time-out).
  void Settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
      clock_->AdvanceMs(1);
      platform::inb(0x80);
    }
  }
  uint8_t Mask(uint16_t port) { return platform::inb(port); }

  platform::ManualClock* clock_ = nullptr;
  testsupport::ScriptedLine line_;
  // The serial ports keep plain pointers to these lines. Holding each through unique_ptr keeps its
  // address fixed while the vector grows.
  std::vector<std::unique_ptr<testsupport::ScriptedLine>> moreLines_;
  platform::Uart16550* chip_ = nullptr;
  int32_t blocks_ = 0;
};

TEST_F(UartDriverTest, DetectsEachChipType) {
  struct Case {
    UartType type;
    uint8_t expected;
  };
  for (const Case c : {Case{UartType::k8250, UartType8250B}, Case{UartType::k16450, UartType16450},
                       Case{UartType::k16550, UartType16550}, Case{UartType::k16550A, UartType16550A}}) {
    Chip(c.type);
    EXPECT_EQ(DetectUart(kCom1, true), c.expected) << static_cast<int>(c.type);
    EXPECT_FALSE(chip_->FifoMode());  // FIFOs that were off are off again
  }
  platform::StopSerialPorts();
  // With no chip at the address the probe has to report none, not the type it found last.
  EXPECT_EQ(DetectUart(kCom1, true), UartTypeNone);

  // FIFOs on before the probe stay on; the door's set-up turns them on with trigger 8.
  Chip(UartType::k16550A);
  EXPECT_FALSE(UartFifoEnabled(kCom1));
  UartFifoControl(kCom1, true, 8);
  EXPECT_TRUE(UartFifoEnabled(kCom1));
  EXPECT_EQ(DetectUart(kCom1, false), UartType16550A);
  EXPECT_TRUE(chip_->FifoMode());
  UartFifoControl(kCom1, false, 0);
  EXPECT_FALSE(UartFifoEnabled(kCom1));
}

TEST_F(UartDriverTest, OpenTakesOverTheChipAndCloseRestoresIt) {
  // Open has to read these settings back from the chip: 115200 / 12 = 9600, and 0x1A is 7 data
  // bits (low bits 10), one stop bit, parity enabled and even, which the record shows as Parity 2.
  line_.divisor = 12;  // 9600
  line_.lcr = 0x1A;    // 7 data bits, even parity
  Chip();
  platform::outb(kCom1 + UartReg::Mcr, 0x03);  // DTR and RTS as the BBS left them
  platform::outb(kCom1 + UartReg::Scr, 0x5A);
  const uint32_t oldVector = 0xC800'1234;
  platform::SetIntVec(0x0C, oldVector);
  const uint8_t oldMask = Mask(PicMasterMask);

  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  // Without this the close would clear the modem control register, as the last part of the test
  // shows, and the caller would be dropped.
  PortClearOptions(p, OptDropOnClose);  // as the door does: the line stays up
  EXPECT_EQ(p->TableIndex, 1);
  EXPECT_EQ(p->IsrSlot, 1);
  EXPECT_EQ(PortTable[1], p);
  EXPECT_TRUE(UartEntryPointInUse(1));
  EXPECT_EQ(p->Baud, 9600);
  EXPECT_EQ(p->DataBits, 7);
  EXPECT_EQ(p->Parity, 2);
  EXPECT_EQ(p->StopBits, 1);
  EXPECT_EQ(p->Options, DefaultPortOptions & ~OptDropOnClose);
  // DTR and RTS (0x03) as found, plus OUT2 (0x08), which on a PC lets the chip's interrupt reach
  // the controller.
  EXPECT_EQ(p->ModemControl, 0x0B);
  // Receive, line status and modem status interrupts are on. The transmit interrupt (0x02) stays
  // off because nothing is queued yet, in line with TxIdle below.
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Ier), 0x0D);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Mcr), 0x0B);
  // A clear bit in the controller's mask lets IRQ 4 through.
  EXPECT_EQ(Mask(PicMasterMask) & 0x10, 0);
  EXPECT_EQ(platform::GetIntVec(0x0C), UartEntryPointAddress(1));
  // The old vector is kept in the port's saved state, from where the close puts it back.
  EXPECT_EQ(UartStateVector(p->SavedState), oldVector);
  EXPECT_FALSE(p->NoScratch);
  EXPECT_TRUE(p->TxIdle && p->BufferedOutput && p->Peekable);

  PortDone(p);
  EXPECT_EQ(PortResult, 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_FALSE(UartEntryPointInUse(1));
  EXPECT_EQ(platform::GetIntVec(0x0C), oldVector);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Ier), 0x00);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Mcr), 0x03);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Lcr), 0x1A);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Scr), 0x5A);
  EXPECT_EQ(chip_->Divisor(), 12);
  // After the close IRQ 4 is masked, whatever its bit was before; the other lines keep theirs.
  EXPECT_EQ(Mask(PicMasterMask), oldMask | 0x10);
  EXPECT_EQ(MemBlocksInUse(), blocks_);

  // A FIFO chip found with its FIFOs on gets them back on at close; dropping the line on
  // close clears the modem control register.
  UartFifoControl(kCom1, true, 14);
  p = Open();
  ASSERT_NE(p, nullptr);
  // Turned off behind the driver's back, so the FIFOs can be on after the close only if the open
  // noted their state.
  UartFifoControl(kCom1, false, 0);
  PortDone(p);
  EXPECT_TRUE(UartFifoEnabled(kCom1));
  p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(PortHasOptions(p, OptDropOnClose));
  PortDone(p);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Mcr), 0x00);
  EXPECT_FALSE(line_.dtr);
  EXPECT_FALSE(line_.rts);
  PortDone(p);  // nil: nothing happens
  EXPECT_EQ(PortResult, 0);
}

TEST_F(UartDriverTest, OpenFailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    bool chip;
    uint16_t in, out;
    int failAlloc;  // which allocation fails (1 record, 2 receive ring, 3 transmit ring), 0 none
    uint16_t code;
  };
  // The filter below captures nothing, so its counter and its target are static.
  static int allocations, failAt;
  const Case cases[] = {
      {"no chip", false, 5000, 5000, 0, PortNoUart},
      {"receive ring 9", true, 9, 5000, 0, PortBadSize},
      {"transmit ring 65522", true, 5000, 65522, 0, PortBadSize},
      {"record", true, 5000, 5000, 1, PortOutOfMemory},
      {"receive ring memory", true, 5000, 5000, 2, PortOutOfMemory},
      {"transmit ring memory", true, 5000, 5000, 3, PortOutOfMemory},
  };
  for (const Case& c : cases) {
    platform::StopSerialPorts();
    if (c.chip) Chip();
    allocations = 0;
    failAt = c.failAlloc;
    // Refuses the allocation whose number equals failAt. Counting starts at 1, so 0 refuses none.
    MemAllocFilter = [](uint32_t) { return ++allocations != failAt; };
    ComPort* p = reinterpret_cast<ComPort*>(&line_);  // must be set to nil
    PortInitKeep(p, 0, c.in, c.out);
    MemAllocFilter = nullptr;
    EXPECT_EQ(PortResult, c.code) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    // Whichever step fails, what came before it has to be undone: table entry, interrupt entry
    // point and memory.
    EXPECT_EQ(PortTable[1], nullptr) << c.what;
    EXPECT_FALSE(UartEntryPointInUse(1)) << c.what;
    EXPECT_EQ(MemBlocksInUse(), blocks_) << c.what;
  }
  // The extreme sizes themselves are accepted.
  Chip();
  ComPort* p = nullptr;
  PortInitKeep(p, 0, 10, 65521);
  EXPECT_EQ(PortResult, 0);
  PortDone(p);
}

TEST_F(UartDriverTest, NinthUartPortFindsNoEntryPoint) {
  std::vector<ComPort*> open;
  for (int n = 1; n <= 8; ++n) {
    moreLines_.push_back(std::make_unique<testsupport::ScriptedLine>());
    platform::AddSerialPort(n, moreLines_.back().get());
    // The driver numbers ports from 0, while PortTable and AddSerialPort count from 1.
    ComPort* p = Open(static_cast<uint8_t>(n - 1));
    ASSERT_NE(p, nullptr) << "COM" << n;
    EXPECT_EQ(p->TableIndex, n);
    open.push_back(p);
  }
  ComPort* ninth = nullptr;
  // COM1 has a chip, so the lack of a free entry point is what has to be reported.
  PortInitKeep(ninth, 0, 5000, 5000);
  EXPECT_EQ(PortResult, PortNoFreeEntry);
  EXPECT_EQ(ninth, nullptr);
  // Closing one frees its entry for the next open.
  PortDone(open[4]);
  PortInitKeep(ninth, 0, 5000, 5000);
  EXPECT_EQ(PortResult, 0);
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(ninth->TableIndex, 5);
  EXPECT_EQ(ninth->IsrSlot, 5);
}

TEST_F(UartDriverTest, SetLineBaudEdges) {
  Chip();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  struct Case {
    int32_t baud;
    uint16_t result;
    uint16_t divisor;
  };
  const uint16_t before = chip_->Divisor();
  // The divisor is 115200 / baud: 2400 gives 48, and the limits 10 and 115200 give 11520 and 1.
  // Speeds outside them are refused and leave the old divisor in place.
  for (const Case c : {Case{9, 18903, before}, Case{115201, 18903, before}, Case{-1, 18903, before},
                       Case{115200, 0, 1}, Case{10, 0, 11520}, Case{2400, 0, 48}}) {
    // A marker value: if it is still there after the call, the driver did not read the line status
    // register.
    p->LineStatus = 0xAA;
    PortSetLine(p, c.baud, 0, 8, 1);
    EXPECT_EQ(PortResult, c.result) << c.baud;
    EXPECT_EQ(chip_->Divisor(), c.divisor) << c.baud;
    if (c.result == 0) {
      EXPECT_EQ(p->Baud, c.baud);
      EXPECT_EQ(line_.divisor, c.divisor) << "the line follows the chip";
      EXPECT_NE(p->LineStatus, 0xAA) << "LSR read after a speed change";
    } else {
      EXPECT_EQ(p->LineStatus, 0xAA);
    }
  }
  // Baud 0 changes only the format and reads neither LSR nor MSR.
  p->LineStatus = 0xAA;
  p->ModemStatus = 0x55;
  PortSetLine(p, 0, 4, 5, 2);
  EXPECT_EQ(PortResult, 0);
  EXPECT_EQ(chip_->Divisor(), 48);
  // Parity 4 is space parity, bits 3 to 5 all set (0x38); 5 data bits are 00 and two stop bits are
  // 0x04, so the register holds 0x3C.
  EXPECT_EQ(chip_->LineControl(), 0x38 | 0x00 | 0x04);
  EXPECT_EQ(p->LineStatus, 0xAA);
  EXPECT_EQ(p->ModemStatus, 0x55);
  int32_t baud;
  uint8_t parity, data, stop;
  PortGetLine(p, baud, parity, data, stop, true);
  EXPECT_EQ(std::vector<int>({baud, parity, data, stop}), std::vector<int>({2400, 4, 5, 2}));
  // A format the line control register cannot hold is refused with the chip unchanged.
  PortSetLine(p, 9600, 5, 8, 1);
  EXPECT_EQ(PortResult, 18904);
  // 9600 would have made the divisor 12. It is still 48, so the format is checked before the speed
  // is written.
  EXPECT_EQ(chip_->Divisor(), 48);

  // A divisor of 0 read back from the chip is 115200.
  platform::outb(kCom1 + UartReg::Lcr, 0x83);
  // While bit 7 of the line control register is set (0x83), the first two addresses reach the
  // divisor latch; writing 0x03 afterwards gives them back to the data and interrupt registers.
  platform::outb(kCom1 + UartReg::Dll, 0);
  platform::outb(kCom1 + UartReg::Dlm, 0);
  platform::outb(kCom1 + UartReg::Lcr, 0x03);
  PortGetLine(p, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(p->Baud, 115200);
}

TEST_F(UartDriverTest, InitWithABadSpeedUndoesTheOpen) {
  Chip();
  platform::SetIntVec(0x0C, 0xC800'0000);
  ComPort* p = nullptr;
  // The speed is refused only once the port is open, so PortInit has to take the open back:
  // vector, table entry and memory.
  PortInit(p, 0, 115201, 0, 8, 1, 5000, 5000, DefaultPortOptions);
  EXPECT_EQ(PortResult, 18903);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_EQ(platform::GetIntVec(0x0C), 0xC800'0000u);
  EXPECT_EQ(MemBlocksInUse(), blocks_);

  PortInit(p, 0, 19200, 0, 8, 1, 5000, 5000, 0x0077 & ~OptRaiseDtrRts);
  EXPECT_EQ(PortResult, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(chip_->Divisor(), 6);
  // Without OptRaiseDtrRts only OUT2 stays on, which the driver's interrupts still need.
  EXPECT_EQ(p->ModemControl, 0x08);  // DTR and RTS lowered
  EXPECT_FALSE(line_.dtr);
}

TEST_F(UartDriverTest, SetAddressDerivesIrqAndVector) {
  struct Case {
    uint8_t com;
    uint16_t base;
    uint8_t irq, vector;
    uint16_t result;
    uint16_t wantBase;
    uint8_t wantIrq, wantVector, wantMode;
  };
  // Zero means not given. IRQs 0 to 7 sit on vectors from 0x08 and 8 to 15 on vectors from 0x70,
  // so IRQ 5 gives 0x0D and vector 0x72 gives IRQ 10. A successful call for index 2 or 3 also
  // moves Com34Mode to 3, which keeps a later open from replacing the values. A refused call
  // leaves the base as it was, even though one was passed.
  const Case cases[] = {
      {4, 0x3E8, 5, 0, 0, 0x3E8, 5, 0x0D, 2},
      {0, 0, 0, 0x72, 0, 0x3F8, 10, 0x72, 2},
      {1, 0, 9, 0, 0, 0x2F8, 9, 0x71, 2},
      {0, 0, 0, 0x0F, 0, 0x3F8, 7, 0x0F, 2},
      {2, 0x3F0, 0, 0, 0, 0x3F0, 4, 0x0C, 3},
      {3, 0, 0, 0, 0, 0x2E8, 3, 0x0B, 3},
      {0, 0x100, 16, 0, 18904, 0x3F8, 4, 0x0C, 2},   // no IRQ line above 15
      {0, 0x100, 0, 0x05, 18904, 0x3F8, 4, 0x0C, 2},  // not an IRQ vector
      {8, 0x100, 4, 0, 18904, 0, 0, 0, 2},            // no COM9
  };
  for (const Case& c : cases) {
    // Each case starts from the default tables, so a result cannot come from the case before.
    UartDriverReset();
    PortSetAddress(c.com, c.base, c.irq, c.vector);
    EXPECT_EQ(PortResult, c.result) << int(c.com) << " " << int(c.irq) << " " << int(c.vector);
    if (c.com < 8) {
      EXPECT_EQ(UartBase[c.com], c.wantBase);
      EXPECT_EQ(UartIrq[c.com], c.wantIrq);
      EXPECT_EQ(UartVector[c.com], c.wantVector);
    }
    EXPECT_EQ(Com34Mode, c.wantMode);
  }
}

void MicroChannelTable(platform::Regs& r) {
  // Answers one function of interrupt 0x15, the request for the configuration table, with its
  // address E000:0100. Other functions leave the registers as they were.
  if (r.ah() != 0xC0) return;
  r.es = 0xE000;
  r.bx = 0x0100;
  r.carry = false;
}

TEST_F(UartDriverTest, Com3AddressFollowsTheMachineType) {
  // AT-class BIOS, no configuration table: the AT addresses.
  EXPECT_EQ(BiosModelByte(), 0xFC);
  EXPECT_FALSE(IsMicroChannel());
  platform::SetFarWord(0xF000'FFFE, 0x00FE);
  EXPECT_FALSE(IsMicroChannel());
  // A wrong address the open has to replace. No chip is present, so the open fails, but the tables
  // are filled in before the chip is looked for.
  UartBase[2] = 0x1234;
  ComPort* p = nullptr;
  PortInitKeep(p, 2, 5000, 5000);
  EXPECT_EQ(PortResult, PortNoUart);
  EXPECT_EQ(UartBase[2], 0x3E8);
  EXPECT_EQ(UartIrq[2], 4);

  // A Micro Channel model in the configuration table.
  platform::SetFarWord(0xF000'FFFE, 0x00FC);
  platform::SetIntVec(0x15, platform::RegisterSoftInt(MicroChannelTable));
  // The word at offset 2 of the table holds the model in its low byte and the sub-model in its
  // high byte, so 0x04FC below is model 0xFC, sub-model 4.
  platform::SetFarWord(0xE000'0102, 0x00F8);  // model 0xF8, sub-model 0
  EXPECT_TRUE(IsMicroChannel());
  PortInitKeep(p, 3, 5000, 5000);
  EXPECT_EQ(UartBase[3], 0x3228);
  EXPECT_EQ(UartIrq[3], 3);
  platform::SetFarWord(0xE000'0102, 0x80F8);  // sub-model bit 7: not Micro Channel
  EXPECT_FALSE(IsMicroChannel());
  platform::SetFarWord(0xE000'0102, 0x04FC);  // model 0xFC with sub-model above 3
  EXPECT_TRUE(IsMicroChannel());
  platform::SetFarWord(0xE000'0102, 0x03FC);
  EXPECT_FALSE(IsMicroChannel());

  // Mode 3 keeps the tables as they stand; mode 0 forces Micro Channel values.
  Com34Mode = 3;
  UartBase[2] = 0x1230;
  PortInitKeep(p, 2, 5000, 5000);
  EXPECT_EQ(UartBase[2], 0x1230);
  // The same open that kept 0x1230 under mode 3 now replaces it, though the configuration table at
  // this point does not describe a Micro Channel machine.
  Com34Mode = 0;
  PortInitKeep(p, 2, 5000, 5000);
  EXPECT_EQ(UartBase[2], 0x3220);
}

TEST_F(UartDriverTest, MegabyteThroughTheInterruptHandlerArrivesInOrder) {
  Chip();
  UartFifoControl(kCom1, true, 8);
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortEnableHWFlow(p, 4000, 500, 0x0A);
  std::vector<uint8_t> data(1 << 20);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
    // product wraps by definition, and bits 16 to 23 are used because the low bits of such a
    // generator repeat quickly.
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  size_t held = 0;
  int stalls = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // The host stops taking bytes now and then (CTS follows it) until the ring fills.
    if (i % 100000 == 50000) {
      line_.room = 0;
      line_.cts = false;
    }
    while (!PortTransmitReady(p)) {
      if (p->TxBlocked == 1) ++held;
      // The host starts taking bytes again after 64 waits on a full ring. This sits inside the
      // wait because nothing else here would raise CTS, and the writer would never get room.
      if (!line_.cts && ++stalls % 64 == 0) {
        line_.room = 1 << 16;
        line_.cts = true;
      }
      Settle(1);
    }
    PortPutChar(p, data[i]);
    ASSERT_EQ(PortResult, 0);
  }
  for (int i = 0; i < 100000 && (p->OutCount > 0 || chip_->TxCount() > 0); ++i) Settle(1);
  EXPECT_EQ(p->OutCount, 0);
  ASSERT_EQ(line_.sent.size(), data.size());
  EXPECT_TRUE(line_.sent == data);
  // Makes sure the writer did meet a full ring held by CTS; otherwise the stalls would have tested
  // nothing.
  EXPECT_GT(held, 0u);
}

// The most bytes one interrupt took from COM1's queue, for a handler wrapped by
// WrappedUartHandler.
size_t gMostSentByOneInterrupt = 0;

// COM1's handler, measuring how much one interrupt sends.
void WrappedUartHandler() {
  // An interrupt handler takes no arguments, so the port comes from its table entry.
  ComPort* p = PortTable[1];
  const size_t before = p->OutCount;
  UartInterrupt(p);
  // The difference is unsigned, so it is taken only when the queue shrank.
  if (p->OutCount < before)
    gMostSentByOneInterrupt = std::max(gMostSentByOneInterrupt, before - p->OutCount);
}

// The handler keeps sending while THRE comes back at once (the line takes every byte), so
// one interrupt outlasts its bound of rounds; the cause left over must not be lost, on a
// chip without a scratch register (no end-of-interrupt IER rewrite) too.
TEST_F(UartDriverTest, EveryChipTypeCarriesAMegabyteThroughTheHandler) {
  std::vector<uint8_t> data(1 << 20);
  uint32_t x = 777;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  for (const UartType type :
       {UartType::k8250, UartType::k16450, UartType::k16550, UartType::k16550A}) {
    SCOPED_TRACE(static_cast<int>(type));
    line_.sent.clear();
    Chip(type);
    // The door's lines are cached: a byte written to an empty THR leaves at once.
    chip_->SetLineEpoch(&platform::hostLineEpoch);
    if (type == UartType::k16550A) UartFifoControl(kCom1, true, 8);
    ComPort* p = Open();
    ASSERT_NE(p, nullptr);
    PortEnableHWFlow(p, 4000, 500, 0x0A);
    // Of the four types only the 8250 lacks a scratch register.
    ASSERT_EQ(p->NoScratch, type == UartType::k8250);
    gMostSentByOneInterrupt = 0;
    // Set after the open, which installs the driver's own entry point on this vector and would
    // overwrite the wrapper.
    platform::SetIntVec(0x0C, platform::RegisterIsr(WrappedUartHandler));
    int idle = 0;  // rounds in a row in which the queue did not move
    for (size_t i = 0; i < data.size() && idle < 1000; ++i) {
      while (!PortTransmitReady(p) && idle < 1000) {
        const uint16_t before = p->OutCount;
        Settle(1);
        // Any movement starts the count again, so 1000 means a transmitter that has stopped, not a
        // slow one. Both loops then end and the test fails instead of hanging.
        idle = p->OutCount == before ? idle + 1 : 0;
      }
      PortPutChar(p, data[i]);
    }
    for (int i = 0; i < 1000 && (p->OutCount > 0 || chip_->TxCount() > 0); ++i) Settle(1);
    // Has the chip hand over what it still holds for the line, so that line_.sent is complete
    // before it is compared.
    chip_->FlushLine();
    EXPECT_LT(idle, 1000) << "the transmitter stopped with " << p->OutCount
                          << " bytes queued after " << line_.sent.size() << " sent";
    EXPECT_EQ(p->OutCount, 0);
    ASSERT_EQ(line_.sent.size(), data.size());
    EXPECT_TRUE(line_.sent == data);
    EXPECT_GE(gMostSentByOneInterrupt, 512u)
        << "no interrupt ran the handler's whole bound of rounds";
    // Each chip type needs a fresh open on COM1, so the port is closed while its chip is still
    // there, and then the chip is removed.
    p->CloseProc(p);
    platform::StopSerialPorts();
  }
}

TEST_F(UartDriverTest, ReceiveRingDropsRtsAtTheFullMarkAndRaisesItBelowResume) {
  Chip();
  UartFifoControl(kCom1, true, 8);
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortSetDTR(p, true);
  PortSetRTS(p, true);
  PortEnableHWFlow(p, 4000, 500, 0x0A);
  // Forgets the changes made by the set-up, so the log below shows just what the handler did.
  line_.modemLog.clear();
  std::string text;
  for (int i = 0; i < 4100; ++i) text += static_cast<char>('A' + i % 26);
  line_.Feed(text);
  for (int i = 0; i < 2000 && !line_.input.empty(); ++i) Settle(1);
  Settle(50);
  // The scripted line goes on sending after RTS drops, so the ring takes 100 bytes beyond the
  // mark. RTS still changes just once, not again for each byte over it.
  EXPECT_EQ(p->InCount, 4100);
  EXPECT_TRUE(p->HWFlowRxDropped);
  EXPECT_EQ(PortHWFlowState(p), 3);
  ASSERT_EQ(line_.modemLog.size(), 1u);
  EXPECT_EQ(line_.modemLog[0].line, 'R');
  EXPECT_FALSE(line_.modemLog[0].on);
  EXPECT_TRUE(line_.dtr);

  std::string got;
  uint8_t c;
  while (p->InCount > 500) {
    PortGetChar(p, c);
    got += static_cast<char>(c);
  }
  // The resume mark itself is not enough: RTS stays low at 500 and rises with the read that leaves
  // 499.
  EXPECT_FALSE(line_.rts) << "still 500 waiting";
  PortGetChar(p, c);
  got += static_cast<char>(c);
  EXPECT_TRUE(line_.rts) << "499 waiting";
  EXPECT_FALSE(p->HWFlowRxDropped);
  EXPECT_EQ(line_.modemLog.size(), 2u);
  while (PortCharReady(p)) {
    PortGetChar(p, c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, text);
  PortGetChar(p, c);
  // Reading an empty ring stores 0xFF, which is also a valid data byte, so a caller has to tell
  // them apart by PortResult.
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(PortResult, PortNoChar);
}

TEST_F(UartDriverTest, CtsLowHoldsTheQueueUntilTheModemStatusInterrupt) {
  Chip();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortEnableHWFlow(p, 4000, 500, 0x0A);
  line_.cts = false;
  Settle();
  EXPECT_EQ(p->ModemStatus & 0x10, 0);
  for (char ch : std::string("held")) PortPutChar(p, static_cast<uint8_t>(ch));
  Settle();
  EXPECT_EQ(p->OutCount, 4);
  // TxBlocked gives the reason for the hold: 1 for CTS here, 2 for a received XOFF in the next
  // test.
  EXPECT_EQ(p->TxBlocked, 1);
  EXPECT_EQ(PortHWFlowState(p), 2);
  EXPECT_TRUE(line_.sent.empty());

  line_.cts = true;
  // No further byte is written after CTS rises, so the change of modem status alone has to restart
  // the transmitter.
  Settle(40);
  EXPECT_EQ(line_.SentText(), "held");
  EXPECT_EQ(p->OutCount, 0);
  EXPECT_EQ(p->TxBlocked, 0);
  EXPECT_EQ(PortHWFlowState(p), 1);
  EXPECT_FALSE(p->TxIntOn);  // the transmitter went idle again
}

TEST_F(UartDriverTest, XonXoffNeverReachTheRing) {
  Chip();
  UartFifoControl(kCom1, true, 8);
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortSWFlowSet(p, true, 20, 10, 0x03);
  EXPECT_EQ(PortResult, 0);
  // 0x13 is XOFF and 0x11, further down, is XON. The literal is split because c and d are hex
  // digits and would be read as part of the \x escape.
  line_.Feed(std::string("ab\x13") + "cd");
  Settle(20);
  EXPECT_TRUE(p->XoffReceived);
  PortPutChar(p, 'x');
  Settle(20);
  EXPECT_EQ(p->TxBlocked, 2);
  EXPECT_EQ(PortSWFlowState(p), 2);
  EXPECT_TRUE(line_.sent.empty());
  line_.Feed(std::string("\x11") + "ef");
  Settle(20);
  EXPECT_FALSE(p->XoffReceived);
  EXPECT_EQ(line_.SentText(), "x");
  std::string got;
  uint8_t c;
  while (PortCharReady(p)) {
    PortGetChar(p, c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, "abcdef");

  // Pacing the remote: XOFF once the ring holds 20, XON when it drains below 10.
  line_.sent.clear();
  line_.Feed(std::string(25, 'z'));
  Settle(40);
  // The ring goes on to 25, five past the mark, but one XOFF is sent, not one per byte.
  EXPECT_EQ(line_.SentText(), "\x13");
  EXPECT_EQ(PortSWFlowState(p), 3);
  while (p->InCount >= 10) PortGetChar(p, c);
  // No Settle comes in between: the read that takes the ring from 10 to 9 sends the XON itself.
  EXPECT_EQ(line_.SentText(), "\x13\x11");

  // Bad thresholds.
  PortSWFlowSet(p, true, 9, 5, 0x01);
  EXPECT_EQ(PortResult, 18901);
  // A mark of 6000 could never be reached in a ring of 5000 bytes.
  PortHWFlowSet(p, true, 6000, 500, 0x0A);
  EXPECT_EQ(PortResult, 18901);
  PortHWFlowSet(p, true, 4000, 500, 0);
  EXPECT_EQ(PortResult, 18904);
}

// The handler must send an XOFF while the transmitter still holds a byte the line cannot
// take (a caller who stopped reading): the wait for the holding register blocks in idle
// calls instead of spinning on LSR.
TEST_F(UartDriverTest, AnXoffForAStalledLineWaitsInIdleCalls) {
  Chip();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortSWFlowSet(p, true, 20, 10, 0x01);
  // With no room on the line, the byte written next stays in the chip and keeps the holding
  // register full.
  line_.room = 0;
  PortPutChar(p, 'y');
  Settle(4);
  ASSERT_EQ(platform::inb(kCom1 + UartReg::Lsr) & 0x20, 0) << "the holding register is busy";
  int idles = 0, points = 0;
  platform::Machine& m = platform::machine();
  m.idleHook = [&] {
    // Room appears on the third idle call, so a wait that blocks properly makes exactly three.
    if (++idles == 3) line_.room = 1 << 16;
  };
  // Spinning gets the line's room only after this many port accesses.
  m.pendingWork = [&] {
    if (++points == 200000) line_.room = 1 << 16;
  };
  line_.Feed(std::string(25, 'z'));
  Settle(40);
  // Both hooks refer to locals of this test, and the teardown still accesses the chip's ports, so
  // they have to go before the test returns.
  m.pendingWork = nullptr;
  m.idleHook = nullptr;
  EXPECT_EQ(line_.SentText(), "y\x13");
  EXPECT_EQ(idles, 3);
  EXPECT_LT(points, 200000);
}

TEST_F(UartDriverTest, LostAndDamagedInputIsReportedWithTheNextByte) {
  Chip();
  // Rings of the smallest accepted size: of the 15 bytes fed, the first 10 are kept and the last 5
  // are counted as lost.
  ComPort* p = Open(0, 10, 10);
  ASSERT_NE(p, nullptr);
  line_.Feed(std::string("0123456789ABCDE"));
  for (int i = 0; i < 100; ++i) Settle(1);
  EXPECT_EQ(p->InCount, 10);
  EXPECT_EQ(p->InOverflows, 5);
  uint8_t c;
  PortGetChar(p, c);
  EXPECT_EQ(c, '0');
  // The loss is reported once, along with a valid byte, so a non-zero PortResult here does not
  // mean that c is unset.
  EXPECT_EQ(PortResult, 12921);
  PortGetChar(p, c);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(PortResult, 0);
  // Positions count from 1 at the next byte to be read. After two reads 8 bytes remain, '2' to
  // '9', so 8 is the last and 9 finds nothing.
  PortPeekChar(p, c, 8);
  EXPECT_EQ(c, '9');
  PortPeekChar(p, c, 9);
  EXPECT_EQ(PortResult, PortNoChar);
  PortFlushInput(p);
  EXPECT_EQ(p->InCount, 0);

  // A byte with a parity error is delivered and reported.
  chip_->InjectReceived('p', 0x04);
  // 0x04 is the parity error bit of the line status register.
  Settle();
  PortGetChar(p, c);
  EXPECT_EQ(c, 'p');
  EXPECT_EQ(PortResult, 12902);
}

TEST_F(UartDriverTest, CarrierFollowsTheModemStatusInterrupt) {
  Chip();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(PortCarrier(p));
  line_.dcd = false;
  Settle();
  EXPECT_FALSE(PortCarrier(p));
  EXPECT_EQ(p->ModemStatus & 0x08, 0x08);  // the carrier delta stays latched
  // The call returns the carrier delta one last time and stores the status with the mask applied,
  // so the low four bits are zero from then on.
  EXPECT_EQ(PortModemStatusMasked(p, 0xF0) & 0x08, 0x08);
  EXPECT_EQ(p->ModemStatus & 0x0F, 0);
  line_.dcd = true;
  Settle();
  EXPECT_TRUE(PortCarrier(p));
}

TEST_F(UartDriverTest, DrainWaitsForTheQueueAtMostTheTimeout) {
  Chip();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortEnableHWFlow(p, 4000, 500, 0x0A);
  platform::machine().idleHook = [this] { clock_->AdvanceTicks(1); };
  line_.cts = false;
  Settle();
  for (char ch : std::string("queued")) PortPutChar(p, static_cast<uint8_t>(ch));
  const int32_t start = platform::machine().BiosTicks();
  PortDrainOutput(p, 10);
  EXPECT_EQ(PortResult, 12923);
  EXPECT_EQ(platform::machine().BiosTicks() - start, 11);
  // Giving up does not discard anything: the six bytes stay queued, and the second drain sends
  // them once CTS is back.
  EXPECT_EQ(p->OutCount, 6);
  line_.cts = true;
  PortDrainOutput(p, 10);
  EXPECT_EQ(PortResult, 0);
  EXPECT_EQ(p->OutCount, 0);
  // A drain waits for the ring alone; the last byte may still be in the chip when it returns.
  Settle();
  EXPECT_EQ(line_.SentText(), "queued");
}

TEST_F(UartDriverTest, ShellSuspendAndResume) {
  Chip();
  const uint32_t oldVector = 0xC800'0042;
  platform::SetIntVec(0x0C, oldVector);
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  UartState state{};
  // The state is saved while the port is still active and restored before it is activated again,
  // so the driver takes over a chip set up as it left it.
  PortSaveState(p, state);
  PortDeactivate(p, true);
  EXPECT_EQ(platform::GetIntVec(0x0C), oldVector);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Ier), 0);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Mcr) & 0x08, 0);
  line_.Feed("k");
  Settle();
  EXPECT_EQ(p->InCount, 0);  // nothing reaches the ring while the shell runs
  PortRestoreState(p, state);
  PortActivate(p, true);
  EXPECT_EQ(platform::GetIntVec(0x0C), UartEntryPointAddress(1));
  line_.Feed("j");
  Settle();
  uint8_t c = 0;
  PortGetChar(p, c);
  // The first byte read is 'j', so the 'k' that came in during the suspension is dropped and not
  // delivered late.
  EXPECT_EQ(c, 'j');
  PortPutChar(p, 'z');
  Settle();
  EXPECT_EQ(line_.SentText(), "z");
}

TEST_F(UartDriverTest, LayerExitProcedureClosesAPortLeftOpen) {
  Chip();
  platform::SetIntVec(0x0C, 0xC800'0000);
  PortLayerStart();
  PortUseUart();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  // Throws to get out of Halt once the exit procedures have run; the fixture clears the hook.
  platform::dos::haltHook = [](int) { throw 0; };
  EXPECT_THROW(platform::dos::Halt(0), int);
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_EQ(platform::GetIntVec(0x0C), 0xC800'0000u);
  EXPECT_EQ(platform::inb(kCom1 + UartReg::Ier), 0);
  EXPECT_EQ(MemBlocksInUse(), blocks_);
}

TEST_F(UartDriverTest, HangUpDropsDtrForEightTicksAndKeepsRts) {
  Chip();
  ComPort* p = Open();
  ASSERT_NE(p, nullptr);
  PortSetDTR(p, true);
  PortSetRTS(p, true);
  ModemObject* m = nullptr;
  ModemInit(m, p);
  ASSERT_NE(m, nullptr);
  platform::machine().shortWaitHook = [this] { clock_->AdvanceTicks(1); };
  for (int round = 0; round < 2; ++round) {
    line_.modemLog.clear();
    ModemHangUp(m);
    // Two entries, both for DTR, also prove that RTS was not touched in between.
    ASSERT_EQ(line_.modemLog.size(), 2u);
    EXPECT_EQ(line_.modemLog[0].line, 'D');
    EXPECT_FALSE(line_.modemLog[0].on);
    EXPECT_EQ(line_.modemLog[1].line, 'D');
    EXPECT_TRUE(line_.modemLog[1].on);
    EXPECT_EQ(line_.modemLog[1].tick - line_.modemLog[0].tick, HangUpTicks + 1);
  }
  EXPECT_TRUE(line_.rts);
  EXPECT_EQ(p->ModemControl, 0x0B);
  ModemDone(m);

  // Out of memory: no object and code 8.
  MemAllocFilter = [](uint32_t) { return false; };
  ModemInit(m, p);
  // ModemDone left the old address in m, so ModemInit has to overwrite it with null when it fails.
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(PortResult, PortOutOfMemory);
}

}  // namespace

// Keys the caller typed while the port was put aside for the shell: the flush after it
// drops all of them, from the ring, the chip's FIFO and what the line still holds, on
// every chip type; the line works on afterwards.
TEST_F(UartDriverTest, TheFlushAfterTheShellDropsEveryKeyTypedMeanwhile) {
  for (UartType type : {UartType::k16550A, UartType::k16450}) {
    for (size_t n : {1u, 2u, 3u, 100u, 5000u}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " " + std::to_string(n));
      TearDown();
      SetUp();
      line_ = testsupport::ScriptedLine();
      Chip(type);
      if (type == UartType::k16550A) UartFifoControl(kCom1, true, 8);  // as the door starts
      ComPort* p = Open();
      ASSERT_NE(p, nullptr);
      UartState state{};
      PortSaveState(p, state);
      PortDeactivate(p, true);
      line_.Feed(std::string(n, n % 2 == 0 ? '8' : '\x1b'));
      Settle();
      // Back from the shell, the door flushes at once (as after Alt-J).
      PortRestoreState(p, state);
      PortActivate(p, true);
      // The restore takes up to two bytes from the chip (its pending reports cleared); the
      // rest is still there for the flush to drop.
      if (n > 2) {
        ASSERT_GT(p->InCount + chip_->RxCount() + line_.Pending(), 0u);
      }
      PortFlushInput(p);
      Settle(40);
      EXPECT_EQ(p->InCount, 0);
      EXPECT_EQ(chip_->RxCount(), 0u);
      EXPECT_EQ(line_.Pending(), 0u);
      line_.Feed("j");
      Settle();
      uint8_t c = 0;
      PortGetChar(p, c);
      EXPECT_EQ(c, 'j');
    }
  }
}
