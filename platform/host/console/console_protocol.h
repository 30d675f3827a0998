// The sysop's console protocol, spoken on the Unix socket of ZEPHYR_CONSOLE=socket:PATH
// between the door and zephyr-console. Every message is a frame: one type byte, a 16-bit
// little-endian payload length, the payload. Each type has its own largest payload; a frame
// of a type the reading side does not take, or longer than its type allows, ends the
// connection. The door starts every connection with a Hello (magic "ZCON", the protocol
// version, what it serves); a console answers with Attach, and gets Attached (then, in
// version 2, Keyboard, then the whole screen) or Refused.
//
// Version 2: any number of consoles watch, at most one holds the keyboard. A plain Attach
// asks for the keyboard and gets it, taking it over from a holder (who is told by a
// Keyboard message); an Attach that watches never gets it until it asks (TakeKeyboard).
// Only the holder's keys reach the door and only the holder sees the sysop's shell. A
// version-1 console (an Attach of version 1) is a plain one; a version-1 tool refuses a
// version-2 door's Hello itself, with a message naming both versions. A version-2 console
// is sent the Hello again whenever the call changes (the node and the caller become known
// once the door has read its records).
//
//   door -> console                      console -> door
//   Hello       what the door serves     Attach      version, terminal size, watch (v2)
//   Attached    the console is served    Keys        keystrokes (char, scan, shift)
//   Refused     why not (text)           ShellInput  bytes typed for the sysop's shell
//   Screen      changed cells, cursor,   Resize      the terminal's new size
//               mode, rows, bells        Detach      the sysop leaves (the door goes on)
//   ShellBegin  the sysop's shell starts: the console hands its terminal over raw
//   ShellOutput the shell's bytes
//   ShellEnd    the shell has ended: the console shows the screen again
//   Keyboard    (v2) whether this console  TakeKeyboard     (v2) asks for the keyboard
//               holds the keyboard, why    ReleaseKeyboard  (v2) gives it back
//   Ended       (v2) the door ends, with its exit code (one byte), after its last screen
//   Status      (v2) what the door is doing and the minutes left: on attach, then on change
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"

namespace platform::console_protocol {

inline constexpr uint8_t kVersion = 2;
// The oldest version a door still serves.
inline constexpr uint8_t kOldestVersion = 1;
inline constexpr std::string_view kMagic = "ZCON";
inline constexpr size_t kHeaderBytes = 3;

enum class MessageType : uint8_t {
  Hello = 0x01,
  Attached = 0x02,
  Refused = 0x03,
  Screen = 0x04,
  ShellBegin = 0x05,
  ShellOutput = 0x06,
  ShellEnd = 0x07,
  Keyboard = 0x08,
  Ended = 0x09,
  Status = 0x0A,
  Attach = 0x41,
  Keys = 0x42,
  ShellInput = 0x43,
  Resize = 0x44,
  Detach = 0x45,
  TakeKeyboard = 0x46,
  ReleaseKeyboard = 0x47,
};

// Which side reads: a reader takes only the other side's messages.
enum class Reader : uint8_t { Door, Console };

// The largest payload of a type as `reader` takes it; -1 when that side never gets it.
int MaxPayload(MessageType type, Reader reader);

struct Frame {
  MessageType type = MessageType::Hello;
  std::string payload;
};

// Appends one frame to `out`; the payload must fit its type.
void AppendFrame(std::string& out, MessageType type, std::string_view payload);

// Cuts a byte stream into frames, whatever the reads' sizes.
class FrameReader {
 public:
  explicit FrameReader(Reader reader) : reader_(reader) {}
  enum class Result : uint8_t { Frame, NeedMore, Error };
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame; Error (with Why()) on a frame the reading side cannot take, and
  // from then on.
  Result Next(Frame& frame);
  const std::string& Why() const { return why_; }
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  Reader reader_;
  std::string buffer_;
  size_t start_ = 0;
  std::string why_;
};

// What the door says first on every connection.
struct Hello {
  uint8_t version = kVersion;
  int node = -1;          // -1 before the door knows it
  bool attached = false;  // a sysop's console holds the keyboard now
  uint8_t watchers = 0;   // consoles attached now, the holder included (v2; at most 255)
  bool local = false;     // a local call (no caller on a line)
  uint32_t pid = 0;
  std::string caller;  // the caller's name as the BBS gave it (CP437), "" when unknown
};
std::string EncodeHello(const Hello& hello);
bool DecodeHello(std::string_view payload, Hello& hello, std::string& why);

// A console's request to attach, with its terminal's size.
struct Attach {
  uint8_t version = kVersion;
  uint16_t columns = 80;
  uint16_t rows = 25;
  bool watch = false;  // (v2) watch only: no keyboard until asked
};
std::string EncodeAttach(const Attach& attach);
bool DecodeAttach(std::string_view payload, Attach& attach, std::string& why);
// Resize carries the same size without the version.
std::string EncodeSize(uint16_t columns, uint16_t rows);
bool DecodeSize(std::string_view payload, uint16_t& columns, uint16_t& rows, std::string& why);

// Whether the console holds the keyboard, and why it changed (text, may be empty).
struct KeyboardState {
  bool holds = false;
  std::string why;
};
std::string EncodeKeyboard(const KeyboardState& state);
bool DecodeKeyboard(std::string_view payload, KeyboardState& state, std::string& why);

// What the door is doing and the minutes left in its call: four bytes (the activity, the
// slot's number, which is 0 unless the activity is Slot, and the minutes as a signed 16-bit
// little-endian count, -1 for no time limit).
// The activities are the door's own (platform/machine/door_call.h), by the same values.
enum class Activity : uint8_t {
  Running = 0,
  WaitingForCaller = 1,
  Menu = 2,
  Slot = 3,
  Chat = 4,
  Shell = 5,
  TypeFile = 6,
  Ending = 7,
};
inline constexpr uint8_t kLastActivity = static_cast<uint8_t>(Activity::Ending);
struct Status {
  Activity activity = Activity::Running;
  uint8_t slot = 0;
  int minutesLeft = -1;
  bool operator==(const Status&) const = default;
};
std::string EncodeStatus(const Status& status);
bool DecodeStatus(std::string_view payload, Status& status, std::string& why);

// Keystrokes, three bytes each: character, scan code, shift flags.
std::string EncodeKeys(const std::vector<KeyStroke>& keys);
bool DecodeKeys(std::string_view payload, std::vector<KeyStroke>& keys, std::string& why);

// Cells of one row from a column on.
struct ScreenSpan {
  uint8_t row = 1;  // 1-based
  uint8_t column = 1;
  std::vector<Cell> cells;
};
// A screen change: the mode, rows, cursor and its shape, the bells and tones since the last
// one, and the cells that changed. Rows of 25, 43 or 50; mode 3 or 7.
struct ScreenUpdate {
  uint8_t mode = 3;
  uint8_t rows = 25;
  uint8_t cursorX = 1, cursorY = 1;
  uint8_t cursorStart = 6, cursorEnd = 7;
  uint8_t bells = 0;       // bells rung since the last update (at most 255)
  uint8_t toneStarts = 0;  // tones started since the last update (at most 255)
  std::vector<ScreenSpan> spans;
};
std::string EncodeScreen(const ScreenUpdate& update);
bool DecodeScreen(std::string_view payload, ScreenUpdate& update, std::string& why);

}  // namespace platform::console_protocol
