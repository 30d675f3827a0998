// The sysop's console served on a Unix socket (ZEPHYR_CONSOLE=socket:PATH) while the door
// runs headless: zephyr-console (or its web console) attaches to it, sees the console
// model's screen and types keys with their shift state into the BIOS keyboard buffer, as a
// local terminal would.
//
// Any number of consoles (up to 32) watch; at most one holds the keyboard: a plain attach
// takes it (over from a holder, who is told), a watching one gets it only when it asks.
// Connections that have not attached get the door's Hello (node, caller, whether the
// keyboard is held, how many watch) and are closed after a second; a listing reads just
// that. At most 16 such connections are kept: a new one makes the oldest give way, so a
// real console always gets in. Refused and broken connections are logged as a count once
// a second, never a line each. The door never waits for a console: each one's screen
// updates are made only once it has taken its last one, so one that stops reading holds at
// most one update while the door and its caller go on; when it reads again it gets the
// screen as it is then, never a queue. Nothing is made or sent while nobody is attached or
// nothing changes. Version-2 consoles are told the call (a new Hello) and what the door is
// doing with the minutes left (Status) when they change. While the sysop's shell runs (Alt-J from
// the holder) the shell's pseudo-terminal is relayed to the holder; the holder going away hangs the
// shell up.
//
// All descriptors (the listener, the connections, the shell's pseudo-terminal) are
// watched through one epoll descriptor, the bridge's one descriptor for the machine.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/host/console/console_mirror.h"
#include "platform/host/console/console_protocol.h"
#include "platform/machine/machine.h"

namespace platform {

class ConsoleServer final : public HostBridge {
 public:
  ConsoleServer() = default;
  ~ConsoleServer() override;
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Listens at `path` (see console_socket.h) and adds itself to machine(); false with the
  // reason when the socket cannot be made.
  bool Start(const std::string& path, std::string& why);
  // The last screen sent to an attached console (it gets about 300 ms to take it), every
  // connection closed, the socket removed, the bridge taken off the machine.
  void Stop();
  bool Started() const { return listenFd_ >= 0; }
  // A console is attached (watching or holding the keyboard).
  bool Attached() const { return attachedCount_ > 0; }
  // A console holds the keyboard.
  bool KeyboardHeld() const { return holder_ != nullptr; }
  int Consoles() const { return attachedCount_; }

  int PollFd() const override { return epollFd_; }
  short PollEvents() const override { return POLLIN; }
  void Service() override;
  void Flush() override;
  int64_t NsUntilDue() const override;

  // The sysop's shell: a pseudo-terminal whose slave's path is given back, relayed to the
  // attached console from now on; false (nothing made) when no console is attached.
  bool OpenShell(std::string& slavePath);
  // The shell has ended: what it wrote last goes to the console, then the screen again.
  void CloseShell();
  bool ShellOpen() const { return masterFd_ >= 0; }

  // The monotonic clock in ns the updates are paced by (tests step their own).
  int64_t (*nowNs)() = nullptr;

 private:
  struct Connection {
    int fd = -1;
    console_protocol::FrameReader reader{console_protocol::Reader::Door};
    std::string out;
    size_t sent = 0;
    int64_t since = 0;    // when it was accepted
    uint32_t events = 0;  // epoll events asked for (0: not watched yet)
    bool closeWhenSent = false;
    bool dead = false;
    bool attached = false;
    uint8_t version = console_protocol::kVersion;
    uint16_t columns = 80, rows = 25;  // its terminal
    // Its screen: what it last got, and when.
    ScreenMirror mirror;
    uint64_t lastGeneration = ~0ull;
    int64_t lastFrameNs = 0;
    bool forceScreen = false;  // a forced update waits for it to take the last one
    int64_t stallSinceNs = 0;  // it last took bytes (0: it takes them all)
    bool stallLogged = false;
    bool Holding() const { return sent < out.size(); }
  };

  int64_t Now() const;
  void Watch(int fd, uint32_t events, bool add);
  void AcceptAll();
  console_protocol::Hello CurrentHello() const;
  // A version-2 console is sent a new Hello when the call it was told of changes (the node
  // and the caller become known once the door has read its records).
  void TellCall();
  // A version-2 console is told what the door is doing and the minutes left when they
  // change (and once as it attaches).
  void TellStatus();
  // The listener watched again once its window of accepts is over.
  void ResumeListener();
  void ReadFrom(Connection& c);
  void Handle(Connection& c, const console_protocol::Frame& frame);
  void AttachConsole(Connection& c, const console_protocol::Attach& attach);
  // The keyboard to `c` (from its holder, who is told `why`), or to nobody.
  void GiveKeyboard(Connection* c, const std::string& why);
  void TellKeyboard(Connection& c, const std::string& why);
  void Refuse(Connection& c, const std::string& why);
  void Drop(Connection& c, const std::string& why);
  void Queue(Connection& c, console_protocol::MessageType type, std::string_view payload);
  void Push(Connection& c);
  // Keeps the time an attached console last took bytes, for the log's note of a stall.
  void NoteStall(Connection& c, bool moved);
  void Sweep();
  void ExpirePending();
  // Refused and broken connections: counted, and logged as a count once a second (at once
  // with `now`).
  void CountRefusal(const std::string& why);
  void LogRefusals(bool now);
  void DeliverKeys();
  // A screen update to an attached console when it has taken its last one and something
  // changed (always with `force`, the whole screen after a mirror reset).
  void SendScreen(Connection& c, bool force);
  // The same for every attached console but the holder while the shell has it.
  void SendScreens(bool force);
  bool ScreenGoesTo(const Connection& c) const;
  void ReadShell();
  void WriteShell();
  // Closes the pseudo-terminal's sides: a shell still on it is hung up.
  void ClosePty();
  void HangUpShell();
  void ShellWinsize();

  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int listenFd_ = -1;
  int epollFd_ = -1;
  std::vector<std::unique_ptr<Connection>> connections_;
  Connection* holder_ = nullptr;  // the console holding the keyboard
  int toldNode_ = -1;             // the call the attached consoles were told of
  bool toldLocal_ = false;
  std::string toldCaller_;
  uint64_t toldStatus_ = 0;  // the door call's status generation the consoles were told of
  int attachedCount_ = 0;
  std::deque<KeyStroke> keys_;
  int64_t acceptWindowNs_ = 0;
  int acceptsInWindow_ = 0;
  bool listenerResting_ = false;
  uint64_t refusals_ = 0;
  int64_t refusalsSinceNs_ = 0;
  std::string lastRefusal_;
  // The shell's pseudo-terminal while it runs.
  int masterFd_ = -1;
  int slaveFd_ = -1;  // held by the door too, so the master never sees a hang-up early
  uint32_t masterEvents_ = 0;
  bool shellRunning_ = false;
  std::string shellIn_;  // typed for the shell, not yet taken
};

// The program's console server when ZEPHYR_CONSOLE=socket:PATH: started (true without the
// setting), with its shutdown step registered; false with the reason when it cannot listen.
bool StartConsoleServer(std::string& why);
// A console socket is being served.
bool ConsoleServing();
// The program's server's OpenShell and CloseShell (false and nothing when none runs).
bool ConsoleShellOpen(std::string& slavePath);
void ConsoleShellClose();

}  // namespace platform
