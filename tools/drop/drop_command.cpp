// Arguments of the drop-file commands, reading the drop file, and `import`.
#include "tools/drop/drop_command.h"

#include <sys/stat.h>

#include <cstring>
#include <iostream>

#include "platform/bios/clock.h"
#include "tools/drop/exit_codes.h"
#include "tools/drop/whole_file.h"

namespace {

bool Usage(const std::string& message) {
  std::cerr << "zephyr-drop: " << message << "\n";
  return false;
}

}  // namespace

bool ParseDropArgs(const std::vector<std::string>& args, bool run, DropArgs& out) {
  if (args.size() < 2)
    return Usage("expected the drop file's kind (door32, doorsys or dorinfo) and the file");
  const auto format = DropFormatByName(args[0]);
  if (!format)
    return Usage("unknown drop file kind \"" + args[0] +
                 "\" (expected door32, doorsys or dorinfo)");
  out.format = *format;
  out.file = args[1];
  size_t i = 2;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (run && a == "--") break;
    if (a == "--node" || (!run && a == "--into") || (run && a == "--cd")) {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--into") {
        out.into = v;
      } else if (a == "--cd") {
        out.cd = v;
      } else if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') {
        out.doorNode = v[0] - '0';
      } else {
        return Usage("--node must be the door's node number, 0 to 9, not \"" + v + "\"");
      }
    } else if (a == "--alias") {
      out.alias = true;
    } else if (run && a == "--stdio") {
      out.stdio = true;
    } else if (run && (a == "--pace" || a.rfind("--pace=", 0) == 0)) {
      out.pace = true;
      if (a != "--pace") {
        const std::string v = a.substr(7);
        const bool digits =
            !v.empty() && v.size() <= 6 && v.find_first_not_of("0123456789") == std::string::npos;
        const long baud = digits ? std::stol(v) : 0;
        if (baud < 10 || baud > 115200)
          return Usage("--pace=BAUD needs a rate from 10 to 115200, not \"" + v + "\"");
        out.paceBaud = static_cast<int32_t>(baud);
      }
    } else {
      return Usage("unknown option \"" + a + "\"");
    }
  }
  if (run) {
    if (i >= args.size() || i + 1 >= args.size())
      return Usage("run needs -- and the door program after the options");
    out.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return true;
  }
  if (out.doorNode < 0) return Usage("import needs --node N, the door's node number (0 to 9)");
  if (out.into.empty()) return Usage("import needs --into DIR, the folder that gets the records");
  return true;
}

int LoadDropFile(const DropArgs& args, DropCall& call) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(args.file, kDropFileMaxBytes, bytes, error)) {
    std::cerr << "zephyr-drop: " << error << "\n";
    return kExitIo;
  }
  DropOptions options;
  options.fileName = args.file;
  options.doorNode = args.doorNode;
  options.alias = args.alias;
  options.now = platform::DateTimeFromLocalMs(platform::HostLocalMsNow());
  const bool ok =
      ParseDropFile(args.format, {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                    options, call, error);
  explicit_bzero(bytes.data(), bytes.size());
  if (!ok) {
    std::cerr << "zephyr-drop: " << error << "\n";
    return kExitBadDrop;
  }
  return 0;
}

bool WriteNodeRecords(const std::string& dir, int node, const DropCall& call, std::string& error) {
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  const std::string n = std::to_string(node);
  return WriteWholeFiles({{base + "HRBDOOR.DA" + n, call.doorInfo.data(), call.doorInfo.size()},
                          {base + "HARBOR.CF" + n, call.bbsConfig.data(), call.bbsConfig.size()}},
                         error);
}

int ImportCommand(const std::vector<std::string>& args) {
  DropArgs a;
  if (!ParseDropArgs(args, false, a)) return kExitUsage;
  struct stat st {};
  const bool exists = stat(a.into.c_str(), &st) == 0;
  if (!exists || !S_ISDIR(st.st_mode)) {
    std::cerr << "zephyr-drop: --into " << a.into
              << (exists ? " is not a folder" : " does not exist") << "\n";
    return kExitIo;
  }
  DropCall call;
  if (const int code = LoadDropFile(a, call); code != 0) return code;
  std::string error;
  if (!WriteNodeRecords(a.into, a.doorNode, call, error)) {
    std::cerr << "zephyr-drop: " << error << "\n";
    return kExitIo;
  }
  return 0;
}
