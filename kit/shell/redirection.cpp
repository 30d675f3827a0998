// ParseRedirection and OpenRedirection.
#include "kit/shell/redirection.h"

#include "kit/shell/program_search.h"
#include "platform/dos/files.h"
#include "platform/machine/ascii.h"

// ParseRedirection cuts the file names off a command line, and OpenRedirection puts one such name
// on a standard handle. The leading '>' that the first adds for append is the marker the second
// tests and strips.
bool ParseRedirection(Str255& cmdLine, size_t start, HeapString& inName, HeapString& outName,
                      HeapString& errName) {
  // 1-based positions as the command line's; past the end reads as nothing.
  auto at = [&](size_t pos) { return pos >= 1 && pos <= cmdLine.size() ? cmdLine[pos - 1] : '\0'; };
  size_t pos = start;
  for (;;) {
    char c = at(pos++);
    bool append = false;
    if (c != '<') {
      if (at(pos) == '&') {
        c = '&';
        ++pos;
      }
      if (at(pos) == '>') {
        append = true;
        ++pos;
      }
    }
    while (platform::IsBlank(at(pos))) ++pos;
    const size_t from = pos;
    while (pos <= cmdLine.size() && !IsDelimiterChar(at(pos))) ++pos;
    if (pos == from) return false;
    Str255 name = cmdLine.substr(from - 1, pos - from);
    if (append) name.insert(name.begin(), '>');
    HeapString& slot = c == '<' ? inName : c == '&' ? errName : outName;
    if (slot != nullptr) return false;
    slot = NewHeapString(name);
    if (slot == nullptr) return false;
    while (platform::IsBlank(at(pos))) ++pos;
    if (at(pos) != '>' && at(pos) != '<') break;
  }
  // "DIR >>OUT.TXT" with start 5 stores ">OUT.TXT" as the output name and keeps the 4 characters
  // "DIR "; on a false return the line is untouched.
  cmdLine.resize(start - 1);
  return true;
}

int OpenRedirection(const Str255& name, uint16_t handle, uint16_t& kept) {
  namespace dos = platform::dos;
  kept = 0xFFFF;
  uint16_t file = 0;
  int err = 0;
  if (handle == 0) {
    err = dos::Open(name, dos::kAccessRead, file);
  } else if (!name.empty() && name[0] == '>') {
    const Str255 path = name.substr(1);
    err = dos::Open(path, dos::kAccessReadWrite, file);
    if (err == 0) {
      int64_t end = 0;
      // Whence 2 with offset 0 moves to the end of the file, so new output follows what is there.
      err = dos::Seek(file, 0, 2, end);
      if (err != 0) dos::Close(file);
    } else {
      err = dos::Create(path, file);
    }
  } else {
    err = dos::Create(name, file);
  }
  if (err != 0) return err;
  err = dos::DupHandle(handle, kept);
  if (err == 0) {
    // The duplicate has to exist before this call replaces what `handle` refers to; without it the
    // old target could not be put back.
    err = dos::ForceDupHandle(file, handle);
    if (err != 0) {
      dos::Close(kept);
      kept = 0xFFFF;
    }
  }
  // On success the standard handle has its own reference to the file, so this first one is
  // surplus; on failure nothing else would close it.
  dos::Close(file);
  return err;
}
