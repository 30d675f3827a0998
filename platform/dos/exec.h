// DOS exec (4B00h) and the child's return code (4Dh). The child is a host process: the
// exec reads the parameter block and the environment block from emulated memory, maps the
// program's DOS name to the host (the command drive's COMMAND.COM is the host shell),
// turns the environment's path variables back into host form, "loads" the child into the
// largest free DOS block (its memory is overwritten, as a loaded program's would be) and
// hands the host runner the command with the standard handles 0..2 as they are now.
// Handles above 2 never reach a host child.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// Offsets of the exec parameter block.
namespace ExecBlock {
constexpr int Environment = 0;  // word: environment segment, 0 = the parent's
constexpr int CommandTail = 2;  // far pointer: length byte, text, CR
constexpr int Fcb1 = 6;         // far pointer
constexpr int Fcb2 = 10;        // far pointer
}  // namespace ExecBlock

// DOS errors of the exec.
constexpr int kBadEnvironment = 10;
constexpr int kBadFormat = 11;

// What the host runner starts.
struct ChildCommand {
  std::string program;            // host path
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> env;   // NAME=value
  int stdFds[3] = {-1, -1, -1};   // host descriptors of handles 0..2; -1: the console
};

// Runs the child to its end: 0 with `result` = termination type << 8 | exit code, or a
// DOS error code when it could not be started. Set by the host bridge.
using ChildRunner = int (*)(const ChildCommand& command, uint16_t& result);
extern ChildRunner gChildRunner;

// The paragraphs the child's memory is overwritten with (a loaded program's image).
constexpr uint8_t kChildMemoryFill = 0xC7;

// 4B00h: runs `dosPath` with the parameter block at `paramBlock` (a far pointer). 0, or
// 2/3 not found, 5 not executable, 8 no memory for the child, 10 bad environment,
// 11 bad format.
int Exec(std::string_view dosPath, uint32_t paramBlock);
// 4Dh: the last child's termination type (0 normal, 1 Ctrl-C, 2 critical error or a
// host signal, 3 resident) in the high byte and its exit code in the low byte.
uint16_t ChildReturnCode();

}  // namespace platform::dos
