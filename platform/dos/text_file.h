// Text files on DOS handles: the 128-byte buffered driver with an open procedure,
// line reads of up to 255 characters, character reads and the end-of-file test.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

struct TextFile;
using TextFileProc = int (*)(TextFile&);

enum class TextMode : uint8_t { Closed, Input, Output };

struct TextFile {
  uint16_t handle = 0xFFFF;
  TextMode mode = TextMode::Closed;
  uint16_t bufSize = 128;
  uint16_t bufPos = 0;
  uint16_t bufEnd = 0;
  uint8_t openMode = 0;  // DOS open mode the file was opened with
  TextFileProc openProc = nullptr;
  TextFileProc inOutProc = nullptr;
  TextFileProc flushProc = nullptr;
  TextFileProc closeProc = nullptr;
  std::array<char, 80> name{};  // NUL-terminated, at most 79 characters
  std::array<uint8_t, 128> buffer{};
  int lastError = 0;  // IOResult of the last operation
};

// Assign a name (cut to 79) with the default open procedure (open mode from FileMode).
void Assign(TextFile& f, std::string_view name);
// Reset: open for reading through f.openProc; returns the DOS error (0 = ok).
int Reset(TextFile& f);
int CloseText(TextFile& f);
// True at the physical end or when the next character is Ctrl-Z.
bool Eof(TextFile& f);
// The next character without taking it (Ctrl-Z at the end); false at the end.
bool PeekChar(TextFile& f, uint8_t& ch);
bool ReadChar(TextFile& f, uint8_t& ch);
// Reads one line (CR LF, CR or LF ends it), at most 255 characters kept; the rest of a
// longer line is skipped. Ctrl-Z ends the line and the file.
std::string ReadLine(TextFile& f);

// Errors never throw: an operation that fails leaves its code in lastError (sticky until
// Assign or a successful Reset) and reports the end of the file; 103 on a closed file.

// The default open procedure: DOS open of f.name with FileMode's sharing bits and read
// access; on success sets handle, openMode and the procedures below.
int TextOpenRead(TextFile& f);
// In-out procedure for reading: one DOS read of bufSize (at most 128) bytes into the
// buffer; bufEnd := bytes read, bufPos := 0.
int TextReadBuffer(TextFile& f);
// Close procedure: DOS close of the handle; on success mode := Closed.
int TextCloseHandle(TextFile& f);

}  // namespace platform::dos
