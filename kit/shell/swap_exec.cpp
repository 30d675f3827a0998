// SwapExec, PrepareSwap and DoSpawn: the door written out, the child run by the resident
// stub, the door read back.
#include "kit/shell/swap_exec.h"

#include <cstring>
#include <vector>

#include "comm/port.h"
#include "kit/shell/environment.h"
#include "kit/shell/path_resolution.h"
#include "kit/shell/program_search.h"
#include "kit/shell/redirection.h"
#include "kit/shell/resident_stub.h"
#include "kit/shell/swap_stream.h"
#include "platform/dos/command_processor.h"
#include "platform/dos/directories.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/memory.h"
#include "platform/dos/paths.h"
#include "platform/dos/version.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/log.h"
#include "platform/memory/ems.h"
#include "platform/memory/real_memory.h"
#include "platform/memory/xms.h"

// PrepareSwap clears this report at its start and fills it as it goes, so a -2 result leaves the
// sizes at 0 and a -1 result has the sizes but no medium.
SwapReport LastSwap;
void (*SwapImageHook)(bool swappedIn) = nullptr;

namespace {

namespace dos = platform::dos;

constexpr size_t kSwapNameMax = 81;
constexpr size_t kTailMax = 255;
// Counted from the MCB, which lies one paragraph below the PSP: 10h for the MCB plus 58h resident
// paragraphs (580h) gives 590h, so the first byte written out is PSP:0580h.
constexpr uint16_t kMainDataOffset = 0x590;

// The door's copy of the swap parameters, filled by PrepareSwap.
std::array<uint8_t, SwapParam::Size> swapParams{};
// The resident part's bytes 5Ch..57Fh while the child runs.
std::array<uint8_t, Resident::SaveEnd - Resident::SaveStart> residentSave{};

platform::RealMemory& Mem() {
  return platform::realMemory();
}

void PutWord(int at, uint16_t v) {
  swapParams[at] = static_cast<uint8_t>(v);
  swapParams[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetWord(int at) {
  return static_cast<uint16_t>(swapParams[at] | swapParams[at + 1] << 8);
}

// The door's extra blocks in chain order (owner the PSP, not its own, not kept).
std::vector<dos::McbInfo> ExtraBlocks(uint16_t psp, uint16_t ownMcb, uint16_t kept) {
  std::vector<dos::McbInfo> extra;
  for (const dos::McbInfo& b : dos::MemoryChain())
    if (b.owner == psp && b.mcb != ownMcb && b.mcb != kept) extra.push_back(b);
  return extra;
}

void WriteDescriptor(uint32_t at, uint16_t mcb, uint16_t size, uint16_t offset, uint16_t paras,
                     uint16_t following) {
  Mem().Fill(at, Descriptor::Bytes, 0);
  Mem().SetWord(at + Descriptor::Mcb, mcb);
  Mem().SetWord(at + Descriptor::Size, size);
  Mem().SetWord(at + Descriptor::DataOffset, offset);
  Mem().SetWord(at + Descriptor::DataParas, paras);
  Mem().SetWord(at + Descriptor::Following, following);
}

// Allocating the pages is the last step, so a false from an earlier step leaves nothing to give
// back and PrepareSwap can simply try the next medium.
bool PrepareEms(uint32_t total) {
  // Only the segment of the vector counts: an EMS driver carries its device name at offset 10 of
  // that segment. Without this test the calls below could go to a handler that is no EMS driver.
  const uint32_t vector = platform::GetIntVec(platform::kEmsVector);
  if (std::memcmp(Mem().At(platform::Linear(static_cast<uint16_t>(vector >> 16), 10)), "EMMXXXX0",
                  8) != 0)
    return false;
  platform::Regs r;
  r.ax = 0x4000;
  platform::Intr(platform::kEmsVector, r);
  if (r.ah() != 0) return false;
  r.ax = 0x4600;
  platform::Intr(platform::kEmsVector, r);
  if (r.ah() != 0 || r.al() < 0x30) return false;
  r.ax = 0x4100;
  platform::Intr(platform::kEmsVector, r);
  if (r.ah() != 0) return false;
  PutWord(SwapParam::PageFrame, r.bx);
  r.ax = 0x4300;
  // Paragraphs to 16 KB pages, rounded up: 1022h paragraphs give 1421h / 400h = 5 pages, the last
  // one partly used.
  r.bx = static_cast<uint16_t>((total + 0x3FF) / 0x400);
  platform::Intr(platform::kEmsVector, r);
  if (r.ah() != 0) return false;
  PutWord(SwapParam::Handle, r.dx);
  return true;
}

// Asks the multiplex interrupt whether a driver is there, then for its entry point. XMS has no
// interrupt of its own, so the far address is kept in the parameters for SwapStream's later calls.
bool PrepareXms(uint32_t total) {
  platform::Regs r;
  r.ax = 0x4300;
  platform::Intr(platform::kMultiplexVector, r);
  if (r.al() != 0x80) return false;
  r.ax = 0x4310;
  platform::Intr(platform::kMultiplexVector, r);
  const uint32_t entry = static_cast<uint32_t>(r.es) << 16 | r.bx;
  PutWord(SwapParam::XmsEntry, static_cast<uint16_t>(entry));
  PutWord(SwapParam::XmsEntry + 2, static_cast<uint16_t>(entry >> 16));
  platform::Regs x;
  x.ax = 0x0900;
  // The driver allocates in KB, 64 paragraphs each, rounded up: 4130 paragraphs give 4193 / 64 =
  // 65 KB.
  x.dx = static_cast<uint16_t>((total + 63) / 64);
  platform::CallFar(entry, x);
  if (x.ax != 1) return false;
  PutWord(SwapParam::Handle, x.dx);
  return true;
}

// The length of the name the swap file gets: the directory with DOS's eight-character
// unique name, or the name as made the DOS 2 way.
size_t SwapNameLength(uint16_t mode, const Str255& swapName) {
  if ((mode & SwapDosTemp) == 0) return swapName.size();
  const bool separator = !swapName.empty() && swapName.back() != '\\' && swapName.back() != '/' &&
                         swapName.back() != ':';
  return swapName.size() + (separator ? 1 : 0) + 8;
}

bool PrepareFile(uint16_t mode, uint32_t total, Str255& swapName) {
  // The swap-in finds the file by the name SwapParams keeps: a name that would not fit
  // there whole is refused before anything is created.
  if (SwapNameLength(mode, swapName) > kSwapNameMax - 1) return false;
  uint16_t handle = 0;
  std::string name;
  // A new file only, owner-only and never through a link, whatever the DOS version.
  const int err = (mode & SwapDosTemp) != 0 ? dos::CreateUnique(swapName, handle, name)
                                            : dos::CreateNew(name = swapName, handle);
  if (err != 0) return false;
  swapName = name;
  // The image lives only behind the open handle from now on: a door that is killed
  // leaves nothing of itself on disk.
  if (dos::DeleteWhileOpen(name, handle) != 0) {
    dos::Close(handle);
    dos::Delete(name);
    return false;
  }
  bool preallocate = (mode & SwapNoPrealloc) == 0;
  bool remote = false;
  if (preallocate && (mode & SwapNetCheck) != 0 && dos::IoctlIsRemote(handle, remote) == 0 &&
      remote)
    preallocate = false;
  if (preallocate) {
    int64_t pos = 0;
    uint32_t written = 0;
    const bool ok = dos::Seek(handle, static_cast<int64_t>(total) * 16 - 1, 0, pos) == 0 &&
                    dos::Write(handle, "", 1, written) == 0 && written == 1 &&
                    dos::Seek(handle, 0, 0, pos) == 0;
    if (!ok) {
      dos::Close(handle);
      return false;
    }
  }
  PutWord(SwapParam::Handle, handle);
  std::memset(&swapParams[SwapParam::FileName], 0, kSwapNameMax);
  std::memcpy(&swapParams[SwapParam::FileName], name.data(),
              std::min(name.size(), kSwapNameMax - 1));
  return true;
}

// DOS 2 names: ZEPHYR.SWP, ZEPHYR.SWQ, ... ZEPHYR.SWZ, ZEPHYR.SXZ ...
void NextDos2Name(Str255& name) {
  size_t n = name.size() - 1;
  // Raises one character until no plain file has the name. A position that has reached Z stays
  // there and the next one to the left takes over, skipping the dot: after SZZ come TZZ to ZZZ,
  // then ZEPHYS.ZZZ.
  while (IsPlainFile(name)) {
    if (static_cast<unsigned char>(name[n]) >= 'Z') {
      --n;
      if (name[n] == '.') --n;
    }
    name[n] = static_cast<char>(name[n] + 1);
  }
}

void RestoreResidentPart(uint16_t psp) {
  Mem().Write(platform::Linear(psp, Resident::SaveStart), residentSave.data(), residentSave.size());
}

// A failure before the child ran: the medium released (from the resident part's
// parameters), then the resident part's bytes put back.
uint16_t Fail(uint16_t code, uint16_t psp, bool release) {
  if (release) SwapStream(psp).Release();
  RestoreResidentPart(psp);
  return code;
}

void NoDivideHandler(platform::Regs&) {}

// The host program a DOS program path stands for (the platform's command processor is
// the host shell).
std::string HostProgramOf(const Str255& dosProgram) {
  if (dos::IsCommandProcessor(dosProgram)) return dos::kHostShell;
  std::string host;
  return dos::MapDosPathForLookup(dosProgram, host) ? host : std::string();
}

// One log line per exec: what runs, as DOS and as the host see it, and where the door went.
void LogExec(const Str255& progPath, uint16_t mode, const Str255& swapDir) {
  std::string where = "not swapped";
  if (mode > 0) {
    switch (LastSwap.method) {
      case 1:
        where = "swapped to EMS";
        break;
      case 2:
        where = "swapped to XMS";
        break;
      case 4:
        where = "swapped to a file in " + swapDir + " (" + dos::MapPath(swapDir) + ")";
        break;
      default:
        break;
    }
  }
  platform::Log("exec: " + progPath + " (" + HostProgramOf(progPath) + "), " + where);
}

}  // namespace

// Sizes the swap and claims a medium, but writes nothing of the door yet. All results go to
// swapParams, which DoSpawn copies into the resident part, so this has to run before a swapping
// DoSpawn. A medium claimed here is held until SwapStream::Release.
int PrepareSwap(uint16_t mode, Str255& swapName) {
  swapParams.fill(0);
  LastSwap = {};
  const uint16_t psp = dos::CurrentPsp();
  const uint16_t ownMcb = static_cast<uint16_t>(psp - 1);
  const uint16_t envMcb =
      static_cast<uint16_t>(Mem().Word(platform::Linear(psp, dos::Psp::Environment)) - 1);
  // A child that gets no environment of its own inherits the door's, so that block must stay in
  // memory and is left out of the swap. 0 means that no block is kept.
  const uint16_t kept = (mode & SwapInheritEnv) != 0 ? envMcb : 0;
  PutWord(SwapParam::OwnMcb, ownMcb);
  PutWord(SwapParam::EnvMcb, envMcb);
  PutWord(SwapParam::KeptMcb, kept);
  // The resident part must lie inside the door's own block, with something above it.
  if (dos::McbSize(ownMcb) <= ResidentParas) {
    swapParams[SwapParam::Method] = static_cast<uint8_t>(-2);
    return -2;
  }
  uint32_t total = dos::McbSize(ownMcb) - ResidentParas;
  const std::vector<dos::McbInfo> extra = ExtraBlocks(psp, ownMcb, kept);
  // Each extra block costs its data, its MCB and one paragraph for the descriptor written ahead of
  // it. An own block of 1058h paragraphs and one extra of 20h make 1000h + 22h = 1022h.
  for (const dos::McbInfo& b : extra) total += b.size + 2u;
  PutWord(SwapParam::ExtraCount, static_cast<uint16_t>(extra.size()));
  PutWord(SwapParam::FirstExtra, extra.empty() ? 0 : extra.front().mcb);
  LastSwap.paragraphs = total;
  LastSwap.extraBlocks = static_cast<uint16_t>(extra.size());

  // EMS comes before XMS unless SwapXmsFirst is set, and the file is the last resort. The order
  // only ranks the media: one whose flag is missing from mode is passed over.
  const uint16_t order[3] = {static_cast<uint16_t>((mode & SwapXmsFirst) != 0 ? SwapXms : SwapEms),
                             static_cast<uint16_t>((mode & SwapXmsFirst) != 0 ? SwapEms : SwapXms),
                             SwapFile};
  for (uint16_t medium : order) {
    if ((mode & medium) == 0) continue;
    const bool ok = medium == SwapEms   ? PrepareEms(total)
                    : medium == SwapXms ? PrepareXms(total)
                                        : PrepareFile(mode, total, swapName);
    if (ok) {
      const int method = medium == SwapEms ? 1 : medium == SwapXms ? 2 : 4;
      swapParams[SwapParam::Method] = static_cast<uint8_t>(method);
      LastSwap.method = method;
      if (method == 4) LastSwap.file = swapName;
      return method;
    }
  }
  swapParams[SwapParam::Method] = static_cast<uint8_t>(-1);
  LastSwap.method = -1;
  return -1;
}

uint16_t DoSpawn(uint16_t mode, const Str255& progPath, const Str255& cmdLine, uint16_t envSize,
                 const uint8_t* envBlock, HeapString inName, HeapString outName,
                 HeapString errName) {
  const uint16_t psp = dos::CurrentPsp();
  const uint16_t ownMcb = static_cast<uint16_t>(psp - 1);
  const bool swapping = mode > 0 && static_cast<int8_t>(swapParams[SwapParam::Method]) > 0;
  if (!swapping) swapParams[SwapParam::Method] = 0;
  if (dos::McbSize(ownMcb) <= ResidentParas) return 0x0102;

  if (swapping && SwapImageHook != nullptr) SwapImageHook(false);
  Mem().Read(platform::Linear(psp, Resident::SaveStart), residentSave.data(), residentSave.size());
  Mem().Write(platform::Linear(psp, Resident::Params), swapParams.data(), swapParams.size());
  const uint32_t desc = platform::Linear(psp, Resident::Descriptor);
  const uint16_t ownSize = dos::McbSize(ownMcb);
  const uint16_t extraCount = GetWord(SwapParam::ExtraCount);

  if (swapping) {
    SwapStream stream(psp);
    const uint16_t kept = GetWord(SwapParam::KeptMcb);
    std::vector<dos::McbInfo> extra = ExtraBlocks(psp, ownMcb, kept);
    WriteDescriptor(desc, ownMcb, ownSize, kMainDataOffset,
                    static_cast<uint16_t>(ownSize - ResidentParas), extraCount);
    size_t nextExtra = 0;
    uint16_t walkedTo = GetWord(SwapParam::FirstExtra);
    for (;;) {
      const uint16_t following = Mem().Word(desc + Descriptor::Following);
      const uint16_t mcb = Mem().Word(desc + Descriptor::Mcb);
      if (!stream.Write(platform::Linear(mcb, Mem().Word(desc + Descriptor::DataOffset)),
                        Mem().Word(desc + Descriptor::DataParas) * 16u)) {
        return Fail(0x0502, psp, true);
      }
      if (following == 0) break;
      // The next extra block, continuing the walk after the previous one.
      while (nextExtra < extra.size() && extra[nextExtra].mcb < walkedTo) ++nextExtra;
      if (nextExtra >= extra.size()) {
        return Fail(0x0501, psp, true);
      }
      const dos::McbInfo& b = extra[nextExtra++];
      walkedTo = static_cast<uint16_t>(b.mcb + 1);
      WriteDescriptor(desc, b.mcb, b.size, 0, static_cast<uint16_t>(b.size + 1),
                      static_cast<uint16_t>(following - 1));
      if (!stream.Write(desc, Descriptor::Bytes)) {
        return Fail(0x0502, psp, true);
      }
    }
    if (!stream.FinishWrite()) return Fail(0x0502, psp, true);
    WriteDescriptor(desc, ownMcb, ownSize, kMainDataOffset,
                    static_cast<uint16_t>(ownSize - ResidentParas), extraCount);
  }

  WriteResidentCode(psp, static_cast<int8_t>(swapParams[SwapParam::Method]));
  Mem().SetWord(platform::Linear(psp, Resident::ResultAx), 0);
  Mem().SetWord(platform::Linear(psp, Resident::ResultFlags), 0);

  // Redirections of standard input, output and error.
  const HeapString names[3] = {inName, outName, errName};
  for (uint16_t h = 0; h < 3; ++h) {
    uint16_t keptHandle = 0xFFFF;
    if (names[h] != nullptr) {
      const int err = OpenRedirection(HeapText(names[h]), h, keptHandle);
      if (err != 0) {
        RestoreStandardHandles(psp, h);
        return Fail(static_cast<uint16_t>(0x0600 + (err & 0xFF)), psp, swapping);
      }
    }
    Mem().SetWord(platform::Linear(psp, static_cast<uint16_t>(Resident::KeptHandles + 2 * h)),
                  keptHandle);
  }

  // Exec parameters: command tail, blank FCBs, program path, the parameter block.
  const Str255 tail = cmdLine.substr(0, kTailMax);
  const uint32_t tailAt = platform::Linear(psp, Resident::CommandTail);
  Mem().SetByte(tailAt, static_cast<uint8_t>(tail.size()));
  Mem().Write(tailAt + 1, tail.data(), tail.size());
  Mem().SetByte(tailAt + 1 + static_cast<uint32_t>(tail.size()), '\r');
  for (uint16_t fcb : {Resident::Fcb1, Resident::Fcb2}) {
    Mem().Fill(platform::Linear(psp, fcb), 16, 0);
    Mem().Fill(platform::Linear(psp, fcb) + 1, 11, ' ');
  }
  Mem().SetWord(platform::Linear(psp, Resident::EmptyTail), 0x0D00);
  const uint32_t pathAt = platform::Linear(psp, Resident::ProgramPath);
  Mem().Fill(pathAt, kSwapNameMax + 1, 0);
  Mem().Write(pathAt, progPath.data(), std::min(progPath.size(), kSwapNameMax));
  const uint32_t block = platform::Linear(psp, Resident::ExecBlock);
  uint16_t envSegment = 0;
  uint32_t envSource = 0;
  if (envSize > 0 && envBlock != nullptr) {
    envSource = Mem().LinearOf(envBlock);
    envSegment = swapping ? static_cast<uint16_t>(psp + ResidentParas)
                          : static_cast<uint16_t>(envSource >> 4);
  }
  Mem().SetWord(block + dos::ExecBlock::Environment, envSegment);
  Mem().SetDword(block + dos::ExecBlock::CommandTail,
                 static_cast<uint32_t>(psp) << 16 | Resident::CommandTail);
  Mem().SetDword(block + dos::ExecBlock::Fcb1, static_cast<uint32_t>(psp) << 16 | Resident::Fcb1);
  Mem().SetDword(block + dos::ExecBlock::Fcb2, static_cast<uint32_t>(psp) << 16 | Resident::Fcb2);

  // The door's divide-error handler goes with the door: the stub's does nothing.
  Mem().SetDword(platform::Linear(psp, Resident::DivideVector), platform::GetIntVec(0));
  platform::SetIntVec(0, platform::RegisterSoftInt(NoDivideHandler));
  ResidentStub(psp, envSource, static_cast<uint16_t>((envSize + 1) / 2));
  platform::SetIntVec(0, Mem().Dword(platform::Linear(psp, Resident::DivideVector)));

  const uint16_t ax = Mem().Word(platform::Linear(psp, Resident::ResultAx));
  const bool failed = (Mem().Word(platform::Linear(psp, Resident::ResultFlags)) & 1) != 0;
  LastSwap.childRan = !failed;
  RestoreResidentPart(psp);
  if (swapping && SwapImageHook != nullptr) SwapImageHook(true);
  if (failed) return static_cast<uint16_t>(0x0300 + (ax & 0xFF));
  return dos::ChildReturnCode();
}

uint16_t SwapExec(Str255 progPath, Str255 cmdLine, uint16_t method, uint16_t needed, bool passEnv) {
  LastSwap.childRan = false;
  HeapString inName = nullptr, outName = nullptr, errName = nullptr;
  void* envBlock = nullptr;
  uint32_t envSize = 0;
  auto done = [&](uint16_t result) {
    if (envBlock != nullptr) MemFree(envBlock, envSize);
    FreeHeapString(inName);
    FreeHeapString(outName);
    FreeHeapString(errName);
    return result;
  };
  FindCommandProcessor();
  const int kind = FindProgram(progPath);
  if (kind <= 0) return done(static_cast<uint16_t>(0x0200 + (-kind)));
  if (kind == ProgramBatch || kind == ProgramComspec) {
    if (ComspecPath.empty()) return done(0x0207);
    cmdLine = ComspecArgs + (kind == ProgramBatch ? "/c " + progPath + " " : Str255()) + cmdLine;
    Cut255(cmdLine);
    progPath = ComspecPath;
  }
  const size_t redirect = cmdLine.find_first_of("<>");
  if (redirect != Str255::npos &&
      !ParseRedirection(cmdLine, redirect + 1, inName, outName, errName))
    return done(0x0600);

  if (passEnv && EnvTable != nullptr) {
    for (uint16_t i = 0; i < EnvCount; ++i)
      if (EnvTable[i] != nullptr) envSize += EnvTable[i][0] + 1u;
    if (envSize > 0) {
      ++envSize;
      if (envSize > dos::kEnvironmentMax || !MemAlloc(envBlock, envSize)) {
        envSize = 0;
        return done(0x0400);
      }
      auto* p = static_cast<uint8_t*>(envBlock);
      for (uint16_t i = 0; i < EnvCount; ++i) {
        if (EnvTable[i] == nullptr) continue;
        std::memcpy(p, EnvTable[i] + 1, EnvTable[i][0]);
        p += EnvTable[i][0];
        *p++ = 0;
      }
      *p = 0;
    }
  }

  uint16_t mode = 0;
  Str255 swapName;
  if (method != 0) {
    uint16_t segment = 0, largest = 0;
    dos::AllocateMemory(0xFFFF, segment, largest);
    if (needed >= largest) {
      mode = method;
      if ((mode & SwapFile) != 0) {
        if (!FindSwapDir(swapName)) {
          mode = static_cast<uint16_t>(mode & ~SwapFile);
        } else if (dos::DosVersion().major >= 3) {
          mode |= SwapDosTemp;
        } else {
          // Never cut: a name too long for SwapParams is refused by PrepareFile.
          swapName += "ZEPHYR.SWP";
          NextDos2Name(swapName);
        }
      }
    }
  }
  const Str255 swapDir = swapName;
  if (mode > 0) {
    if (envSize == 0) mode |= SwapInheritEnv;
    const int r = PrepareSwap(mode, swapName);
    if (r < 0) return done(static_cast<uint16_t>(0x0100 + (-r)));
  }
  if (platform::LogOn()) LogExec(progPath, mode, swapDir);
  const uint16_t result = DoSpawn(mode, progPath, cmdLine, static_cast<uint16_t>(envSize),
                                  static_cast<const uint8_t*>(envBlock), inName, outName, errName);
  return done(result);
}
