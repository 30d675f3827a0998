// The ZEPHYR_LOG writer: one write call per line on a descriptor opened for appending.
#include "platform/host/log_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/stderr_writer.h"
#include "platform/machine/exit_notes.h"
#include "platform/machine/log.h"

namespace platform {

namespace {

// A longer text is cut here (a line is one write, and one write should stay small).
constexpr size_t kMaxText = 1000;
// Lines kept for standard error beyond this many are dropped.
constexpr size_t kMaxHeld = 500;
// At the end, standard error gets this long in all to take the kept lines.
constexpr int kEndWaitMs = 1000;

int gFd = -1;
bool gOwnFd = false;
bool gStderr = false;
bool gHold = false;
uint64_t gDropped = 0;
std::vector<std::string> gHeld;
std::string gProgram = "glyphbox";

int64_t EpochMsNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One write, never waiting: standard error is written only when it can take the line
// now, the log file is non-blocking. False when the line was not written whole.
bool WriteNow(int fd, const std::string& line) {
  if (fd == STDERR_FILENO) return StderrWriter().WriteWhole(line);
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(line.size());
}

void Emit(const std::string& line) {
  if (gStderr && gHold) {
    if (gHeld.size() < kMaxHeld)
      gHeld.push_back(line);
    else
      ++gDropped;
    return;
  }
  if (gDropped != 0) {
    const std::string note =
        FormatLogLine(EpochMsNow(), getpid(), LogNode(),
                      "log: " + std::to_string(gDropped) + " earlier lines could not be written");
    if (WriteNow(gFd, note)) gDropped = 0;
  }
  if (!WriteNow(gFd, line)) ++gDropped;
}

void Sink(std::string_view text) {
  if (gFd < 0) return;
  Emit(FormatLogLine(EpochMsNow(), getpid(), LogNode(), text));
}

}  // namespace

std::string FormatLogLine(int64_t epochMs, int pid, int node, std::string_view text) {
  const time_t secs = static_cast<time_t>(epochMs / 1000);
  tm local{};
  localtime_r(&secs, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(epochMs % 1000));
  std::string line = stamp;
  line += " " + gProgram + "[" + std::to_string(pid) + "]";
  if (node >= 0) line += " node " + std::to_string(node);
  line += ": ";
  const size_t n = text.size() > kMaxText ? kMaxText : text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    line += b < 0x20 || b == 0x7F ? '?' : text[i];
  }
  if (n < text.size()) line += "...";
  line += '\n';
  return line;
}

void SetLogProgram(std::string_view name) {
  gProgram = name;
}

bool StartLog(const std::string& target, std::string& error) {
  StopLog();
  if (target.empty()) return true;
  if (target == "-") {
    gFd = STDERR_FILENO;
    gOwnFd = false;
    gStderr = true;
  } else {
    const int fd = open(target.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
      error = "ZEPHYR_LOG=" + LogQuote(target) +
              ": cannot open it for appending: " + std::strerror(errno) +
              " (expected a file in an existing folder, or - for standard error)";
      return false;
    }
    gFd = fd;
    gOwnFd = true;
    gStderr = false;
  }
  gDropped = 0;
  LogSink = Sink;
  return true;
}

void StopLog() {
  LogSink = nullptr;
  if (gOwnFd && gFd >= 0) close(gFd);
  gFd = -1;
  gOwnFd = false;
  gStderr = false;
  gHeld.clear();
}

void HoldStderrLines(bool hold) {
  const bool release = gHold && !hold;
  gHold = hold;
  if (!release) return;
  // Lines kept while it was not yet known whether the console takes the terminal.
  std::vector<std::string> held = std::move(gHeld);
  gHeld.clear();
  for (const std::string& line : held) Emit(line);
}

void WriteHeldStderrLines() {
  gHold = false;
  std::string out;
  for (const std::string& line : gHeld) out += line;
  gHeld.clear();
  for (const std::string& note : TakeExitNotes()) out += note + "\n";
  // The end of the program waits a little for a slow reader, never for ever; the count
  // of what standard error could not take during the run goes first.
  NonBlockingWriter& err = StderrWriter();
  err.WriteWaiting(out, kEndWaitMs);
  if (err.DroppedBytes() != 0 && !gStderr)
    Sink("standard error: " + std::to_string(err.DroppedBytes()) + " bytes could not be written");
}

}  // namespace platform
