// The console socket's server: attaching, keys into the keyboard buffer, one console at a
// time, a console that stops reading, consoles speaking nonsense, the paths the door
// refuses, and the sysop's shell relayed on a pseudo-terminal. The console side is a plain
// socket here; a local socket hands bytes over at once, so nothing waits.
#include "platform/host/console/console_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/console/console_mirror.h"
#include "platform/host/console/console_socket.h"
#include "platform/dos/program.h"
#include "platform/machine/door_call.h"
#include "platform/machine/log.h"

namespace platform {
namespace {

namespace cp = console_protocol;

int64_t gNowNs = 0;
int64_t TestNow() {
  return gNowNs;
}

// A console as the tests play it.
struct TestConsole {
  int fd = -1;
  cp::FrameReader reader{cp::Reader::Console};
  bool closed = false;

  TestConsole() = default;
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;
  ~TestConsole() {
    if (fd >= 0) close(fd);
  }
  bool Connect(const std::string& path) {
    fd = ConnectUnixSocket(path);
    return fd >= 0;
  }
  void Send(cp::MessageType type, std::string_view payload) {
    std::string frame;
    cp::AppendFrame(frame, type, payload);
    SendRaw(frame);
  }
  void SendRaw(const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void Attach() { Send(cp::MessageType::Attach, cp::EncodeAttach({cp::kVersion, 100, 30})); }
  // Every frame the door has sent so far.
  std::vector<cp::Frame> Take() {
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n <= 0) break;
      reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    std::vector<cp::Frame> frames;
    cp::Frame f;
    while (reader.Next(f) == cp::FrameReader::Result::Frame) frames.push_back(f);
    return frames;
  }
};

// Applies every Screen frame to `model`; the number applied.
int ApplyScreens(const std::vector<cp::Frame>& frames, Console& model) {
  int n = 0;
  for (const cp::Frame& f : frames) {
    if (f.type != cp::MessageType::Screen) continue;
    cp::ScreenUpdate u;
    std::string why;
    EXPECT_TRUE(cp::DecodeScreen(f.payload, u, why)) << why;
    ApplyScreenUpdate(u, model);
    ++n;
  }
  return n;
}

bool Has(const std::vector<cp::Frame>& frames, cp::MessageType type) {
  for (const cp::Frame& f : frames)
    if (f.type == type) return true;
  return false;
}

std::string RowOf(const Console& c, int row) {
  return c.RowText(row);
}

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine();
    char tmpl[] = "/tmp/consoleserverXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/node1.sock";
    gNowNs = 1'000'000'000;
    server_.nowNs = TestNow;
    SetDoorCall(3, false, "Remote Caller");
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
    SetDoorCall(-1, false, "");
    SetDoorActivity(DoorActivity::Running);
    SetDoorMinutesLeft(-1);
  }
  void Start() {
    std::string why;
    ASSERT_TRUE(server_.Start(path_, why)) << why;
  }
  // Service once the server's descriptor is ready (a pseudo-terminal hands its bytes over
  // a moment later than a socket does).
  void ServiceWhenReady() {
    pollfd p{server_.PollFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    server_.Service();
  }
  // Service and an idle point's flush, the clock past the update pacing.
  void Round() {
    gNowNs += 20'000'000;
    server_.Service();
    server_.Flush();
  }
  void AttachConsole(TestConsole& c, Console& model) {
    ASSERT_TRUE(c.Connect(path_));
    server_.Service();
    c.Attach();
    server_.Service();
    const std::vector<cp::Frame> frames = c.Take();
    ASSERT_TRUE(Has(frames, cp::MessageType::Attached));
    ASSERT_EQ(ApplyScreens(frames, model), 1);
  }

  std::string dir_, path_;
  ConsoleServer server_;
};

TEST_F(ConsoleServerTest, AConsoleAttachesSeesTheScreenAndTypesHotKeys) {
  machine().console.Write("HELLO DOOR");
  Start();
  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";

  TestConsole first;
  ASSERT_TRUE(first.Connect(path_));
  server_.Service();
  std::vector<cp::Frame> frames = first.Take();
  ASSERT_EQ(frames.size(), 1u);
  cp::Hello hello;
  std::string why;
  ASSERT_TRUE(cp::DecodeHello(frames[0].payload, hello, why)) << why;
  EXPECT_EQ(hello.node, 3);
  EXPECT_EQ(hello.caller, "Remote Caller");
  EXPECT_FALSE(hello.attached);
  EXPECT_EQ(hello.pid, static_cast<uint32_t>(getpid()));

  first.Attach();
  server_.Service();
  Console model;
  frames = first.Take();
  ASSERT_TRUE(Has(frames, cp::MessageType::Attached));
  ASSERT_EQ(ApplyScreens(frames, model), 1);
  EXPECT_EQ(RowOf(model, 1).substr(0, 10), "HELLO DOOR");
  EXPECT_TRUE(server_.Attached());
  EXPECT_TRUE(server_.KeyboardHeld());

  // Shift-Up and Alt-J as the sysop typed them: the shift state reaches the BIOS flags.
  first.Send(cp::MessageType::Keys, cp::EncodeKeys({{0, 0x48, kLeftShift}, {0, 0x24, kAlt}}));
  server_.Service();
  Keyboard& kb = machine().keyboard;
  ASSERT_EQ(kb.Count(), 2);
  KeyStroke k = kb.Read();
  EXPECT_EQ(k.scan, 0x48);
  EXPECT_EQ(kb.ShiftFlags(), kLeftShift);
  k = kb.Read();
  EXPECT_EQ(k.scan, 0x24);
  EXPECT_EQ(kb.ShiftFlags(), kAlt);

  // A change on the door's screen: one row goes, at the next idle point.
  machine().console.GotoXY(1, 20);
  machine().console.Write("CHANGED");
  Round();
  frames = first.Take();
  ASSERT_EQ(frames.size(), 1u);
  cp::ScreenUpdate update;
  ASSERT_TRUE(cp::DecodeScreen(frames[0].payload, update, why));
  ASSERT_EQ(update.spans.size(), 1u);
  EXPECT_EQ(update.spans[0].row, 20);
  ApplyScreenUpdate(update, model);
  Round();
  EXPECT_TRUE(first.Take().empty()) << "nothing changed, nothing sent";

  // Detach, and the next console gets the whole screen at once.
  first.Send(cp::MessageType::Detach, "");
  server_.Service();
  EXPECT_FALSE(server_.Attached());
  first.Take();
  EXPECT_TRUE(first.closed);
  TestConsole again;
  Console fresh;
  AttachConsole(again, fresh);
  EXPECT_EQ(RowOf(fresh, 1).substr(0, 10), "HELLO DOOR");
  EXPECT_EQ(RowOf(fresh, 20).substr(0, 7), "CHANGED");

  // A console that goes away without a word frees the door for the next one.
  close(again.fd);
  again.fd = -1;
  server_.Service();
  EXPECT_FALSE(server_.Attached());

  server_.Stop();
  EXPECT_NE(lstat(path_.c_str(), &st), 0) << "the socket is removed at the end";
}

// The keyboard messages among `frames`, in order.
// The messages of one type among `frames`, decoded.
template <typename T>
std::vector<T> Decoded(const std::vector<cp::Frame>& frames, cp::MessageType type,
                       bool (*decode)(std::string_view, T&, std::string&)) {
  std::vector<T> out;
  for (const cp::Frame& f : frames) {
    if (f.type != type) continue;
    T message;
    std::string why;
    EXPECT_TRUE(decode(f.payload, message, why)) << why;
    out.push_back(message);
  }
  return out;
}

std::vector<cp::KeyboardState> KeyboardStates(const std::vector<cp::Frame>& frames) {
  return Decoded(frames, cp::MessageType::Keyboard, cp::DecodeKeyboard);
}

TEST_F(ConsoleServerTest, ManyConsolesWatchAndOneHoldsTheKeyboardWhichCanBeTakenOver) {
  machine().console.Write("SHARED");
  Start();
  Keyboard& kb = machine().keyboard;
  const std::vector<KeyStroke> keyX = {{'x', 0x2D, 0}};
  TestConsole holder;
  Console holderModel;
  AttachConsole(holder, holderModel);

  // Watchers: each sees the whole screen, is told it watches, and types into nothing.
  std::vector<std::unique_ptr<TestConsole>> watchers;
  for (int i = 0; i < 3; ++i) {
    watchers.push_back(std::make_unique<TestConsole>());
    TestConsole& w = *watchers.back();
    ASSERT_TRUE(w.Connect(path_));
    server_.Service();
    cp::Hello hello;
    std::string why;
    std::vector<cp::Frame> frames = w.Take();
    ASSERT_TRUE(cp::DecodeHello(frames.at(0).payload, hello, why)) << why;
    EXPECT_TRUE(hello.attached);
    EXPECT_EQ(hello.watchers, 1 + i);
    w.Send(cp::MessageType::Attach, cp::EncodeAttach({cp::kVersion, 80, 25, true}));
    server_.Service();
    frames = w.Take();
    Console model;
    ASSERT_EQ(ApplyScreens(frames, model), 1);
    EXPECT_EQ(RowOf(model, 1).substr(0, 6), "SHARED");
    const auto states = KeyboardStates(frames);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].holds);
    w.Send(cp::MessageType::Keys, cp::EncodeKeys(keyX));
    server_.Service();
    EXPECT_EQ(kb.Count(), 0) << "a watcher's keys reach nothing";
  }
  EXPECT_EQ(server_.Consoles(), 4);
  EXPECT_TRUE(holder.Take().empty()) << "the holder was told nothing";

  // A change reaches every console, each at its own pace.
  machine().console.GotoXY(1, 5);
  machine().console.Write("EVERYONE");
  Round();
  EXPECT_EQ(ApplyScreens(holder.Take(), holderModel), 1);
  for (auto& w : watchers) EXPECT_EQ(ApplyScreens(w->Take(), holderModel), 1);

  // A watcher asks for the keyboard: it gets it, and the holder is told why it lost it.
  watchers[0]->Send(cp::MessageType::TakeKeyboard, "");
  server_.Service();
  auto states = KeyboardStates(watchers[0]->Take());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].holds);
  states = KeyboardStates(holder.Take());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].holds);
  EXPECT_EQ(states[0].why, "another console took the keyboard over");
  holder.Send(cp::MessageType::Keys, cp::EncodeKeys(keyX));
  server_.Service();
  EXPECT_EQ(kb.Count(), 0) << "the old holder types into nothing";
  watchers[0]->Send(cp::MessageType::Keys, cp::EncodeKeys(keyX));
  server_.Service();
  EXPECT_EQ(kb.Count(), 1) << "the new one types";
  kb.Read();

  // A plain attach takes it over the same way.
  TestConsole plain;
  Console plainModel;
  AttachConsole(plain, plainModel);
  states = KeyboardStates(watchers[0]->Take());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].holds);

  // The holder gives it back: nobody holds it; its going away leaves the watchers on.
  plain.Send(cp::MessageType::ReleaseKeyboard, "");
  server_.Service();
  EXPECT_FALSE(server_.KeyboardHeld());
  states = KeyboardStates(plain.Take());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].holds);
  close(plain.fd);
  plain.fd = -1;
  server_.Service();
  EXPECT_EQ(server_.Consoles(), 4);

  // The call changes (the door has read its records): each console is told, once.
  SetDoorCall(7, false, "Later Caller");
  Round();
  Round();
  for (auto& w : watchers) {
    const std::vector<cp::Frame> frames = w->Take();
    ASSERT_EQ(frames.size(), 1u);
    cp::Hello hello;
    std::string why;
    ASSERT_TRUE(cp::DecodeHello(frames[0].payload, hello, why)) << why;
    EXPECT_EQ(hello.node, 7);
    EXPECT_EQ(hello.caller, "Later Caller");
  }
  holder.Take();

  // Nothing changes, nothing is sent to anyone.
  Round();
  Round();
  EXPECT_TRUE(holder.Take().empty());
  for (auto& w : watchers) EXPECT_TRUE(w->Take().empty());

  // The door ends: each console is told its exit code, after the last screen.
  dos::ExitCode = 3;
  server_.Stop();
  dos::ExitCode = 0;
  const std::vector<cp::Frame> last = holder.Take();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().type, cp::MessageType::Ended);
  EXPECT_EQ(last.back().payload, std::string(1, '\x03'));
}

std::vector<cp::Status> Statuses(const std::vector<cp::Frame>& frames) {
  return Decoded(frames, cp::MessageType::Status, cp::DecodeStatus);
}

TEST_F(ConsoleServerTest, VersionTwoConsolesAreToldWhatTheDoorDoesAndTheMinutesLeftOnChange) {
  SetDoorActivity(DoorActivity::Menu);
  SetDoorMinutesLeft(30);
  Start();
  TestConsole c;
  ASSERT_TRUE(c.Connect(path_));
  server_.Service();
  c.Attach();
  server_.Service();
  auto statuses = Statuses(c.Take());
  ASSERT_EQ(statuses.size(), 1u) << "told once as it attaches";
  EXPECT_EQ(statuses[0], (cp::Status{cp::Activity::Menu, 0, 30}));
  TestConsole old;
  ASSERT_TRUE(old.Connect(path_));
  server_.Service();
  old.Send(cp::MessageType::Attach, std::string("\x01\x50\x00\x19\x00", 5));
  server_.Service();
  EXPECT_TRUE(Statuses(old.Take()).empty()) << "a version-1 console is sent no status";
  Round();
  EXPECT_TRUE(Statuses(c.Take()).empty()) << "nothing changed";

  // Set again unchanged, nothing counts as a change (the key wait sets it every pass).
  const uint64_t generation = CurrentDoorCall().statusGeneration;
  SetDoorMinutesLeft(30);
  SetDoorActivity(DoorActivity::Menu);
  EXPECT_EQ(CurrentDoorCall().statusGeneration, generation);

  // The caller picks slot 4 and a minute passes: one status with both.
  SetDoorActivity(DoorActivity::Slot, 4);
  SetDoorMinutesLeft(29);
  Round();
  Round();
  statuses = Statuses(c.Take());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], (cp::Status{cp::Activity::Slot, 4, 29}));
  EXPECT_TRUE(Statuses(old.Take()).empty());

  // A chat from the slot, and back to the slot as it ends.
  {
    const DoorActivityScope chat(DoorActivity::Chat);
    Round();
    statuses = Statuses(c.Take());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].activity, cp::Activity::Chat);
  }
  Round();
  statuses = Statuses(c.Take());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], (cp::Status{cp::Activity::Slot, 4, 29}));

  // A console attaching later gets the status as it is, with the screen.
  TestConsole late;
  ASSERT_TRUE(late.Connect(path_));
  server_.Service();
  late.Take();
  late.Send(cp::MessageType::Attach, cp::EncodeAttach({cp::kVersion, 80, 25, true}));
  server_.Service();
  statuses = Statuses(late.Take());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], (cp::Status{cp::Activity::Slot, 4, 29}));

  // The exit path's Ending reaches the consoles before Ended.
  SetDoorActivity(DoorActivity::Ending);
  server_.Stop();
  const std::vector<cp::Frame> last = c.Take();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2].type, cp::MessageType::Status);
  EXPECT_EQ(last.back().type, cp::MessageType::Ended);
  EXPECT_EQ(Statuses(last).back().activity, cp::Activity::Ending);
}

TEST_F(ConsoleServerTest, AVersionOneConsoleIsServedAsAPlainOne) {
  Start();
  TestConsole old;
  ASSERT_TRUE(old.Connect(path_));
  server_.Service();
  old.Take();
  old.Send(cp::MessageType::Attach, std::string("\x01\x50\x00\x19\x00", 5));
  server_.Service();
  const std::vector<cp::Frame> frames = old.Take();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].type, cp::MessageType::Attached);
  EXPECT_TRUE(KeyboardStates(frames).empty()) << "a version-1 console is sent nothing new";
  Console model;
  EXPECT_EQ(ApplyScreens(frames, model), 1);
  EXPECT_TRUE(server_.KeyboardHeld());
  old.Send(cp::MessageType::TakeKeyboard, "");
  server_.Service();
  old.Take();
  EXPECT_TRUE(old.closed) << "a version-2 message from a version-1 console is nonsense";
}

TEST_F(ConsoleServerTest, AConsoleThatStopsReadingHoldsOneUpdateAndThenGetsTheScreenAsItIs) {
  Start();
  TestConsole c;
  Console model;
  AttachConsole(c, model);
  Console& door = machine().console;

  // The console reads nothing while the door changes its whole screen, again and again,
  // until the socket between them is full and stays so.
  int queued = 0, steady = 0, rounds = 0;
  for (; rounds < 20000 && steady < 50; ++rounds) {
    door.GotoXY(1, 1);
    for (int i = 0; i < 25 * 80 - 1; ++i)
      door.WriteChar(static_cast<uint8_t>('A' + (rounds + i) % 26));
    Round();
    int now = 0;
    ASSERT_EQ(ioctl(c.fd, FIONREAD, &now), 0);
    steady = now == queued ? steady + 1 : 0;
    queued = now;
  }
  ASSERT_EQ(steady, 50) << "the console's socket never filled up";
  ASSERT_GT(queued, 0);
  // Meanwhile the door went on: more changes, none of them waiting for the console.
  for (int i = 0; i < 100; ++i) {
    door.GotoXY(1, 25);
    door.Write("LATEST " + std::to_string(i));
    Round();
  }

  // The console reads again: what was queued, then the screen as it is now.
  for (int round = 0; round < 100; ++round) {
    const std::vector<cp::Frame> frames = c.Take();
    ApplyScreens(frames, model);
    if (frames.empty() && round > 0) break;
    server_.Service();
  }
  for (int r = 1; r <= 25; ++r) ASSERT_EQ(RowOf(model, r), RowOf(door, r)) << "row " << r;
}

TEST_F(ConsoleServerTest, ConnectionsSpeakingNonsenseAreDroppedAndTheDoorGoesOn) {
  Start();
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;  // told why before the close
  };
  std::string keysFirst, oldVersion, huge;
  cp::AppendFrame(keysFirst, cp::MessageType::Keys, cp::EncodeKeys({{'x', 0x2D, 0}}));
  cp::AppendFrame(oldVersion, cp::MessageType::Attach, std::string("\x09\x50\x00\x19\x00", 5));
  huge = std::string("\x43\xFF\xFF", 3) + std::string(70000, 'x');
  const std::vector<Case> cases = {
      {"random bytes", "GET / HTTP/1.0\r\n\r\n", false},
      {"keys before attaching", keysFirst, false},
      {"another protocol version", oldVersion, true},
      {"a frame longer than its type", huge.substr(0, 4096), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestConsole c;
    ASSERT_TRUE(c.Connect(path_));
    server_.Service();
    c.Take();
    c.SendRaw(k.bytes);
    server_.Service();
    const std::vector<cp::Frame> frames = c.Take();
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(Has(frames, cp::MessageType::Refused), k.refused);
    EXPECT_FALSE(server_.Attached());
    EXPECT_EQ(machine().keyboard.Count(), 0) << "no key reached the door";
  }
  // An attached console that turns to nonsense loses its place to the next one.
  TestConsole c;
  Console model;
  AttachConsole(c, model);
  c.SendRaw(std::string("\x99\x00\x00", 3));
  server_.Service();
  EXPECT_FALSE(server_.Attached());
  TestConsole next;
  AttachConsole(next, model);
  EXPECT_TRUE(server_.Attached());

  // A connection that never attaches is closed after a few seconds.
  TestConsole idle;
  ASSERT_TRUE(idle.Connect(path_));
  server_.Service();
  idle.Take();
  gNowNs += 6'000'000'000;
  server_.Flush();
  idle.Take();
  EXPECT_TRUE(idle.closed);
  EXPECT_TRUE(server_.Attached());
}

std::vector<std::string> gLogLines;
void CollectLog(std::string_view text) {
  gLogLines.emplace_back(text);
}

TEST_F(ConsoleServerTest, AFloodOfConnectionsIsLoggedAsACountAndARealConsoleStillGetsIn) {
  gLogLines.clear();
  LogSink = CollectLog;
  Start();
  gLogLines.clear();
  // Connections that send half a frame and wait, more than the door keeps at once, and
  // between them hundreds that send garbage.
  std::vector<std::unique_ptr<TestConsole>> holders;
  for (int i = 0; i < 40; ++i) {
    gNowNs += 10'000'000;  // a window of accepts each, so none rests here
    for (int k = 0; k < 10; ++k) {
      TestConsole garbage;
      ASSERT_TRUE(garbage.Connect(path_));
      server_.Service();
      garbage.SendRaw(std::string("\x99\x00\x10", 3));
      server_.Service();
      garbage.Take();
      ASSERT_TRUE(garbage.closed) << "garbage is dropped at once";
    }
    holders.push_back(std::make_unique<TestConsole>());
    ASSERT_TRUE(holders.back()->Connect(path_));
    holders.back()->SendRaw(std::string("\x41\x05\x00\x01", 4));
    server_.Service();
  }
  int open = 0;
  for (auto& h : holders) {
    h->Take();
    open += h->closed ? 0 : 1;
  }
  EXPECT_EQ(open, 16) << "the oldest unattached connections gave way";
  EXPECT_FALSE(holders.back()->closed) << "the newest stays";

  // A burst beyond the window's accepts: the listener rests (the kernel holds the rest)
  // until the window is over, and the door wakes for it.
  gNowNs += 10'000'000;
  std::vector<std::unique_ptr<TestConsole>> burst;
  auto connect = [&burst, this](int n) {
    for (int k = 0; k < n; ++k) {
      burst.push_back(std::make_unique<TestConsole>());
      ASSERT_TRUE(burst.back()->Connect(path_));
    }
    for (int k = 0; k < 3; ++k) server_.Service();
  };
  auto greeted = [&burst] {
    int n = 0;
    for (auto& b : burst) n += b->Take().empty() ? 0 : 1;
    return n;
  };
  for (int round = 0; round < 3; ++round) connect(60);
  const int before = greeted();
  EXPECT_EQ(before, 128) << "the window's accepts";
  const int64_t rest = server_.NsUntilDue();
  EXPECT_TRUE(rest > 0 && rest <= 10'000'000) << rest;
  gNowNs += 10'000'000;
  for (int k = 0; k < 3; ++k) server_.Service();
  EXPECT_EQ(greeted(), 180 - 128) << "the rest once the window is over";
  burst.clear();
  server_.Service();

  // A real console attaches at the first try, the table full of holders.
  TestConsole real;
  Console model;
  AttachConsole(real, model);
  EXPECT_TRUE(server_.Attached());

  // Nothing logged a line per connection: one count once the second is over.
  EXPECT_EQ(
      std::count_if(gLogLines.begin(), gLogLines.end(),
                    [](const std::string& l) { return l.find("refused or dropped") != l.npos; }),
      0);
  // A second on, the holders that never finished their hello are gone, and the count of
  // all is one line: 400 garbage, 24 that gave way, 16 that did not attach in time and
  // those of the burst.
  const int64_t due = server_.NsUntilDue();
  EXPECT_TRUE(due >= 0 && due <= 1'000'000'000) << "the door wakes for their end: " << due;
  gNowNs += 1'000'000'000;
  server_.Flush();
  ASSERT_EQ(gLogLines.size(), 2u);  // the attach and the count
  EXPECT_NE(gLogLines[1].find(" connections refused or dropped in the last second (the last: "),
            std::string::npos)
      << gLogLines[1];
  EXPECT_GE(std::stoi(gLogLines[1].substr(gLogLines[1].find(':') + 2)), 440) << gLogLines[1];
  open = 0;
  for (auto& h : holders) {
    h->Take();
    open += h->closed ? 0 : 1;
  }
  EXPECT_EQ(open, 0);
  EXPECT_TRUE(server_.Attached());
  LogSink = nullptr;
}

TEST_F(ConsoleServerTest, PathsTheDoorRefusesAndTheStaleSocketItReplaces) {
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  auto makeSocket = [](const std::string& path, bool keepListening) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (!keepListening) {
      close(fd);
      return -1;
    }
    listen(fd, 1);
    return fd;
  };
  write(dir_ + "/file", "the sysop's notes\n");
  ASSERT_EQ(symlink((dir_ + "/elsewhere.sock").c_str(), (dir_ + "/link.sock").c_str()), 0);
  std::filesystem::create_directory(dir_ + "/folder");
  const int live = makeSocket(dir_ + "/live.sock", true);
  makeSocket(dir_ + "/stale.sock", false);

  struct Case {
    std::string path;
    std::string problem;  // a part of the reason; "" when the path can be served
  };
  const std::vector<Case> cases = {
      {dir_ + "/missing/node1.sock", "the folder " + dir_ + "/missing does not exist"},
      {dir_ + "/file", dir_ + "/file exists and is not a socket"},
      {dir_ + "/link.sock", "is a symbolic link"},
      {dir_ + "/folder", "is a folder"},
      {dir_ + "/folder/", "is a folder"},
      {dir_ + "/live.sock", "is the console of another door that is running"},
      {dir_ + "/" + std::string(120, 'n'), "bytes long (a socket path has at most 107)"},
      {dir_ + "/stale.sock", ""},
      {dir_ + "/new.sock", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string problem = ConsoleSocketPathProblem(c.path);
    if (c.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // Refused paths are left as they were; the stale socket is replaced by a live one.
  ConsoleServer other;
  std::string why;
  EXPECT_FALSE(other.Start(dir_ + "/file", why));
  std::ifstream in(dir_ + "/file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the sysop's notes\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere.sock"));
  ASSERT_TRUE(other.Start(dir_ + "/stale.sock", why)) << why;
  EXPECT_EQ(ConsoleSocketPathProblem(dir_ + "/stale.sock"),
            dir_ + "/stale.sock is the console of another door that is running");
  other.Stop();
  close(live);

  // Another user's socket (only the superuser can make one for the test).
  if (geteuid() != 0) GTEST_SKIP() << "another user's socket needs the superuser to make";
  makeSocket(dir_ + "/theirs.sock", false);
  ASSERT_EQ(chown((dir_ + "/theirs.sock").c_str(), 65534, 65534), 0);
  EXPECT_NE(ConsoleSocketPathProblem(dir_ + "/theirs.sock").find("is a socket of another user"),
            std::string::npos);
}

TEST_F(ConsoleServerTest, TheSysopsShellRunsOnAPseudoTerminalRelayedToTheConsole) {
  Start();
  std::string slavePath;
  EXPECT_FALSE(server_.OpenShell(slavePath)) << "no console, no shell terminal";

  TestConsole c;
  Console model;
  AttachConsole(c, model);
  ASSERT_TRUE(server_.OpenShell(slavePath));
  EXPECT_TRUE(Has(c.Take(), cp::MessageType::ShellBegin));
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  winsize ws{};
  ASSERT_EQ(ioctl(slave, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 100);
  EXPECT_EQ(ws.ws_row, 30);

  // The shell's output reaches the console; what the sysop types reaches the shell.
  ASSERT_EQ(write(slave, "prompt> ", 8), 8);
  ServiceWhenReady();
  std::string shown;
  for (const cp::Frame& f : c.Take())
    if (f.type == cp::MessageType::ShellOutput) shown += f.payload;
  EXPECT_EQ(shown, "prompt> ");
  c.Send(cp::MessageType::ShellInput, "exit\r");
  c.Send(cp::MessageType::Keys, cp::EncodeKeys({{'q', 0x10, 0}}));
  c.Send(cp::MessageType::Resize, cp::EncodeSize(132, 43));
  server_.Service();
  char buf[64];
  const ssize_t n = read(slave, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "exit\n");
  EXPECT_EQ(machine().keyboard.Count(), 0) << "the door reads no keys while the shell runs";
  ASSERT_EQ(ioctl(slave, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 132);

  // The shell ends: its last words, then the door's whole screen again.
  ASSERT_EQ(write(slave, "bye\r\n", 5), 5);
  close(slave);
  ServiceWhenReady();
  server_.CloseShell();
  std::vector<cp::Frame> frames = c.Take();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, cp::MessageType::ShellOutput);
  EXPECT_EQ(frames[frames.size() - 2].type, cp::MessageType::ShellEnd);
  cp::ScreenUpdate update;
  std::string why;
  ASSERT_TRUE(cp::DecodeScreen(frames.back().payload, update, why));
  EXPECT_EQ(update.spans.size(), 25u);

  // A console that goes away while the shell runs hangs the shell's terminal up.
  ASSERT_TRUE(server_.OpenShell(slavePath));
  const int again = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  close(c.fd);
  c.fd = -1;
  server_.Service();
  EXPECT_FALSE(server_.ShellOpen());
  const ssize_t r = read(again, buf, sizeof buf);
  EXPECT_TRUE(r == 0 || (r < 0 && errno == EIO)) << r;
  close(again);
  server_.CloseShell();
}

}  // namespace
}  // namespace platform
