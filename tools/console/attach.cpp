// The attach session: the door's screen frames into a console model drawn by the terminal
// renderer, this terminal's keys to the door, the shell's bytes both ways while it runs.
#include "tools/console/attach.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/bios/console.h"
#include "platform/host/console/console_mirror.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/terminal/terminal_renderer.h"
#include "platform/host/write_within.h"
#include "tools/console/door_socket.h"

namespace console_tool {

namespace cp = platform::console_protocol;

namespace {

// How long the door has to answer the attach request and send its screen.
constexpr int kAnswerMs = 5000;
// Keys and shell input waiting for a door that does not read; more are dropped.
constexpr size_t kMaxOut = 65536;
// Keys per Keys frame.
constexpr size_t kKeysPerFrame = 128;
// Alt-J's scan code: the hot key of the door's shell.
constexpr uint8_t kAltJScan = 0x24;

// Text from the door as it may go to this terminal: no control characters.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F) c = '?';
  return text;
}

// Written by the signal handler and read by Loop at the start of each turn. It stands outside the
// class because a handler gets no object to work on.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) {
  g_stop = 1;
}

class AttachSession {
 public:
  AttachSession(std::string path, bool watch) : path_(std::move(path)), watch_(watch) {}
  int Run();

 private:
  bool Handshake(std::string& why, bool& refused);
  void Loop();
  // False when the door sent something this tool cannot use.
  bool Handle(const cp::Frame& frame);
  void ReadDoor();
  // The frames read so far (the handshake's read may hold some beyond its screen).
  void HandleFrames();
  void ReadShellInput();
  void TakeKeys(std::deque<platform::KeyStroke>& keys);
  void Queue(cp::MessageType type, std::string_view payload);
  void PushOut();
  void SendSize();
  void EnterShell();
  void LeaveShell();
  void RestoreModes();

  std::string path_;
  bool watch_ = false;
  bool holds_ = false;  // this console holds the door's keyboard
  int in_ = -1, outFd_ = -1;
  bool ownTerminal_ = false;
  DoorSocket door_;
  platform::Console model_;
  platform::TerminalRenderer renderer_;
  std::vector<std::string> notes_;
  std::string out_;
  size_t sent_ = 0;
  bool shell_ = false;
  bool shellAsked_ = false;  // the sysop typed Alt-J: the door's shell may begin
  bool detach_ = false;
  // Set when the door's side ends, as detach_ is when this side leaves. If both are set, Run
  // reports a detach.
  bool gone_ = false;
  std::string goneWhy_;
  unsigned resizes_ = 0;
};

// Falls back to 80 by 25 as a pair: a terminal reporting 120 columns and 0 rows gives 80 by 25,
// not a mix.
void TerminalSize(int fd, uint16_t& columns, uint16_t& rows) {
  winsize ws{};
  columns = 80;
  rows = 25;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
}

bool AttachSession::Handshake(std::string& why, bool& refused) {
  refused = false;
  cp::Attach attach;
  TerminalSize(outFd_, attach.columns, attach.rows);
  // A door of the first version is spoken to in its own; it knows no watching.
  attach.version = door_.hello.version;
  attach.watch = watch_;
  holds_ = !watch_;
  if (watch_ && door_.hello.version < 2) {
    why = "this door's console (protocol version 1) cannot be watched; attach without --watch";
    refused = true;
    return false;
  }
  std::string frame;
  cp::AppendFrame(frame, cp::MessageType::Attach, cp::EncodeAttach(attach));
  if (platform::WriteWithin(door_.fd, frame, kAnswerMs, true) != 0) {
    why = "the door closed the connection";
    return false;
  }
  cp::Frame reply;
  bool attached = false;
  while (ReadFrame(door_, kAnswerMs, reply, why)) {
    if (reply.type == cp::MessageType::Refused) {
      // The door's reason goes to the terminal: its control characters do not.
      why = Printable(reply.payload);
      refused = true;
      return false;
    }
    if (reply.type == cp::MessageType::Attached) {
      attached = true;
      continue;
    }
    // A new Hello (the call changed) or Status may come at any time; neither is shown.
    if (attached && (reply.type == cp::MessageType::Hello || reply.type == cp::MessageType::Status))
      continue;
    // Whether this console holds the keyboard comes before the screen.
    if (attached && reply.type == cp::MessageType::Keyboard) {
      if (!Handle(reply)) return false;
      continue;
    }
    if (!attached) break;
    // Until the first screen the door has nothing else to say: anything else (a shell's
    // output above all) is not shown, and the door is not trusted further.
    if (reply.type != cp::MessageType::Screen) {
      why = "the door sent a message before its screen (a door of this kit never does)";
      return false;
    }
    return Handle(reply);
  }
  if (why.empty()) why = "the door did not answer the attach request";
  return false;
}

int AttachSession::Run() {
  if (!platform::FindTerminal(false, in_, outFd_, ownTerminal_)) {
    std::fprintf(stderr, "zephyr-console: no terminal to show the console on (run it in one)\n");
    return kExitNoTerminal;
  }
  std::string why;
  const Reach reach = ConnectDoor(path_, kAnswerMs, door_, why);
  if (reach == Reach::Untrusted) {
    std::fprintf(stderr, "zephyr-console: %s: not trusted: %s\n", path_.c_str(), why.c_str());
    return kExitUntrusted;
  }
  if (reach != Reach::Ok) {
    std::fprintf(stderr, "zephyr-console: %s: %s\n", path_.c_str(), why.c_str());
    return kExitUnreachable;
  }
  bool refused = false;
  if (!Handshake(why, refused)) {
    std::fprintf(stderr, "zephyr-console: %s: %s\n", path_.c_str(), why.c_str());
    close(door_.fd);
    return refused ? kExitRefused : kExitUnreachable;
  }
  platform::RendererHooks hooks;
  hooks.note = [this](const std::string& text) { notes_.push_back(text); };
  hooks.deliverKeys = [this](std::deque<platform::KeyStroke>& keys) { TakeKeys(keys); };
  if (!renderer_.Open(in_, outFd_, ownTerminal_, model_, hooks, why)) {
    Queue(cp::MessageType::Detach, "");
    platform::WriteWithin(door_.fd, out_.substr(sent_), platform::kTerminalStallMs, true);
    close(door_.fd);
    std::fprintf(stderr, "zephyr-console: the console cannot be shown: %s\n", why.c_str());
    return kExitNoTerminal;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  resizes_ = platform::TerminalResizeCount();

  Loop();

  const bool inShell = shell_;
  if (shell_) RestoreModes();
  if (detach_) {
    Queue(cp::MessageType::Detach, "");
    platform::WriteWithin(door_.fd, std::string_view(out_).substr(sent_),
                          platform::kTerminalStallMs, true);
  }
  close(door_.fd);
  // The door's last screen stays readable when the door has ended, as after a local run.
  renderer_.Close(!detach_ && !inShell);
  for (const std::string& note : notes_) std::fprintf(stderr, "zephyr-console: %s\n", note.c_str());
  if (detach_) {
    std::fprintf(stderr, "zephyr-console: detached from %s; the door goes on%s\n", path_.c_str(),
                 inShell ? " (its shell is hung up)" : "");
    return kExitDetached;
  }
  std::fprintf(stderr, "zephyr-console: %s: %s\n", path_.c_str(),
               goneWhy_.empty() ? "the door has ended" : goneWhy_.c_str());
  return kExitDoorGone;
}

void AttachSession::Loop() {
  HandleFrames();
  if (!shell_) renderer_.Flush();
  while (!detach_ && !gone_) {
    if (g_stop) {
      detach_ = true;
      break;
    }
    pollfd fds[2];
    fds[0] = {door_.fd, static_cast<short>(POLLIN | (sent_ < out_.size() ? POLLOUT : 0)), 0};
    fds[1] =
        shell_ ? pollfd{in_, POLLIN, 0} : pollfd{renderer_.PollFd(), renderer_.PollEvents(), 0};
    // A lone ESC becomes the Esc key after its time-out.
    const int timeout = !shell_ && renderer_.KeysPending() ? 35 : -1;
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (platform::TerminalResizeCount() != resizes_) {
      resizes_ = platform::TerminalResizeCount();
      SendSize();
    }
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) ReadDoor();
    if (gone_) break;
    if (shell_) {
      if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadShellInput();
    } else {
      if (ready > 0 && fds[1].revents != 0) renderer_.Service();
      renderer_.Flush();
      if (renderer_.InputClosed()) detach_ = true;  // the terminal has gone
    }
    PushOut();
  }
}

void AttachSession::ReadDoor() {
  char buf[16384];
  for (int round = 0; round < 8; ++round) {
    const ssize_t n = read(door_.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      gone_ = true;
      break;
    }
    door_.reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  HandleFrames();
}

void AttachSession::HandleFrames() {
  cp::Frame frame;
  for (;;) {
    const auto result = door_.reader.Next(frame);
    if (result == cp::FrameReader::Result::NeedMore) break;
    if (result == cp::FrameReader::Result::Error) {
      gone_ = true;
      goneWhy_ = "the door sent " + door_.reader.Why();
      return;
    }
    if (!Handle(frame)) {
      gone_ = true;
      return;
    }
    if (detach_) return;
  }
}

bool AttachSession::Handle(const cp::Frame& frame) {
  std::string why;
  switch (frame.type) {
    case cp::MessageType::Screen: {
      cp::ScreenUpdate update;
      if (!cp::DecodeScreen(frame.payload, update, why)) {
        goneWhy_ = "the door sent " + why;
        return false;
      }
      platform::ApplyScreenUpdate(update, model_);
      return true;
    }
    case cp::MessageType::ShellBegin:
      // A shell only the sysop started here: its output is written raw to this terminal.
      if (!shellAsked_ || !holds_) return true;
      shellAsked_ = false;
      EnterShell();
      return true;
    case cp::MessageType::ShellOutput:
      if (shell_) platform::WriteAllTo(outFd_, frame.payload);
      return true;
    case cp::MessageType::Keyboard: {
      cp::KeyboardState state;
      if (!cp::DecodeKeyboard(frame.payload, state, why)) {
        goneWhy_ = "the door sent " + why;
        return false;
      }
      if (holds_ && !state.holds && !state.why.empty())
        notes_.push_back("this console watched from then on: " + Printable(state.why));
      if (!holds_ && state.holds && !watch_) notes_.push_back("this console got the keyboard");
      holds_ = state.holds;
      return true;
    }
    case cp::MessageType::ShellEnd:
      LeaveShell();
      return true;
    default:
      return true;  // nothing this version acts on
  }
}

void AttachSession::TakeKeys(std::deque<platform::KeyStroke>& keys) {
  std::vector<platform::KeyStroke> batch;
  while (!keys.empty()) {
    const platform::KeyStroke key = keys.front();
    keys.pop_front();
    if (key.ch == kDetachKey) {
      detach_ = true;
      keys.clear();
      break;
    }
    // A watching console types into nothing: its keys are not sent.
    if (!holds_) continue;
    if (key.ch == 0 && key.scan == kAltJScan) shellAsked_ = true;
    batch.push_back(key);
    if (batch.size() == kKeysPerFrame) {
      Queue(cp::MessageType::Keys, cp::EncodeKeys(batch));
      batch.clear();
    }
  }
  if (!batch.empty()) Queue(cp::MessageType::Keys, cp::EncodeKeys(batch));
}

// Does for raw shell bytes what TakeKeys does for keys: with "ab", the detach key and "cd" in one
// read, only "ab" is queued.
void AttachSession::ReadShellInput() {
  char buf[4096];
  const ssize_t n = read(in_, buf, sizeof buf);
  if (n < 0) return;
  if (n == 0) {
    detach_ = true;  // the terminal has gone
    return;
  }
  std::string_view typed(buf, static_cast<size_t>(n));
  const size_t key = typed.find(static_cast<char>(kDetachKey));
  if (key != std::string_view::npos) {
    typed = typed.substr(0, key);
    detach_ = true;
  }
  if (!typed.empty()) Queue(cp::MessageType::ShellInput, typed);
}

// Frames are dropped whole, so the door never gets a cut one. The limit is tested before
// appending, so the waiting bytes can exceed kMaxOut by the last frame.
void AttachSession::Queue(cp::MessageType type, std::string_view payload) {
  if (sent_ == out_.size()) {
    out_.clear();
    sent_ = 0;
  }
  // A door that reads nothing (stuck) loses keys rather than this tool its memory; the
  // detach request always goes.
  if (type != cp::MessageType::Detach && out_.size() - sent_ > kMaxOut) return;
  cp::AppendFrame(out_, type, payload);
}

// Sends until the socket is full. What remains stays in out_ after sent_, and Loop asks for
// POLLOUT to continue.
void AttachSession::PushOut() {
  while (sent_ < out_.size()) {
    const ssize_t w = send(door_.fd, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (w > 0) {
      sent_ += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    gone_ = true;
    return;
  }
}

void AttachSession::SendSize() {
  uint16_t columns = 80, rows = 25;
  TerminalSize(outFd_, columns, rows);
  Queue(cp::MessageType::Resize, cp::EncodeSize(columns, rows));
}

// A second ShellBegin is ignored, so Suspend is not called twice. The raw modes are built from the
// saved ones, not from whatever the renderer had set.
void AttachSession::EnterShell() {
  if (shell_) return;
  renderer_.Suspend();
  // The shell's pseudo-terminal in the door does the line editing, echo and signals:
  // this terminal passes every byte through.
  struct termios raw {};
  if (renderer_.SavedModes(raw)) {
    cfmakeraw(&raw);
    tcsetattr(in_, TCSANOW, &raw);
  }
  shell_ = true;
}

// Clearing shell_ gives the terminal's input back to the renderer. A ShellEnd without a shell is
// ignored, so each Resume follows a Suspend.
void AttachSession::LeaveShell() {
  if (!shell_) return;
  shell_ = false;
  renderer_.Resume();
}

// Needed only when Loop ends inside a shell; a normal ShellEnd goes through LeaveShell instead.
void AttachSession::RestoreModes() {
  struct termios saved {};
  if (renderer_.SavedModes(saved)) tcsetattr(in_, TCSANOW, &saved);
}

}  // namespace

int RunAttach(const std::string& path, bool watch) {
  AttachSession session(path, watch);
  return session.Run();
}

}  // namespace console_tool
