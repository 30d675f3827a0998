// zephyr-caller: a scripted remote caller for the end-to-end tests. It talks to the door
// over a TCP connection, a tty path or inherited descriptors (optionally speaking the
// telnet protocol), plays a small script of sends and waits, renders what it receives at
// 80x25 the way the door's local screen does (or, with --vt, the way a VT-style terminal
// such as xterm or PuTTY does), and at the end writes the screen rows and the raw
// received bytes (telnet commands removed, FF FF un-escaped) to files.
//
// Script commands, one per line (blank lines and lines starting with # are skipped):
//   send TEXT      queue TEXT (escapes: \xNN \r \n \t \e \\)
//   wait TEXT      until the rendered screen shows TEXT (fails on time-out or EOF)
//   waitraw TEXT   until the received bytes contain TEXT (same escapes)
//   timeout MS     time-out of the following waits (default 10000)
//   sleep MS       keep reading for MS milliseconds
//   stopread MS    read nothing for MS milliseconds (a stalled reader)
//   flood N [C]    send N bytes of C (default 'x') as fast as the line takes them
//   eof            until the door closes the line (fails on time-out)
//   mark NAME      log "NAME <epoch microseconds>" in the log file
//   count NAME     log "NAME <raw bytes received so far>" in the log file
//   snap FILE      write the rendered screen rows to FILE now
//   waitfile PATH  keep reading until PATH exists (a test's go-ahead; same time-out)
//   render off|on  stop or restart rendering (a benchmark's caller reads at full speed)
//   close          shut the line down and close it
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/vterm_screen.h"
#include "tools/call/call_line.h"
#include "tools/call/telnet_client.h"

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t EpochUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Decodes the script's escapes (\xNN \r \n \t \e \\) into bytes.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'e': out += '\x1b'; break;
      case '\\': out += '\\'; break;
      case 'x':
        if (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default: out += '\\'; out += c; break;
    }
  }
  return out;
}

class Caller {
 public:
  Caller(int inFd, int outFd, bool telnet, bool vtStyle)
      : in_(inFd),
        out_(outFd),
        telnet_(telnet),
        vtStyle_(vtStyle),
        vt_(kRows, kCols),
        feeder_(vt_) {
    for (int fd : {in_, out_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  // Runs the script; false on the first failed command (the reason is on stderr).
  bool Run(const std::vector<std::string>& script, std::FILE* log) {
    log_ = log;
    for (const std::string& line : script) {
      if (line.empty() || line[0] == '#') continue;
      const size_t sp = line.find(' ');
      const std::string cmd = line.substr(0, sp);
      const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (!Command(cmd, arg)) return false;
    }
    Pump(0);
    return true;
  }

  std::string ScreenRows() const { return vt_.Text(); }
  const std::string& Raw() const { return raw_; }

 private:
  bool Command(const std::string& cmd, const std::string& arg) {
    if (cmd == "send") {
      Queue(Unescape(arg));
      Pump(0);
      return !writeFailed_;
    }
    if (cmd == "timeout") { timeoutMs_ = std::atol(arg.c_str()); return true; }
    if (cmd == "sleep") {
      // Keep reading (or not, after stopread) for the whole time: one Pump returns as
      // soon as something arrives.
      const int64_t until = NowUs() + std::atol(arg.c_str()) * 1000;
      while (NowUs() < until) Pump(static_cast<int>((until - NowUs()) / 1000) + 1);
      return true;
    }
    if (cmd == "mark") { Mark(arg); return true; }
    if (cmd == "count") {
      Pump(0);
      if (log_) {
        std::fprintf(log_, "%s %zu\n", arg.c_str(), raw_.size());
        std::fflush(log_);
      }
      return true;
    }
    if (cmd == "render") { render_ = arg != "off"; return true; }
    if (cmd == "snap") {
      std::ofstream f(arg, std::ios::binary);
      f << ScreenRows();
      return bool(f);
    }
    if (cmd == "waitfile") {
      const int64_t until = NowUs() + timeoutMs_ * 1000;
      while (access(arg.c_str(), F_OK) != 0) {
        if (NowUs() >= until) {
          std::fprintf(stderr, "zephyr-caller: %s did not appear within %ld ms\n", arg.c_str(),
                       timeoutMs_);
          return false;
        }
        Pump(20);
      }
      return true;
    }
    if (cmd == "stopread") {
      const int64_t until = NowUs() + std::atol(arg.c_str()) * 1000;
      reading_ = false;
      while (NowUs() < until) Pump(static_cast<int>((until - NowUs()) / 1000) + 1);
      reading_ = true;
      return true;
    }
    if (cmd == "flood") {
      std::istringstream is(arg);
      long n = 0;
      std::string c = "x";
      is >> n >> c;
      const std::string chunk(4096, Unescape(c).empty() ? 'x' : Unescape(c)[0]);
      long left = n;
      while (left > 0 && !closed_ && !eof_) {
        // Top the queue up only when the line has taken what was there.
        if (outbuf_.size() < 8192) {
          const long take = left < long(chunk.size()) ? left : long(chunk.size());
          Queue(chunk.substr(0, take));
          left -= take;
        }
        Pump(50);
      }
      Drain();
      Mark("flood-done");
      if (left > 0) {
        std::fprintf(stderr, "zephyr-caller: flood ended with %ld of %ld bytes unsent\n", left, n);
        return false;
      }
      return true;
    }
    if (cmd == "wait" || cmd == "waitraw") {
      const std::string want = Unescape(arg);
      const bool raw = cmd == "waitraw";
      const int64_t until = NowUs() + timeoutMs_ * 1000;
      size_t from = 0;  // raw bytes before this were searched already
      while (true) {
        if (raw) {
          if (raw_.find(want, from) != std::string::npos) return true;
          from = raw_.size() >= want.size() ? raw_.size() - want.size() + 1 : 0;
        } else if (ScreenRows().find(want) != std::string::npos) {
          return true;
        }
        if (eof_ || closed_ || NowUs() >= until) break;
        Pump(static_cast<int>((until - NowUs()) / 1000) + 1);
      }
      std::fprintf(stderr, "zephyr-caller: %s \"%s\" %s after %ld ms (%zu bytes received)\n",
                   cmd.c_str(), arg.c_str(), eof_ ? "met EOF" : "timed out", timeoutMs_,
                   raw_.size());
      std::fprintf(stderr, "---- caller screen ----\n%s---- end ----\n", ScreenRows().c_str());
      return false;
    }
    if (cmd == "eof") {
      const int64_t until = NowUs() + timeoutMs_ * 1000;
      while (!eof_ && NowUs() < until) Pump(static_cast<int>((until - NowUs()) / 1000) + 1);
      if (eof_) return true;
      std::fprintf(stderr, "zephyr-caller: the door did not close the line within %ld ms\n",
                   timeoutMs_);
      return false;
    }
    if (cmd == "close") {
      Drain();
      Mark("close");
      shutdown(out_, SHUT_RDWR);
      close(out_);
      if (in_ != out_) close(in_);
      closed_ = true;
      return true;
    }
    std::fprintf(stderr, "zephyr-caller: unknown script command \"%s\"\n", cmd.c_str());
    return false;
  }

  void Mark(const std::string& name) {
    if (log_) {
      std::fprintf(log_, "%s %lld\n", name.c_str(), static_cast<long long>(EpochUs()));
      std::fflush(log_);
    }
  }

  // Queues data for the door; 0xFF doubled on a telnet line.
  void Queue(const std::string& data) { outbuf_ += telnet_.Escape(data); }

  // Pushes queued output out (at most the wait time for each stall); false on EOF.
  bool Drain() {
    const int64_t until = NowUs() + timeoutMs_ * 1000;
    while (!outbuf_.empty() && !closed_ && !eof_ && NowUs() < until) Pump(50);
    return outbuf_.empty();
  }

  // One round of polling for up to `ms` milliseconds: reads what has arrived (while
  // reading), writes what is queued. Returns false once the line is gone.
  bool Pump(int ms) {
    if (closed_) return false;
    pollfd fds[2];
    int n = 0;
    int inIdx = -1, outIdx = -1;
    if (reading_ && !eof_) { fds[n] = {in_, POLLIN, 0}; inIdx = n++; }
    if (!outbuf_.empty() && !writeFailed_) {
      if (inIdx >= 0 && out_ == in_) {
        fds[inIdx].events |= POLLOUT;
        outIdx = inIdx;
      } else {
        fds[n] = {out_, POLLOUT, 0};
        outIdx = n++;
      }
    }
    if (n == 0) {
      if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
      return !eof_;
    }
    const int r = poll(fds, n, ms);
    if (r <= 0) return !eof_;
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLIN | POLLHUP | POLLERR))) ReadSome();
    if (outIdx >= 0 && (fds[outIdx].revents & (POLLOUT | POLLERR | POLLHUP))) WriteSome();
    return !eof_;
  }

  void ReadSome() {
    uint8_t buf[65536];
    const ssize_t got = read(in_, buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      if (!eof_) Mark("eof");
      eof_ = true;
      return;
    }
    if (got < 0) return;
    std::string data, answers;
    telnet_.Receive(buf, static_cast<size_t>(got), data, answers);
    outbuf_ += answers;
    raw_ += data;
    if (!render_) return;
    if (vtStyle_) {
      vt_.Feed(VtText(data));
      return;
    }
    feeder_.Feed(data);
  }

  // The bytes as a VT-style terminal showing CP437 gets them: glyphs as UTF-8, control
  // codes and sequences left for the terminal's own rules (ESC [2J does not home there).
  static std::string VtText(const std::string& data) {
    std::string out;
    for (const char c : data) {
      const auto b = static_cast<uint8_t>(c);
      out += b < 0x80 ? std::string(1, c) : testsupport::Cp437ToUtf8(b);
    }
    return out;
  }

  void WriteSome() {
    const ssize_t put = write(out_, outbuf_.data(), outbuf_.size());
    if (put > 0) {
      outbuf_.erase(0, static_cast<size_t>(put));
    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
      writeFailed_ = true;
      eof_ = true;
      Mark("eof");
    }
  }

  int in_, out_;
  zephyr_call::TelnetClient telnet_;
  bool vtStyle_;
  testsupport::VtermScreen vt_;
  testsupport::DosAnsiFeeder feeder_;
  std::string raw_, outbuf_;
  std::FILE* log_ = nullptr;
  long timeoutMs_ = 10000;
  bool render_ = true, reading_ = true, eof_ = false, closed_ = false, writeFailed_ = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: zephyr-caller (--connect HOST:PORT | --tty PATH | --fd N | --fds IN,OUT)\n"
               "       [--telnet] [--vt] [--screen FILE] [--raw FILE] [--log FILE]\n"
               "       [--connect-timeout MS] [--window BYTES] [--mss BYTES] SCRIPT\n");
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string connectTo, ttyPath, screenFile, rawFile, logFile, scriptFile;
  int inFd = -1, outFd = -1;
  bool telnet = false, vtStyle = false;
  long connectTimeout = 10000;
  int window = 0, mss = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) { Usage(); std::exit(2); }
      return argv[++i];
    };
    if (a == "--connect") connectTo = next();
    else if (a == "--tty") ttyPath = next();
    else if (a == "--fd") inFd = outFd = std::atoi(next().c_str());
    else if (a == "--fds") {
      const std::string v = next();
      if (std::sscanf(v.c_str(), "%d,%d", &inFd, &outFd) != 2) { Usage(); return 2; }
    }
    else if (a == "--telnet") telnet = true;
    else if (a == "--vt") vtStyle = true;
    else if (a == "--screen") screenFile = next();
    else if (a == "--raw") rawFile = next();
    else if (a == "--log") logFile = next();
    else if (a == "--connect-timeout") connectTimeout = std::atol(next().c_str());
    else if (a == "--window") window = std::atoi(next().c_str());
    else if (a == "--mss") mss = std::atoi(next().c_str());
    else if (!a.empty() && a[0] != '-' && scriptFile.empty()) scriptFile = a;
    else { Usage(); return 2; }
  }
  if (scriptFile.empty()) { Usage(); return 2; }
  std::ifstream sf(scriptFile);
  if (!sf) { std::fprintf(stderr, "zephyr-caller: cannot read %s\n", scriptFile.c_str()); return 2; }
  std::vector<std::string> script;
  for (std::string line; std::getline(sf, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    script.push_back(line);
  }

  if (!connectTo.empty()) {
    std::string why;
    inFd = outFd = zephyr_call::ConnectTcp(connectTo, connectTimeout, window, mss, why);
    if (inFd < 0) {
      std::fprintf(stderr, "zephyr-caller: could not connect to %s\n", connectTo.c_str());
      return 3;
    }
  } else if (!ttyPath.empty()) {
    std::string why;
    inFd = outFd = zephyr_call::OpenRawTty(ttyPath, why);
    if (inFd < 0) {
      std::fprintf(stderr, "zephyr-caller: %s: %s\n", ttyPath.c_str(), why.c_str());
      return 3;
    }
  }
  if (inFd < 0 || outFd < 0) { Usage(); return 2; }

  std::FILE* log = logFile.empty() ? nullptr : std::fopen(logFile.c_str(), "w");
  Caller caller(inFd, outFd, telnet, vtStyle);
  const bool ok = caller.Run(script, log);
  if (log) std::fclose(log);
  if (!screenFile.empty() && !WriteFile(screenFile, caller.ScreenRows())) return 4;
  if (!rawFile.empty() && !WriteFile(rawFile, caller.Raw())) return 4;
  return ok ? 0 : 1;
}
