// The line-by-line reading every drop-file format shares: the file split into lines, and
// each line taken into a record field with its checks (a number that is one, a text that
// fits its field), every failure a message naming the file and the line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/records.h"
#include "tools/drop/drop_file.h"

class DropReader {
 public:
  // Lines end at LF (a CR before it is dropped); a Ctrl-Z ends the file as on DOS.
  DropReader(std::string_view text, std::string fileName);

  size_t Lines() const { return lines_.size(); }
  // Line n (from 1) without the spaces and tabs around it; empty beyond the end.
  std::string_view Line(size_t n) const;
  bool Has(size_t n) const { return n >= 1 && n <= lines_.size(); }
  // False, with the message, when the file has fewer than `count` lines.
  bool Require(size_t count, const char* format);

  // A whole decimal number (a sign only where `min` is negative) within min..max.
  bool Number(size_t n, const char* what, int64_t min, int64_t max, int64_t& out);
  // A count for a field: decimal, held at the field's limits after scaling by `scale`; an
  // empty line keeps the field as it is.
  bool Count(size_t n, const char* what, uint8_t* image, const rec::Field& f, int64_t scale = 1);
  // A text for a string field; too long for it is an error.
  bool Text(size_t n, const char* what, uint8_t* image, const rec::Field& f);
  // The caller's name for a string field: the alias on line `aliasLine` when `alias` asks
  // for it and the line has one, else the real name on line `nameLine`.
  bool Name(size_t nameLine, size_t aliasLine, bool alias, uint8_t* image, const rec::Field& f);
  // The same for a value made from the line (names joined from two lines).
  bool TextValue(size_t n, const char* what, std::string_view value, uint8_t* image,
                 const rec::Field& f);
  // A date: MM/DD/YY, MM-DD-YY or with a four-digit year becomes MM-DD-YY, the form the
  // records hold; another text is kept when it fits; an empty line keeps the field.
  bool Date(size_t n, const char* what, uint8_t* image, const rec::Field& f);

  // Records a failure on line n (0: the file as a whole); always false.
  bool Fail(size_t n, const std::string& message);
  const std::string& Error() const { return error_; }
  const std::string& FileName() const { return fileName_; }

 private:
  std::vector<std::string_view> lines_;
  std::string fileName_;
  std::string error_;
};

// The records of a caller the host BBS has never seen, as a new node would hold them: the
// door's default colours, today as the first and last call, one call, 24 lines, no ratio.
void NewCallerRecords(DropCall& call, const platform::DosDateTime& now);

// The text quoted for a message: control bytes as \xNN, cut after 40 characters.
std::string QuoteForMessage(std::string_view value);

// Parsers of each format, on a reader over the file's text.
bool ParseDoor32(DropReader& reader, const DropOptions& options, DropCall& call);
bool ParseDoorSys(DropReader& reader, const DropOptions& options, DropCall& call);
bool ParseDorInfo(DropReader& reader, const DropOptions& options, DropCall& call);
