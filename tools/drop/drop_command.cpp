// Arguments of the drop-file commands, reading the drop file, and `import`.
#include "tools/drop/drop_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/bios/clock.h"
#include "platform/host/line/line_config.h"
#include "platform/machine/log.h"
#include "tools/drop/drop_log.h"
#include "tools/drop/exit_codes.h"
#include "tools/drop/whole_file.h"

namespace {

bool Usage(const std::string& message) {
  DropSay(message);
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
    if (a == "--node" || (!run && a == "--into") || (run && (a == "--cd" || a == "--line"))) {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--into") {
        out.into = v;
      } else if (a == "--cd") {
        out.cd = v;
      } else if (a == "--line") {
        platform::LineConfig config;
        std::string error;
        if (!platform::ParseLineConfig(v, config, error))
          return Usage("--line " + platform::LogQuote(v) + ": " + error);
        if (config.kind == platform::LineKind::None)
          return Usage("--line needs a line for the caller, not " + platform::LogQuote(v));
        out.line = v;
      } else if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') {
        out.doorNode = v[0] - '0';
      } else {
        return Usage("--node must be the door's node number, 0 to 9, not \"" + v + "\"");
      }
    } else if (a == "--alias") {
      out.alias = true;
    } else if (run && a == "--stdio") {
      out.stdio = true;
    } else if (run && a == "--telnet") {
      out.telnet = true;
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
    if (out.stdio && !out.line.empty())
      return Usage("--stdio and --line name two lines for one caller: give one of them");
    if (out.telnet && !out.stdio)
      return Usage("--telnet goes with --stdio (a --line SPEC takes ,telnet in SPEC itself)");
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
    DropSay(error);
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
    DropSay(error);
    return kExitBadDrop;
  }
  // The door's node (run takes the BBS's last digit when --node is not given).
  platform::SetLogNode(args.doorNode >= 0 ? args.doorNode : call.bbsNode % 10);
  for (const std::string& note : call.notes) DropNote(note);
  return 0;
}

// With dir "n2" and node 2 the files are n2/HRBDOOR.DA2 and n2/HARBOR.CF2. An empty dir gets no
// slash, which would otherwise point at the root folder.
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
  if (!ParseDropArgs(args, false, a)) return kShowUsage;
  DropCall call;
  if (const int code = LoadDropFile(a, call); code != 0) return code;
  struct stat st {};
  if (stat(a.into.c_str(), &st) != 0) {
    // A folder of its own for the records: only the BBS's user may read them.
    if (errno != ENOENT || mkdir(a.into.c_str(), 0700) != 0) {
      DropSay("--into " + a.into + ": cannot make the folder: " + std::strerror(errno));
      return kExitIo;
    }
    DropNote("import: made the folder " + platform::LogText(a.into) + " (owner only)");
  } else if (!S_ISDIR(st.st_mode)) {
    DropSay("--into " + a.into + " is not a folder");
    return kExitIo;
  }
  std::string error;
  if (!WriteNodeRecords(a.into, a.doorNode, call, error)) {
    DropSay(error);
    return kExitIo;
  }
  DropNote("import: " + platform::LogText(a.file) + " written as node " +
           std::to_string(a.doorNode) + "'s records in " + platform::LogText(a.into));
  return 0;
}
