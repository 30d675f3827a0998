// What the door tells the host side about the call it serves: its node and the caller's
// name, which the sysop's console socket shows to `zephyr-console list`, and what the door
// is doing and the minutes left, which its attached consoles are told as they change.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What the door is doing, as the sysop's consoles show it.
enum class DoorActivity : uint8_t {
  Running = 0,           // nothing more particular (all a door that tells no more says)
  WaitingForCaller = 1,  // the line waits for its caller
  Menu = 2,              // the door's menu waits for a choice
  Slot = 3,              // the door shows one of its slots (DoorCall::slot)
  Chat = 4,              // the sysop chats with the caller
  Shell = 5,             // the sysop's DOS shell runs
  TypeFile = 6,          // the sysop types a file's name to show the caller
  Ending = 7,            // the door's exit path runs
};
inline constexpr uint8_t kLastDoorActivity = static_cast<uint8_t>(DoorActivity::Ending);

struct DoorCall {
  int node = -1;       // -1 until the door has read its switches
  bool local = false;  // a local call: nobody on a line
  std::string caller;  // the caller's name as the BBS gave it (CP437); "" when unknown
  DoorActivity activity = DoorActivity::Running;
  int slot = 0;          // the slot's number while the activity is Slot, else 0
  int minutesLeft = -1;  // -1: no time limit
  // Counts changes of the activity and the minutes, so a reader sees a change cheaply.
  uint64_t statusGeneration = 0;
};

void SetDoorCall(int node, bool local, std::string_view caller);
// Each only counts a change when the value changes (cheap to call on every pass of a loop).
void SetDoorActivity(DoorActivity activity, int slot = 0);
// Minutes left in the call, -1 when there is no time limit; a negative count is kept as 0.
void SetDoorMinutesLeft(int minutes);
const DoorCall& CurrentDoorCall();

// Sets an activity for its lifetime and puts the one before it back at its end (a chat
// from the menu returns to the menu).
class DoorActivityScope {
 public:
  explicit DoorActivityScope(DoorActivity activity, int slot = 0);
  ~DoorActivityScope();
  DoorActivityScope(const DoorActivityScope&) = delete;
  DoorActivityScope& operator=(const DoorActivityScope&) = delete;

 private:
  DoorActivity previous_;
  int previousSlot_;
};

}  // namespace platform
