// Standard error written without ever waiting for it. The BBS may capture it through a
// pipe it never reads, or leave it on a terminal that has stopped: the door must go on.
// The inherited description is shared with the BBS and keeps its flags; instead a pipe
// or terminal gets a description of our own opened non-blocking, a socket is sent to
// with MSG_DONTWAIT, a file is written as it is (it never waits for a reader), and
// anything else only after a zero-timeout poll. Text goes in pieces of at most PIPE_BUF
// bytes, cut at line ends where it can be; what the descriptor cannot take now is dropped
// and counted, and the count is reported on it once it takes text again.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class NonBlockingWriter {
 public:
  // Writes to `fd` (not owned; looked at on the first write).
  explicit NonBlockingWriter(int fd) : fd_(fd) {}
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Writes what the descriptor takes now; the rest is dropped and counted. A note with
  // the count of earlier drops goes first. True when all of `text` was written.
  bool Write(std::string_view text);
  // One piece of at most PIPE_BUF bytes whole, or nothing when it cannot be taken now
  // (false, not counted: a log counts its own lines). No note goes first.
  bool WriteWhole(std::string_view piece);
  // As Write, but waits for room up to `waitMs` in all (the end of the program).
  bool WriteWaiting(std::string_view text, int waitMs);
  // Bytes dropped so far, and those not yet reported in a note.
  uint64_t DroppedBytes() const { return dropped_; }
  uint64_t UnreportedBytes() const { return dropped_ - reported_; }

 private:
  enum class Mode { Unknown, Own, Socket, Plain, Polled };
  void Prepare();
  // Bytes the descriptor takes now without waiting (0 when none), at most PIPE_BUF.
  size_t WriteSome(std::string_view piece);
  // Descriptor to wait on for room.
  int PollFd() const { return ownFd_ >= 0 ? ownFd_ : fd_; }
  // The note about earlier drops, when there are any; false when it could not go.
  bool ReportDropped();
  // Writes pieces until one is not taken whole; returns the bytes written.
  size_t WritePieces(std::string_view text);

  int fd_;
  int ownFd_ = -1;
  Mode mode_ = Mode::Unknown;
  uint64_t dropped_ = 0, reported_ = 0;
  bool midLine_ = false;  // the last byte written was not a line end
};

// The writer for standard error, made at first use.
NonBlockingWriter& StderrWriter();
// StderrWriter().Write(text).
bool WriteStderr(std::string_view text);

}  // namespace platform
