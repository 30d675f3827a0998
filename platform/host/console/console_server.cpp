// The console socket's bridge: connections, the attached console's screen and keys, the
// sysop's shell relayed to it.
#include "platform/host/console/console_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/host/console/console_socket.h"
#include "platform/host/settings.h"
#include "platform/host/terminal/terminal_output.h"
#include "platform/machine/door_call.h"
#include "platform/machine/log.h"

namespace platform {

namespace cp = console_protocol;

namespace {

// Consoles attached at once, watching or holding the keyboard.
constexpr int kMaxConsoles = 32;
// Connections that have not attached yet; a new one makes the oldest of them give way, so
// a flood of connections that never attach cannot keep a real console out.
constexpr size_t kMaxPending = 16;
// A connection that has not attached by then is closed.
constexpr int64_t kAttachWaitNs = 1'000'000'000;
// Connections taken from the listener per service round ...
constexpr int kAcceptsPerRound = 64;
// ... and per window of time: beyond it the listener rests until the window ends (the
// kernel's backlog holds the next ones), so a flood of connections costs the door a
// bounded share of its time whatever its rate.
constexpr int kAcceptsPerWindow = 128;
constexpr int64_t kAcceptWindowNs = 10'000'000;
// Refused and broken connections are logged as a count this often.
constexpr int64_t kRefusalLogNs = 1'000'000'000;
// Screen updates come at most this often at idle points ...
constexpr int64_t kFrameIntervalNs = 10'000'000;
// ... and a screen that keeps changing without one is still sent this often.
constexpr int64_t kBusyFrameNs = 50'000'000;
// A console that takes nothing this long is said in the log to hold its updates.
constexpr int64_t kStallNoteNs = 1'000'000'000;
// The kernel's send buffer of a connection.
constexpr int kSendBuffer = 8192;
// Bytes read from a connection per service round.
constexpr size_t kReadPerRound = 16384;
// Keys waiting for the keyboard buffer; more are dropped as a full buffer drops them.
constexpr size_t kMaxKeys = 256;
// The shell's output is read while less than this waits for the console; beyond it the
// shell waits, as on a terminal that is slow to take its output.
constexpr size_t kShellOutHeld = 65536;
// Bytes typed for the shell that wait for its pseudo-terminal; more are dropped.
constexpr size_t kShellInHeld = 16384;
// The shell's output per frame.
constexpr size_t kShellChunk = 16384;

// The epoll events as plain numbers (the enum's constants would meet other operators).
constexpr uint32_t kIn = EPOLLIN, kOut = EPOLLOUT;
constexpr uint32_t kGone = static_cast<uint32_t>(EPOLLHUP) + static_cast<uint32_t>(EPOLLERR);

}  // namespace

ConsoleServer::~ConsoleServer() {
  Stop();
}

int64_t ConsoleServer::Now() const {
  return nowNs != nullptr ? nowNs() : HostMonotonicNs();
}

bool ConsoleServer::Start(const std::string& path, std::string& why) {
  if (Started()) return true;
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) {
    why = std::string("no epoll descriptor (") + std::strerror(errno) + ")";
    return false;
  }
  listenFd_ = ListenConsoleSocket(path, device_, inode_, why);
  if (listenFd_ < 0) {
    close(epollFd_);
    epollFd_ = -1;
    return false;
  }
  // The socket is removed at the end by the path it was made at, whatever the working
  // directory is by then.
  path_ = path;
  if (path.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) path_ = std::string(cwd) + "/" + path;
  }
  Watch(listenFd_, EPOLLIN, true);
  machine().AddBridge(this);
  if (LogOn()) Log("console: served on " + LogText(path) + " for zephyr-console attach");
  return true;
}

void ConsoleServer::Stop() {
  if (!Started()) return;
  machine().RemoveBridge(this);
  // The last screen (the farewell, an error report) for the consoles that take it soon,
  // and for a version-2 one the door's exit code.
  SendScreens(true);
  TellStatus();
  const std::string code(1, static_cast<char>(dos::ExitCode & 0xFF));
  for (auto& c : connections_)
    if (c->attached && !c->dead && c->version >= 2) {
      Queue(*c, cp::MessageType::Ended, code);
      Push(*c);
    }
  int64_t lastProgress = HostMonotonicNs();
  size_t left = ~size_t{0};
  for (;;) {
    size_t now = 0;
    std::vector<pollfd> fds;
    for (auto& c : connections_)
      if (c->attached && !c->dead && c->Holding()) {
        now += c->out.size() - c->sent;
        fds.push_back({c->fd, POLLOUT, 0});
      }
    if (fds.empty()) break;
    if (now < left) {
      left = now;
      lastProgress = HostMonotonicNs();
    } else if (HostMonotonicNs() - lastProgress >= int64_t{kTerminalStallMs} * 1'000'000) {
      break;
    }
    poll(fds.data(), fds.size(), 50);
    for (auto& c : connections_)
      if (c->attached && !c->dead && c->Holding()) Push(*c);
  }
  HangUpShell();
  shellRunning_ = false;
  LogRefusals(true);
  for (auto& c : connections_)
    if (c->fd >= 0) close(c->fd);
  connections_.clear();
  holder_ = nullptr;
  attachedCount_ = 0;
  close(listenFd_);
  listenFd_ = -1;
  RemoveConsoleSocket(path_, device_, inode_);
  close(epollFd_);
  epollFd_ = -1;
}

void ConsoleServer::Watch(int fd, uint32_t events, bool add) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(epollFd_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

bool ConsoleServer::ScreenGoesTo(const Connection& c) const {
  // The shell has the holder's terminal while it is relayed.
  return c.attached && !c.dead && !(masterFd_ >= 0 && &c == holder_);
}

void ConsoleServer::Service() {
  if (!Started()) return;
  epoll_event events[64];
  const int n = epoll_wait(epollFd_, events, 64, 0);
  // The connections' bytes first: an attach that has come is taken before new connections
  // could make it give way.
  bool accept = false;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    const uint32_t ev = events[i].events;
    if (fd == listenFd_) {
      accept = true;
    } else if (fd == masterFd_) {
      if (ev & (kIn | kGone)) ReadShell();
      if (masterFd_ >= 0 && (ev & EPOLLOUT)) WriteShell();
    } else {
      for (auto& c : connections_) {
        if (c->fd != fd || c->dead) continue;
        if (ev & (kIn | kGone)) ReadFrom(*c);
        if (!c->dead && (ev & EPOLLOUT)) {
          const bool was = c->Holding();
          Push(*c);
          // A console that caught up gets what changed meanwhile at once.
          if (was && !c->Holding()) c->forceScreen = c->forceScreen || c->attached;
        }
        break;
      }
    }
  }
  Sweep();
  if (accept) AcceptAll();
  ResumeListener();
  LogRefusals(false);
  if (attachedCount_ == 0) return;
  if (masterFd_ < 0) DeliverKeys();
  const Console& con = machine().console;
  const int64_t now = Now();
  for (auto& c : connections_) {
    if (!ScreenGoesTo(*c) || c->Holding()) continue;
    const bool changed = con.Generation() != c->lastGeneration;
    // Caught up (forceScreen without a change sends nothing), or busy past the pacing.
    if ((c->forceScreen && changed) || (changed && now - c->lastFrameNs >= kBusyFrameNs))
      SendScreen(*c, false);
    else if (c->forceScreen && !changed)
      c->forceScreen = false;
  }
}

void ConsoleServer::Flush() {
  if (!Started()) return;
  if (static_cast<int>(connections_.size()) > attachedCount_) ExpirePending();
  ResumeListener();
  LogRefusals(false);
  if (attachedCount_ == 0) return;
  if (masterFd_ < 0) DeliverKeys();
  TellCall();
  TellStatus();
  const int64_t now = Now();
  for (auto& c : connections_) {
    if (!c->attached || c->dead) continue;
    if (c->Holding() && !c->stallLogged && c->stallSinceNs != 0 &&
        now - c->stallSinceNs >= kStallNoteNs) {
      c->stallLogged = true;
      if (LogOn()) Log("console: the console has taken nothing for a second: its updates wait");
    }
    if (!ScreenGoesTo(*c)) continue;
    if (!c->forceScreen && now - c->lastFrameNs < kFrameIntervalNs) continue;
    SendScreen(*c, false);
  }
}

int64_t ConsoleServer::NsUntilDue() const {
  // The oldest unattached connection's end and the refusals' count are due as well.
  int64_t due = -1;
  auto sooner = [&due](int64_t at) { due = due < 0 ? at : std::min(due, at); };
  for (const auto& c : connections_)
    if (!c->attached && !c->dead) {
      sooner(c->since + kAttachWaitNs);
      break;  // in the order they came
    }
  if (refusals_ > 0) sooner(refusalsSinceNs_ + kRefusalLogNs);
  if (listenerResting_) sooner(acceptWindowNs_ + kAcceptWindowNs);
  if (attachedCount_ > 0) {
    const uint64_t generation = machine().console.Generation();
    for (const auto& c : connections_)
      if (ScreenGoesTo(*c) && !c->Holding() && (c->forceScreen || generation != c->lastGeneration))
        sooner(c->lastFrameNs + kFrameIntervalNs);
  }
  return due < 0 ? -1 : std::max<int64_t>(0, due - Now());
}

void ConsoleServer::CountRefusal(const std::string& why) {
  if (refusals_ == 0) refusalsSinceNs_ = Now();
  ++refusals_;
  lastRefusal_ = why;
}

void ConsoleServer::LogRefusals(bool now) {
  if (refusals_ == 0 || (!now && Now() - refusalsSinceNs_ < kRefusalLogNs)) return;
  if (LogOn())
    Log("console: " + std::to_string(refusals_) +
        (refusals_ == 1 ? " connection" : " connections") +
        " refused or dropped in the last second (the last: " + lastRefusal_ + ")");
  refusals_ = 0;
}

namespace {

static_assert(cp::kLastActivity == kLastDoorActivity, "the protocol's activities are the door's");

// What the door is doing and the minutes left, as the protocol tells them.
cp::Status CurrentStatus() {
  const DoorCall& call = CurrentDoorCall();
  cp::Status status;
  status.activity = static_cast<cp::Activity>(call.activity);
  status.slot = static_cast<uint8_t>(std::clamp(call.slot, 0, 255));
  status.minutesLeft = call.minutesLeft;
  return status;
}

}  // namespace

cp::Hello ConsoleServer::CurrentHello() const {
  const DoorCall& call = CurrentDoorCall();
  cp::Hello hello;
  hello.node = call.node;
  hello.local = call.local;
  hello.caller = call.caller;
  hello.attached = holder_ != nullptr;
  hello.watchers = static_cast<uint8_t>(std::min(attachedCount_, 255));
  hello.pid = static_cast<uint32_t>(getpid());
  return hello;
}

void ConsoleServer::TellCall() {
  const DoorCall& call = CurrentDoorCall();
  if (call.node == toldNode_ && call.local == toldLocal_ && call.caller == toldCaller_) return;
  toldNode_ = call.node;
  toldLocal_ = call.local;
  toldCaller_ = call.caller;
  const std::string hello = cp::EncodeHello(CurrentHello());
  for (auto& c : connections_)
    if (c->attached && !c->dead && c->version >= 2) {
      Queue(*c, cp::MessageType::Hello, hello);
      Push(*c);
    }
}

void ConsoleServer::TellStatus() {
  const uint64_t generation = CurrentDoorCall().statusGeneration;
  if (generation == toldStatus_) return;
  toldStatus_ = generation;
  const std::string status = cp::EncodeStatus(CurrentStatus());
  for (auto& c : connections_)
    if (c->attached && !c->dead && c->version >= 2) {
      Queue(*c, cp::MessageType::Status, status);
      Push(*c);
    }
}

void ConsoleServer::ResumeListener() {
  if (!listenerResting_ || Now() - acceptWindowNs_ < kAcceptWindowNs) return;
  listenerResting_ = false;
  Watch(listenFd_, EPOLLIN, false);
}

void ConsoleServer::AcceptAll() {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    const int64_t now = Now();
    if (now - acceptWindowNs_ >= kAcceptWindowNs) {
      acceptWindowNs_ = now;
      acceptsInWindow_ = 0;
    }
    if (acceptsInWindow_ >= kAcceptsPerWindow) {
      listenerResting_ = true;
      Watch(listenFd_, 0, false);
      return;
    }
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ++acceptsInWindow_;
    // Only the door's own user (or the superuser) reaches an owner-only socket; a peer that
    // is neither is not served whatever the socket's mode became.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != geteuid() && peer.uid != 0)) {
      CountRefusal("refused a connection of uid " + std::to_string(peer.uid));
      close(fd);
      continue;
    }
    size_t pending = 0;
    for (const auto& c : connections_) pending += !c->attached && !c->dead ? 1 : 0;
    if (pending >= kMaxPending) {
      for (auto& c : connections_)
        if (!c->attached && !c->dead) {
          Drop(*c, "an unattached connection gave way to a new one");
          break;
        }
      Sweep();
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->since = now;
    Connection& ref = *c;
    connections_.push_back(std::move(c));
    Queue(ref, cp::MessageType::Hello, cp::EncodeHello(CurrentHello()));
    // What came with the connection (a flood's garbage does) is read at once: such a
    // connection ends here, never watched and never holding a place.
    ReadFrom(ref);
    if (!ref.dead && !ref.closeWhenSent) Push(ref);
  }
}

void ConsoleServer::ReadFrom(Connection& c) {
  char buf[4096];
  size_t got = 0;
  while (got < kReadPerRound && !c.dead) {
    const ssize_t n = read(c.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Drop(c, c.attached ? "the console went away" : "");
      return;
    }
    got += static_cast<size_t>(n);
    c.reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
    cp::Frame frame;
    for (;;) {
      const auto result = c.reader.Next(frame);
      if (result == cp::FrameReader::Result::NeedMore) break;
      if (result == cp::FrameReader::Result::Error) {
        Drop(c, "dropped a console that sent " + c.reader.Why());
        return;
      }
      Handle(c, frame);
      if (c.dead || c.closeWhenSent) return;
    }
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
}

void ConsoleServer::Handle(Connection& c, const cp::Frame& frame) {
  std::string why;
  switch (frame.type) {
    case cp::MessageType::Attach: {
      cp::Attach attach;
      if (c.attached) {
        Drop(c, "dropped a console that attached twice");
      } else if (!cp::DecodeAttach(frame.payload, attach, why)) {
        Refuse(c, "the door cannot take this console: " + why);
      } else if (attachedCount_ >= kMaxConsoles) {
        CountRefusal("refused a console (" + std::to_string(kMaxConsoles) + " are attached)");
        Refuse(c, "this door has " + std::to_string(kMaxConsoles) +
                      " consoles attached already (the most it serves)");
      } else {
        AttachConsole(c, attach);
      }
      return;
    }
    case cp::MessageType::Detach:
      Drop(c, c.attached ? "the sysop detached" : "");
      return;
    default:
      break;
  }
  if (!c.attached) {
    Drop(c, "dropped a connection that sent keys without attaching");
    return;
  }
  const bool holds = &c == holder_;
  switch (frame.type) {
    case cp::MessageType::Keys: {
      std::vector<KeyStroke> keys;
      if (!cp::DecodeKeys(frame.payload, keys, why)) {
        Drop(c, "dropped a console that sent " + why);
        return;
      }
      // Only the holder types; the door reads no keys while the shell has the console.
      if (!holds || shellRunning_) return;
      for (const KeyStroke& k : keys) {
        if (keys_.size() >= kMaxKeys) {
          machine().console.Bell();
          break;
        }
        keys_.push_back(k);
      }
      DeliverKeys();
      return;
    }
    case cp::MessageType::ShellInput:
      if (!holds || masterFd_ < 0) return;  // a watcher's, or typed after the shell ended
      shellIn_.append(
          frame.payload.substr(0, kShellInHeld - std::min(kShellInHeld, shellIn_.size())));
      WriteShell();
      return;
    case cp::MessageType::Resize:
      if (!cp::DecodeSize(frame.payload, c.columns, c.rows, why)) {
        Drop(c, "dropped a console that sent " + why);
        return;
      }
      if (holds) ShellWinsize();
      return;
    case cp::MessageType::TakeKeyboard:
      if (c.version < 2) break;
      if (holds) {
        TellKeyboard(c, "");
      } else if (shellRunning_) {
        TellKeyboard(c, "the keyboard's holder is in the sysop's shell");
      } else {
        GiveKeyboard(&c, "another console took the keyboard over");
      }
      return;
    case cp::MessageType::ReleaseKeyboard:
      if (c.version < 2) break;
      if (!holds) return;
      // A shell whose terminal gives the keyboard away is hung up, as on a detach.
      if (masterFd_ >= 0) HangUpShell();
      GiveKeyboard(nullptr, "");
      return;
    default:
      break;
  }
  Drop(c, "dropped a console that sent an unexpected message");
}

void ConsoleServer::AttachConsole(Connection& c, const cp::Attach& attach) {
  // A console that stops reading holds little in the kernel either (the system doubles
  // this for its own bookkeeping): a few screen updates.
  const int sendBuffer = kSendBuffer;
  setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  c.attached = true;
  ++attachedCount_;
  if (attachedCount_ == 1) {
    const DoorCall& call = CurrentDoorCall();
    toldNode_ = call.node;
    toldLocal_ = call.local;
    toldCaller_ = call.caller;
    toldStatus_ = call.statusGeneration;
  }
  c.version = attach.version;
  c.columns = attach.columns;
  c.rows = attach.rows;
  if (LogOn())
    Log(std::string("console: a sysop's console attached") + (attach.watch ? " to watch" : "") +
        " (" + std::to_string(attachedCount_) + (attachedCount_ == 1 ? " console)" : " consoles)"));
  Queue(c, cp::MessageType::Attached, "");
  Push(c);
  if (c.dead) return;
  // A plain attach takes the keyboard; one that watches is told it watches. A version-1
  // console never watches, and is never told.
  if (!attach.watch && shellRunning_) {
    if (c.version >= 2) TellKeyboard(c, "the keyboard's holder is in the sysop's shell");
  } else if (!attach.watch) {
    GiveKeyboard(&c, "another console took the keyboard over");
  } else {
    TellKeyboard(c, "");
  }
  if (c.dead) return;
  // The whole screen at once, then (version 2) what the door is doing.
  c.mirror.Reset();
  SendScreen(c, true);
  if (c.version >= 2 && !c.dead) {
    Queue(c, cp::MessageType::Status, cp::EncodeStatus(CurrentStatus()));
    Push(c);
  }
}

void ConsoleServer::GiveKeyboard(Connection* c, const std::string& why) {
  Connection* old = holder_;
  if (old == c) return;
  holder_ = c;
  keys_.clear();
  if (old != nullptr && !old->dead) {
    if (old->version >= 2) {
      TellKeyboard(*old, why);
    } else {
      // A version-1 console knows no watching: it is told why and closed.
      Refuse(*old, why);
    }
  }
  if (c != nullptr && c->version >= 2) TellKeyboard(*c, "");
  if (LogOn() && old != nullptr && c != nullptr) Log("console: " + why);
}

void ConsoleServer::TellKeyboard(Connection& c, const std::string& why) {
  if (c.version < 2) return;
  Queue(c, cp::MessageType::Keyboard, cp::EncodeKeyboard({&c == holder_, why}));
  Push(c);
}

void ConsoleServer::Refuse(Connection& c, const std::string& why) {
  Queue(c, cp::MessageType::Refused,
        why.substr(
            0, static_cast<size_t>(cp::MaxPayload(cp::MessageType::Refused, cp::Reader::Console))));
  c.closeWhenSent = true;
  Push(c);
}

void ConsoleServer::Drop(Connection& c, const std::string& why) {
  if (c.dead) return;
  // What befalls an attached console is logged as it happens; other connections, which
  // anyone of the door's user can make by the thousand, only as a count.
  if (!why.empty() && c.attached && LogOn()) Log("console: " + why);
  if (!why.empty() && !c.attached) CountRefusal(why);
  c.dead = true;
  if (c.events != 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  c.fd = -1;
  if (c.attached) {
    c.attached = false;
    --attachedCount_;
  }
  if (&c == holder_) {
    holder_ = nullptr;
    keys_.clear();
    // A shell whose terminal went away is hung up, as on a terminal that closes.
    if (masterFd_ >= 0) HangUpShell();
  }
}

void ConsoleServer::Sweep() {
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const std::unique_ptr<Connection>& c) { return c->dead; }),
                     connections_.end());
}

void ConsoleServer::ExpirePending() {
  const int64_t now = Now();
  for (auto& c : connections_)
    if (!c->attached && now - c->since >= kAttachWaitNs)
      Drop(*c, "a connection that did not attach within a second");
  Sweep();
}

void ConsoleServer::Queue(Connection& c, cp::MessageType type, std::string_view payload) {
  if (c.dead) return;
  if (c.sent > 0 && c.sent == c.out.size()) {
    c.out.clear();
    c.sent = 0;
  }
  cp::AppendFrame(c.out, type, payload);
}

void ConsoleServer::Push(Connection& c) {
  const size_t before = c.sent;
  while (!c.dead && c.Holding()) {
    const ssize_t w = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (w > 0) {
      c.sent += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Drop(c, c.attached ? "the console went away" : "");
    return;
  }
  if (c.dead) return;
  if (c.attached) NoteStall(c, c.sent != before);
  if (!c.Holding()) {
    c.out.clear();
    c.sent = 0;
    if (c.closeWhenSent) {
      Drop(c, "");
      return;
    }
  }
  const uint32_t want = kIn | (c.Holding() ? kOut : 0u);
  if (want != c.events) {
    Watch(c.fd, want, c.events == 0);
    c.events = want;
  }
  // The shell's output waits while the holder holds much of it.
  if (&c == holder_ && masterFd_ >= 0) {
    const uint32_t master = c.out.size() - c.sent < kShellOutHeld ? kIn : 0u;
    const uint32_t all = master | (shellIn_.empty() ? 0u : kOut);
    if (all != masterEvents_) {
      masterEvents_ = all;
      Watch(masterFd_, all, false);
    }
  }
}

void ConsoleServer::NoteStall(Connection& c, bool moved) {
  if (!c.Holding()) {
    if (c.stallLogged && LogOn())
      Log("console: the console reads again and gets the screen as it is");
    c.stallSinceNs = 0;
    c.stallLogged = false;
  } else if (moved || c.stallSinceNs == 0) {
    c.stallSinceNs = Now();
  }
}

void ConsoleServer::DeliverKeys() {
  if (!keys_.empty()) DeliverToKeyboard(keys_);
}

void ConsoleServer::SendScreens(bool force) {
  for (auto& c : connections_)
    if (ScreenGoesTo(*c)) SendScreen(*c, force);
}

void ConsoleServer::SendScreen(Connection& c, bool force) {
  if (!ScreenGoesTo(c)) return;
  if (c.Holding()) {
    c.forceScreen = c.forceScreen || force;
    return;
  }
  const Console& con = machine().console;
  if (!force && !c.forceScreen && con.Generation() == c.lastGeneration) return;
  c.lastGeneration = con.Generation();
  c.forceScreen = false;
  cp::ScreenUpdate update;
  if (!c.mirror.Update(con, update)) return;
  c.lastFrameNs = Now();
  Queue(c, cp::MessageType::Screen, cp::EncodeScreen(update));
  Push(c);
}

bool ConsoleServer::OpenShell(std::string& slavePath) {
  if (holder_ == nullptr || masterFd_ >= 0) return false;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    if (LogOn())
      Log(std::string("console: no pseudo-terminal for the shell: ") + std::strerror(errno));
    if (master >= 0) close(master);
    return false;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return false;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  masterFd_ = master;
  slaveFd_ = slave;
  shellRunning_ = true;
  shellIn_.clear();
  ShellWinsize();
  masterEvents_ = EPOLLIN;
  Watch(masterFd_, EPOLLIN, true);
  slavePath = name;
  if (LogOn()) Log("console: the sysop's shell runs on " + slavePath);
  Queue(*holder_, cp::MessageType::ShellBegin, "");
  Push(*holder_);
  return true;
}

void ConsoleServer::ShellWinsize() {
  if (masterFd_ < 0 || holder_ == nullptr) return;
  winsize ws{};
  ws.ws_col = holder_->columns > 0 ? holder_->columns : 80;
  ws.ws_row = holder_->rows > 0 ? holder_->rows : 25;
  ioctl(masterFd_, TIOCSWINSZ, &ws);
}

void ConsoleServer::ReadShell() {
  if (masterFd_ < 0) return;
  char buf[kShellChunk];
  while (holder_ != nullptr && holder_->out.size() - holder_->sent < kShellOutHeld) {
    const ssize_t n = read(masterFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing now, or the terminal's other side has gone (EIO): no more events from it.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, masterFd_, nullptr);
        masterEvents_ = 0;
      }
      break;
    }
    Queue(*holder_, cp::MessageType::ShellOutput, std::string_view(buf, static_cast<size_t>(n)));
  }
  if (holder_ != nullptr) Push(*holder_);
}

void ConsoleServer::WriteShell() {
  while (masterFd_ >= 0 && !shellIn_.empty()) {
    const ssize_t w = write(masterFd_, shellIn_.data(), shellIn_.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    shellIn_.erase(0, static_cast<size_t>(w));
  }
  if (holder_ != nullptr) Push(*holder_);
}

void ConsoleServer::ClosePty() {
  if (masterFd_ < 0) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, masterFd_, nullptr);
  close(masterFd_);
  close(slaveFd_);
  masterFd_ = slaveFd_ = -1;
  masterEvents_ = 0;
  shellIn_.clear();
}

void ConsoleServer::HangUpShell() {
  if (masterFd_ < 0) return;
  if (LogOn()) Log("console: the sysop's shell is hung up (its console went away)");
  ClosePty();
}

void ConsoleServer::CloseShell() {
  if (!shellRunning_) return;
  // What the shell wrote last reaches the console before the door's screen does.
  ReadShell();
  ClosePty();
  shellRunning_ = false;
  if (holder_ == nullptr) return;
  Queue(*holder_, cp::MessageType::ShellEnd, "");
  Push(*holder_);
  if (holder_ == nullptr) return;
  holder_->mirror.Reset();
  SendScreen(*holder_, true);
}

namespace {

ConsoleServer* gServer = nullptr;

void StopConsoleServer() {
  if (gServer != nullptr) gServer->Stop();
}

}  // namespace

bool StartConsoleServer(std::string& why) {
  const PlatformSettings& settings = Settings();
  if (settings.console != ConsoleMode::Socket) return true;
  if (gServer == nullptr) gServer = new ConsoleServer();
  if (!gServer->Start(settings.consoleArgument, why)) return false;
  dos::AddShutdownStep(&StopConsoleServer);
  return true;
}

bool ConsoleServing() {
  return gServer != nullptr && gServer->Started();
}

bool ConsoleShellOpen(std::string& slavePath) {
  return ConsoleServing() && gServer->OpenShell(slavePath);
}

void ConsoleShellClose() {
  if (gServer != nullptr) gServer->CloseShell();
}

}  // namespace platform
