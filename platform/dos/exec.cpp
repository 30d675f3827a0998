// The exec service: parameter block and environment from emulated memory, the program
// on the host, the child's memory in the DOS chain for its run.
#include "platform/dos/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/command_processor.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/files.h"
#include "platform/dos/memory.h"
#include "platform/dos/paths.h"
#include "platform/memory/real_memory.h"

namespace platform::dos {

ChildRunner gChildRunner = nullptr;

namespace {

// Smallest block a child is loaded into: its PSP and a little more.
constexpr uint16_t kChildMinParas = 0x20;
uint16_t gReturnCode = 0;

// NAME=value strings of an environment block; false when it has no end in 32 KB.
bool ReadEnvironment(uint16_t segment, std::vector<std::string>& env) {
  const RealMemory& m = realMemory();
  uint32_t at = Linear(segment, 0);
  const uint32_t end = at + kEnvironmentMax;
  if (m.Byte(at) == 0) return true;  // empty: one zero before the final one
  while (at < end) {
    std::string entry;
    while (at < end && m.Byte(at) != 0) entry += static_cast<char>(m.Byte(at++));
    if (at >= end) return false;
    ++at;
    if (entry.empty()) return true;
    env.push_back(entry);
    if (at < end && m.Byte(at) == 0) return true;
  }
  return false;
}

std::string PromptOf(const std::vector<std::string>& env) {
  for (const std::string& e : env)
    if (e.size() >= 7 && (e.compare(0, 7, "PROMPT=") == 0)) return e.substr(7);
  return "";
}

}  // namespace

int Exec(std::string_view dosPath, uint32_t paramBlock) {
  const RealMemory& m = realMemory();
  const uint32_t block = LinearOfFar(paramBlock);
  uint16_t envSegment = m.Word(block + ExecBlock::Environment);
  if (envSegment == 0) envSegment = m.Word(Linear(CurrentPsp(), Psp::Environment));
  std::vector<std::string> dosEnv;
  if (envSegment != 0 && !ReadEnvironment(envSegment, dosEnv)) return kBadEnvironment;
  const uint32_t tailAt = LinearOfFar(m.Dword(block + ExecBlock::CommandTail));
  const std::string tail(reinterpret_cast<const char*>(m.At(tailAt + 1)), m.Byte(tailAt));

  ChildCommand command;
  for (const std::string& e : dosEnv) command.env.push_back(HostEnvironmentEntry(e));
  if (IsCommandProcessor(dosPath)) {
    command.program = kHostShell;
    command.argv = CommandProcessorArguments(tail, PromptOf(dosEnv), command.env);
  } else {
    std::string host;
    if (!MapDosPathForLookup(dosPath, host)) return kPathNotFound;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return kFileNotFound;
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    command.program = host;
    command.argv.push_back(host);
    for (std::string& word : SplitCommandTail(tail)) command.argv.push_back(std::move(word));
  }
  for (int h = 0; h < 3; ++h) command.stdFds[h] = ChildDescriptor(static_cast<uint16_t>(h));
  // The child's copies are the exec's own: closed however it ends.
  struct Owned {
    int* fds;
    ~Owned() {
      for (int h = 0; h < 3; ++h)
        if (fds[h] >= 0) close(fds[h]);
    }
  } owned{command.stdFds};

  // Load the child into the largest free block: it takes that memory for its run.
  uint16_t childSeg = 0, largest = 0;
  AllocateMemory(0xFFFF, childSeg, largest);
  if (largest < kChildMinParas || AllocateMemory(largest, childSeg, largest) != 0)
    return kInsufficientMemory;
  const uint16_t parent = CurrentPsp();
  SetMcbOwner(static_cast<uint16_t>(childSeg - 1), childSeg);
  // The child's image and its data overwrite every free paragraph, as a running program's
  // would: nothing a parent freed survives the child.
  for (const McbInfo& b : MemoryChain())
    if (b.owner == kMcbFree || b.mcb == childSeg - 1)
      realMemory().Fill(Linear(static_cast<uint16_t>(b.mcb + 1), 0),
                        static_cast<size_t>(b.size) * 16, kChildMemoryFill);
  SetCurrentPsp(childSeg);
  uint16_t result = 0;
  const int err = gChildRunner != nullptr ? gChildRunner(command, result) : kBadFormat;
  SetCurrentPsp(parent);
  FreeMemory(childSeg);
  if (err != 0) return err;
  gReturnCode = result;
  return 0;
}

uint16_t ChildReturnCode() {
  return gReturnCode;
}

}  // namespace platform::dos
