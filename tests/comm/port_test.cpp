/*
 * Exercises the port layer's driver table and its port-independent helpers without a serial chip.
 * A helper goes through PortDriver to a slot, which is either the default or a small lambda that
 * returns a fixed status or records its arguments. The slots are plain pointers, so those lambdas
 * cannot capture and pass their findings through static or global variables. PortResult,
 * PortDriver, PortTable and the machine are global as well, so the fixture resets the driver and
 * machine around each test. Waits run on a manual clock that the tests move forward from the
 * machine's idle and short-wait hooks.
 */
#include "comm/port.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"

namespace {

// The port here is a bare record that never goes through PortInit. Tests set its fields by hand,
// and nothing has to close it.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    auto clock =
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(2024, 3, 5, 10, 0, 0));
    // The raw pointer is taken before the move, because the unique_ptr is null afterwards. The
    // machine owns the clock from then on.
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    PortDriverDefaults();
    PortResult = 0;
    // No open has filled in the record, so the option tests need their starting value from here.
    port_.Options = DefaultPortOptions;
  }
  void TearDown() override {
    // Slots bound by a test would otherwise stay in the global table and run in the next one.
    PortDriverDefaults();
    platform::dos::ExitProc = nullptr;
    platform::ResetMachine();
  }

  // Borrowed from the machine, so it must not be used after the machine is reset.
  platform::ManualClock* clock_ = nullptr;
  ComPort port_;
};

// Every slot, called through its own name, with a check of what it returned.
struct SlotCall {
  const char* name;
  std::function<bool()> call;  // true when the returned value is the neutral one
};

// Builds one entry per call, with p as the port for the operations that take one. The output
// variables are static because the lambdas run after this function has returned. Entries that
// return true unconditionally have no value to judge, so for them only PortResult counts. The
// character reads preload 0x55 to show that a default slot leaves the output alone.
std::vector<SlotCall> AllDefaultSlots(ComPort* p) {
  static uint8_t b;
  static bool f;
  static int32_t baud;
  static uint16_t w1, w2, w3, w4;
  static UartState state;
  return {
      {"PortInit", [] { ComPort* q = nullptr; PortInit(q, 0, 19200, 0, 8, 1, 100, 100, 0); return q == nullptr; }},
      {"PortInitKeep", [] { ComPort* q = nullptr; PortInitKeep(q, 0, 100, 100); return q == nullptr; }},
      {"PortDone", [] { ComPort* q = nullptr; PortDone(q); return q == nullptr; }},
      {"PortSetLine", [p] { PortSetLine(p, 2400, 0, 8, 1); return true; }},
      {"PortGetLine", [p] { PortGetLine(p, baud, b, b, b, true); return true; }},
      {"PortSetModem", [p] { PortSetModem(p, true, true); return true; }},
      {"PortGetModem", [p] { PortGetModem(p, f, f); return true; }},
      {"PortGetChar", [p] { b = 0x55; PortGetChar(p, b); return b == 0x55; }},
      {"PortPeekChar", [p] { b = 0x55; PortPeekChar(p, b, 1); return b == 0x55; }},
      {"PortPutChar", [p] { PortPutChar(p, 'x'); return true; }},
      {"PortStartTransmit", [p] { PortStartTransmit(p); return true; }},
      {"PortCharReady", [p] { return !PortCharReady(p); }},
      {"PortTransmitReady", [p] { return !PortTransmitReady(p); }},
      {"PortSendBreak", [p] { PortSendBreak(p); return true; }},
      {"PortActivate", [p] { PortActivate(p, true); return true; }},
      {"PortDeactivate", [p] { PortDeactivate(p, true); return true; }},
      {"PortSaveState", [p] { PortSaveState(p, state); return true; }},
      {"PortRestoreState", [p] { PortRestoreState(p, state); return true; }},
      {"PortLineStatus", [p] { return PortLineStatus(p) == 0; }},
      {"PortModemStatus", [p] { return PortModemStatus(p) == 0; }},
      {"PortHWFlowSet", [p] { PortHWFlowSet(p, true, 4000, 500, 0x0A); return true; }},
      {"PortHWFlowState", [p] { return PortHWFlowState(p) == 0; }},
      {"PortSWFlowSet", [p] { PortSWFlowSet(p, true, 4000, 500, 3); return true; }},
      {"PortSWFlowState", [p] { return PortSWFlowState(p) == 0; }},
      {"PortSWFlowChars", [p] { PortSWFlowChars(p, 0x11, 0x13, true); return true; }},
      {"PortBufferStatus", [p] { PortBufferStatus(p, w1, w2, w3, w4); return true; }},
      {"PortFlushBuffers", [p] { PortFlushBuffers(p, true, true); return true; }},
      {"PortSetAddress", [] { PortSetAddress(0, 0x3F8, 4, 0x0C); return true; }},
      // Port-independent operations on an unbound table.
      {"PortCarrier", [p] { return !PortCarrier(p); }},
      {"PortTransmitterEmpty", [p] { return !PortTransmitterEmpty(p); }},
      {"PortFlushInput", [p] { PortFlushInput(p); return true; }},
      {"PortFlushOutput", [p] { PortFlushOutput(p); return true; }},
      {"PortSetDTR", [p] { PortSetDTR(p, true); return true; }},
      {"PortSetRTS", [p] { PortSetRTS(p, true); return true; }},
      {"PortEnableHWFlow", [p] { PortEnableHWFlow(p, 4000, 500, 0x0A); return true; }},
  };
}

TEST_F(PortTest, UnboundSlotsReport8905) {
  for (ComPort* p : {static_cast<ComPort*>(nullptr), &port_}) {
    for (const SlotCall& s : AllDefaultSlots(p)) {
      // Cleared before each call, so a code left by the previous slot cannot pass for this one's.
      PortResult = 0;
      EXPECT_TRUE(s.call()) << s.name;
      EXPECT_EQ(PortResult, PortNoDriver) << s.name << (p ? " (port)" : " (nil)");
    }
  }
  EXPECT_EQ(port_.Options, DefaultPortOptions);  // defaults touch nothing in the record
  EXPECT_EQ(port_.ModemStatus, 0);
}

TEST_F(PortTest, TableHas29SlotsAndEveryOneIsFilled) {
  // Views the table as an array of pointers, which holds only while it consists of nothing but
  // pointer-sized slots.
  const auto* slots = reinterpret_cast<const void* const*>(&PortDriver);
  for (int i = 0; i < PortDriverSlots; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  // SetUp has already filled the table, so it is blanked first. The second loop then proves that
  // PortDriverDefaults alone fills each slot.
  PortDriver = PortDriverTable{};
  PortDriverDefaults();
  for (int i = 0; i < PortDriverSlots; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST_F(PortTest, PortErrorSetsTheCodeRunsTheHookAndHonoursErrorMod) {
  // A nil port is allowed: there is no hook to run, and the code still reaches PortResult.
  PortError(nullptr, 12923);
  EXPECT_EQ(PortResult, 12923);

  static std::vector<std::pair<uint32_t, uint16_t>> hookCalls;
  // The vector is static and outlives the test, so a repeated run would otherwise start with old
  // entries.
  hookCalls.clear();
  port_.ErrorHook = [](uint32_t data, uint16_t& code) { hookCalls.push_back({data, code}); };
  port_.ErrorHookData = 7;
  PortError(&port_, 12921);
  EXPECT_EQ(PortResult, 12921);
  ASSERT_EQ(hookCalls.size(), 1u);
  EXPECT_EQ(hookCalls[0], (std::pair<uint32_t, uint16_t>{7, 12921}));

  port_.ErrorHook = PortNoErrorHook;
  // With ErrorMod set the ten-thousands digit is dropped: 12922 is reported as 2922.
  port_.ErrorMod = true;
  PortError(&port_, 12922);
  EXPECT_EQ(PortResult, 2922);
  EXPECT_EQ(hookCalls.size(), 1u);
}

TEST_F(PortTest, OptionsKeepTheProtectedBit) {
  EXPECT_TRUE(PortHasOptions(&port_, OptDropOnClose));
  EXPECT_TRUE(PortHasOptions(&port_, 0x0077));
  // All the bits asked for must be set; having one of the two is not enough.
  EXPECT_FALSE(PortHasOptions(&port_, OptDropOnClose | OptFossilWaitSend));

  // Bit 0x1000 can be neither set nor cleared through these calls. Setting 0xFFFF without it gives
  // 0xEFFF, clearing 0xFFFF from 0x1077 leaves 0x1000, and setting 0xFFFF on top of that gives
  // 0xFFFF.
  PortSetOptions(&port_, 0xFFFF);
  EXPECT_EQ(port_.Options, 0xEFFF);
  port_.Options = 0x1077;
  PortClearOptions(&port_, 0xFFFF);
  EXPECT_EQ(port_.Options, 0x1000);
  PortSetOptions(&port_, 0xFFFF);
  EXPECT_EQ(port_.Options, 0xFFFF);
  PortClearOptions(&port_, OptDropOnClose);
  EXPECT_EQ(port_.Options, 0xFFDF);
  // A nil port fails even for an empty mask, which any real record would satisfy.
  EXPECT_FALSE(PortHasOptions(nullptr, 0));
}

// The two vectors run in parallel: entry i of each belongs to the same PortSetModem call.
struct ModemLog {
  std::vector<std::pair<bool, bool>> sets;
  std::vector<int32_t> ticks;
};
// Must point to a live log before the bound slot is called. Tests set it back to null because the
// log is a local of theirs.
ModemLog* gModem = nullptr;

void BindModemSlots() {
  PortDriver.PortSetModem = [](ComPort* p, bool dtr, bool rts) {
    PortResult = 0;
    // Replaces only bits 0 and 1 and keeps the rest: 0x0B with DTR off and RTS on becomes 0x0A.
    // The record has to be updated because the next single-line change takes the other line's
    // state from it.
    p->ModemControl = static_cast<uint8_t>((p->ModemControl & ~3) | (dtr ? 1 : 0) | (rts ? 2 : 0));
    gModem->sets.push_back({dtr, rts});
    gModem->ticks.push_back(platform::machine().BiosTicks());
  };
}

TEST_F(PortTest, DtrAndRtsEachKeepTheOther) {
  ModemLog log;
  gModem = &log;
  BindModemSlots();
  // From 0x0A the four calls take the register through 0x0B, 0x09, 0x08 and back to 0x0A, which
  // gives the four pairs expected below.
  port_.ModemControl = 0x08 | 0x02;  // OUT2, RTS
  PortSetDTR(&port_, true);
  PortSetRTS(&port_, false);
  PortSetDTR(&port_, false);
  PortSetRTS(&port_, true);
  EXPECT_EQ(log.sets, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false},
                                                          {false, true}}));
  gModem = nullptr;
}

TEST_F(PortTest, ModemStatusMaskedKeepsOnlyTheMaskedBits) {
  static bool interruptsSeenOff;
  interruptsSeenOff = false;
  PortDriver.PortModemStatus = [](ComPort*) -> uint8_t {
    interruptsSeenOff = !platform::machine().interruptsEnabled;
    return 0xB3;  // DCD, CTS, DSR, delta bits
  };
  // The caller gets the full status, while the record keeps only the masked part: 0xB3 & 0xF0 is
  // 0xB0. The slot must run with interrupts off, and they must be on again afterwards.
  EXPECT_EQ(PortModemStatusMasked(&port_, 0xF0), 0xB3);
  EXPECT_EQ(port_.ModemStatus, 0xB0);
  EXPECT_TRUE(interruptsSeenOff);
  EXPECT_TRUE(platform::machine().interruptsEnabled);
  EXPECT_TRUE(PortCarrier(&port_));
  // Only the slot changes here. The carrier answer flips because 0x30 lacks bit 0x80.
  PortDriver.PortModemStatus = [](ComPort*) -> uint8_t { return 0x30; };
  EXPECT_FALSE(PortCarrier(&port_));
}

TEST_F(PortTest, TransmitterEmptyIsLineStatusBitSix) {
  static uint8_t lsr;
  PortDriver.PortLineStatus = [](ComPort*) { return lsr; };
  lsr = 0x60;
  EXPECT_TRUE(PortTransmitterEmpty(&port_));
  // Bit 5 alone means the holding register is empty while the shift register may still be sending,
  // so the transmitter does not count as empty yet.
  lsr = 0x20;
  EXPECT_FALSE(PortTransmitterEmpty(&port_));
}

TEST_F(PortTest, FlushesAndFlowGoThroughTheirSlots) {
  static std::vector<std::vector<int>> calls;
  calls.clear();
  // The first number of each record is a tag that tells flush calls (27) from flow-control calls
  // (21) in the shared list.
  PortDriver.PortFlushBuffers = [](ComPort*, bool in, bool out) { calls.push_back({27, in, out}); };
  PortDriver.PortHWFlowSet = [](ComPort*, bool enable, uint16_t full, uint16_t resume, uint16_t options) {
    calls.push_back({21, enable, full, resume, options});
  };
  PortFlushInput(&port_);
  PortFlushOutput(&port_);
  PortEnableHWFlow(&port_, 4000, 500, 0x0A);
  EXPECT_EQ(calls, (std::vector<std::vector<int>>{{27, 1, 0}, {27, 0, 1}, {21, 1, 4000, 500, 0x0A}}));
}

TEST_F(PortTest, DrainOutputEndsWhenEmptyOrAfterTheTimeout) {
  // Drained: the interrupt side takes one byte per wait.
  platform::Machine& m = platform::machine();
  port_.OutCount = 4;
  m.idleHook = [this] {
    if (port_.OutCount > 0) --port_.OutCount;
  };
  m.shortWaitHook = [this] { clock_->AdvanceTicks(1); };  // a spin would only see time pass
  PortDrainOutput(&port_, 10);
  EXPECT_EQ(PortResult, 0);
  EXPECT_EQ(port_.OutCount, 0);

  // Stuck: after 10 ticks the wait gives up with a warning. It waits in idle calls (which
  // block until the line has room or the next tick), not in short spins.
  port_.OutCount = 4;
  const int32_t start = m.BiosTicks();
  int idles = 0, shortWaits = 0;
  m.idleHook = [&] {
    ++idles;
    clock_->AdvanceTicks(1);
  };
  m.shortWaitHook = [&] {
    ++shortWaits;
    clock_->AdvanceTicks(1);
  };
  PortDrainOutput(&port_, 10);
  EXPECT_EQ(PortResult, PortWarning + PortTimeout);
  // The timer expires only once more than 10 ticks have passed, hence 11 ticks and 11 idle calls.
  EXPECT_EQ(m.BiosTicks() - start, 11);
  EXPECT_EQ(port_.OutCount, 4);
  EXPECT_EQ(idles, 11);
  EXPECT_EQ(shortWaits, 0);

  // The abort hook ends it too.
  m.idleHook = nullptr;
  // With both hooks gone nothing advances the clock, and OutCount is still 4. Neither the timeout
  // nor an empty queue can end the wait, which leaves the abort hook.
  m.shortWaitHook = nullptr;
  port_.AbortHook = [] { return true; };
  PortDrainOutput(&port_, 10);
  EXPECT_EQ(PortResult, PortWarning + PortAborted);
}

TEST_F(PortTest, LayerTimerSurvivesMidnight) {
  clock_->SetTimeOfDay(23, 59, 59);
  TickTimer t;
  PortStartTimer(t, 100);
  EXPECT_FALSE(PortTimerExpired(t));
  clock_->AdvanceTicks(99);  // past midnight, still inside the 100 ticks
  // The tick count restarts at midnight, so it is now below the start tick and a plain difference
  // would be negative. The timer has to allow for the wrap.
  EXPECT_LT(platform::machine().BiosTicks(), t.StartTick);
  EXPECT_FALSE(PortTimerExpired(t));
  // This makes 101 ticks in all, one past the limit of 100.
  clock_->AdvanceTicks(2);
  EXPECT_TRUE(PortTimerExpired(t));
}

TEST_F(PortTest, ExitProcClosesOpenPortsAndChains) {
  static int previousRuns, closes;
  previousRuns = closes = 0;
  platform::dos::ExitProc = [] { ++previousRuns; };
  PortLayerStart();
  PortLayerStart();  // a second start does not install it twice
  ASSERT_EQ(platform::dos::ExitProc, &PortExitProc);

  auto* open = new ComPort;
  open->TableIndex = 9;
  open->CloseProc = [](ComPort*& p) {
    ++closes;
    PortTable[p->TableIndex] = nullptr;
    delete p;
    p = nullptr;
  };
  PortTable[9] = open;
  // A second driver style: the close leaves the table to the var argument.
  auto* other = new ComPort;
  // This close never writes to PortTable, so entry 1 ends up null only if the exit procedure sees
  // to it.
  other->CloseProc = [](ComPort*& p) {
    ++closes;
    delete p;
    p = nullptr;
  };
  PortTable[1] = other;
  // Throwing from the hook brings control back to the test instead of ending the process. The exit
  // chain has already run by then, as the counts below show.
  platform::dos::haltHook = [](int) { throw 0; };
  EXPECT_THROW(platform::dos::Halt(0), int);
  platform::dos::haltHook = nullptr;
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(PortTable[9], nullptr);
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_EQ(previousRuns, 1);
}

TEST_F(PortTest, ModemHangUpDropsDtrForEightTicks) {
  ModemLog log;
  gModem = &log;
  BindModemSlots();
  port_.ModemControl = 0x0B;  // DTR, RTS, OUT2
  ModemObject* m = nullptr;
  ModemInit(m, &port_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ModemPort, &port_);
  m->ConnectBaud = 38400;
  // The hang-up waits in short waits. Each one must advance the clock, or its timer would never
  // expire.
  platform::machine().shortWaitHook = [this] { clock_->AdvanceTicks(1); };
  // The second round shows that the first one left DTR raised and the modem object usable.
  for (int i = 0; i < 2; ++i) {
    log.sets.clear();
    log.ticks.clear();
    ModemHangUp(m);
    EXPECT_EQ(log.sets, (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}}));
    ASSERT_EQ(log.ticks.size(), 2u);
    EXPECT_EQ(log.ticks[1] - log.ticks[0], HangUpTicks + 1);  // expired on the tick after the 8th
  }
  EXPECT_EQ(m->ConnectBaud, 0);
  ModemDone(m);
  ModemDone(nullptr);
  gModem = nullptr;
}

TEST(PortUtilities, HexWordAndUartStateVector) {
  EXPECT_EQ(HexWord(0x1A2F), "1A2F");
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexWord(0xFFFF), "FFFF");
  EXPECT_EQ(HexWord(0x00B0), "00B0");

  UartState s{};
  // The vector is stored low byte first in bytes 8 to 11, so 0xF0001234 becomes 34 12 00 F0. Byte
  // 7 must stay untouched.
  SetUartStateVector(s, 0xF000'1234);
  EXPECT_EQ(s[8], 0x34);
  EXPECT_EQ(s[9], 0x12);
  EXPECT_EQ(s[10], 0x00);
  EXPECT_EQ(s[11], 0xF0);
  EXPECT_EQ(UartStateVector(s), 0xF000'1234u);
  EXPECT_EQ(s[7], 0);

  // Both bounds are inclusive; 65522 is the first value too large.
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));

  void* block = nullptr;
  ASSERT_TRUE(MemAlloc(block, 5000));
  EXPECT_NE(block, nullptr);
  // MemFree also clears the caller's pointer, which makes the second call below a call on nil
  // rather than a double free.
  MemFree(block, 5000);
  EXPECT_EQ(block, nullptr);
  MemFree(block, 5000);  // nil: nothing happens
}

}  // namespace
