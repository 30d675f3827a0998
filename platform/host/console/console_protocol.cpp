// Frames and messages of the sysop's console protocol.
#include "platform/host/console/console_protocol.h"

#include <algorithm>

namespace platform::console_protocol {

namespace {

// An update's fixed part and each span's header.
constexpr size_t kScreenFixedBytes = 8;
// Row, column and cell count, one byte each.
constexpr size_t kSpanHeaderBytes = 3;

// Low byte first: 0x1234 goes out as 0x34, 0x12.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The cast keeps bytes from 0x80 up positive where char is signed. The index is not checked, so
// callers test the payload's size first.
uint8_t Byte(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}
uint16_t Get16(std::string_view s, size_t i) {
  return static_cast<uint16_t>(Byte(s, i) | (Byte(s, i + 1) << 8));
}
uint32_t Get32(std::string_view s, size_t i) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | Byte(s, i + static_cast<size_t>(k));
  return v;
}

bool ValidRows(int rows) {
  return rows == 25 || rows == 43 || rows == 50;
}

// Names for FrameReader's error texts. Next asks MaxPayload first, so a type without a name has
// already been turned down there.
const char* TypeName(MessageType type) {
  switch (type) {
    case MessageType::Hello:
      return "Hello";
    case MessageType::Attached:
      return "Attached";
    case MessageType::Refused:
      return "Refused";
    case MessageType::Screen:
      return "Screen";
    case MessageType::ShellBegin:
      return "ShellBegin";
    case MessageType::ShellOutput:
      return "ShellOutput";
    case MessageType::ShellEnd:
      return "ShellEnd";
    case MessageType::Attach:
      return "Attach";
    case MessageType::Keys:
      return "Keys";
    case MessageType::ShellInput:
      return "ShellInput";
    case MessageType::Resize:
      return "Resize";
    case MessageType::Detach:
      return "Detach";
    case MessageType::Keyboard:
      return "Keyboard";
    case MessageType::Ended:
      return "Ended";
    case MessageType::Status:
      return "Status";
    case MessageType::TakeKeyboard:
      return "TakeKeyboard";
    case MessageType::ReleaseKeyboard:
      return "ReleaseKeyboard";
  }
  return "?";
}

}  // namespace

// Splits the types by direction, so a message sent the wrong way is refused like an unknown one. A
// result of 0 differs from -1: the type is accepted, but only with an empty payload.
int MaxPayload(MessageType type, Reader reader) {
  if (reader == Reader::Console) {
    switch (type) {
      // Room for a later version's longer Hello: its version is still read.
      case MessageType::Hello:
        return 1024;
      case MessageType::Attached:
        return 0;
      case MessageType::Refused:
        return 512;
      case MessageType::Screen:
        // A whole 50-row screen in one span per row takes 8 + 50 * (3 + 160) = 8158 bytes, so it
        // fits in one frame.
        return 16384;
      case MessageType::ShellBegin:
        return 0;
      case MessageType::ShellOutput:
        return 16384;
      case MessageType::ShellEnd:
        return 0;
      case MessageType::Keyboard:
        return 256;
      case MessageType::Ended:
        return 1;
      case MessageType::Status:
        return 4;
      default:
        return -1;
    }
  }
  switch (type) {
    case MessageType::Attach:
      return 64;
    case MessageType::Keys:
      // At most 128 keystrokes of three bytes each, 384 bytes.
      return 3 * 128;
    case MessageType::ShellInput:
      return 4096;
    case MessageType::Resize:
      return 4;
    case MessageType::Detach:
    case MessageType::TakeKeyboard:
    case MessageType::ReleaseKeyboard:
      return 0;
    default:
      return -1;
  }
}

// The length field holds 16 bits. A payload above 65535 bytes would be appended whole under a
// truncated length, and the reader would lose the frame boundaries.
void AppendFrame(std::string& out, MessageType type, std::string_view payload) {
  out += static_cast<char>(type);
  Put16(out, static_cast<uint16_t>(payload.size()));
  out.append(payload);
}

// Reads at start_ and moves it past each frame returned, so one Feed may yield several frames;
// call it until it gives NeedMore. A non-empty why_ marks the stream as failed for good, because
// the next frame boundary can't be trusted after a refused header.
FrameReader::Result FrameReader::Next(Frame& frame) {
  if (!why_.empty()) return Result::Error;
  const std::string_view data = std::string_view(buffer_).substr(start_);
  if (data.size() < kHeaderBytes) {
    // Consumed bytes are erased once less than a header remains, which spares moving the buffer
    // for each frame.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return Result::NeedMore;
  }
  const auto type = static_cast<MessageType>(Byte(data, 0));
  const size_t length = Get16(data, 1);
  const int max = MaxPayload(type, reader_);
  // Type and length are judged from the header alone, so a refused frame fails at once without
  // waiting for its payload.
  if (max < 0) {
    why_ = "a message of unknown type " + std::to_string(Byte(data, 0));
    return Result::Error;
  }
  if (length > static_cast<size_t>(max)) {
    why_ = std::string("a ") + TypeName(type) + " message of " + std::to_string(length) +
           " bytes (at most " + std::to_string(max) + ")";
    return Result::Error;
  }
  // start_ stays at the header, which is read again when more bytes have come.
  if (data.size() < kHeaderBytes + length) return Result::NeedMore;
  frame.type = type;
  // The payload is copied out before the buffer is cleared below, since `data` is only a view into
  // it.
  frame.payload.assign(data.substr(kHeaderBytes, length));
  start_ += kHeaderBytes + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Result::Frame;
}

// Layout: magic at 0, version at 4, node at 5, flags at 7 (bit 0 attached, bit 1 local), pid at 8,
// the caller's length at 12, the caller from 13, then in version 2 the watchers.
std::string EncodeHello(const Hello& hello) {
  std::string out(kMagic);
  out += static_cast<char>(hello.version);
  // 0xFFFF stands for an unknown node, so 65534 is the highest number that can be sent.
  Put16(out, hello.node < 0 || hello.node > 0xFFFE ? 0xFFFF : static_cast<uint16_t>(hello.node));
  out += static_cast<char>((hello.attached ? 1 : 0) | (hello.local ? 2 : 0));
  Put32(out, hello.pid);
  // The length goes out as one byte, so the name is cut to 255 bytes.
  const std::string_view caller = std::string_view(hello.caller).substr(0, 255);
  out += static_cast<char>(caller.size());
  out.append(caller);
  if (hello.version >= 2) out += static_cast<char>(hello.watchers);
  return out;
}

// The version is judged before the size, so a longer Hello of a later version is reported as a
// version mismatch and not as malformed. hello.version is set even then.
bool DecodeHello(std::string_view payload, Hello& hello, std::string& why) {
  if (payload.size() < kMagic.size() + 1 || payload.substr(0, kMagic.size()) != kMagic) {
    why = "it is not a door's console";
    return false;
  }
  hello.version = Byte(payload, kMagic.size());
  if (hello.version < kOldestVersion || hello.version > kVersion) {
    why = "the door speaks console protocol version " + std::to_string(hello.version) +
          ", this tool version " + std::to_string(kVersion);
    return false;
  }
  constexpr size_t kFixed = 4 + 1 + 2 + 1 + 4 + 1;
  const size_t tail = hello.version >= 2 ? 1 : 0;
  // The first test must come first: it makes sure the caller's length byte at offset 12 exists. A
  // version 2 Hello with a five-byte caller must be exactly 13 + 5 + 1 = 19 bytes.
  if (payload.size() < kFixed || payload.size() != kFixed + Byte(payload, kFixed - 1) + tail) {
    why = "its greeting is malformed";
    return false;
  }
  const uint16_t node = Get16(payload, 5);
  hello.node = node == 0xFFFF ? -1 : node;
  hello.attached = (Byte(payload, 7) & 1) != 0;
  hello.local = (Byte(payload, 7) & 2) != 0;
  hello.pid = Get32(payload, 8);
  hello.caller.assign(payload.substr(kFixed, Byte(payload, kFixed - 1)));
  // Version 1 carries no count, so an attached console counts as one watcher.
  hello.watchers = tail != 0 ? Byte(payload, payload.size() - 1) : (hello.attached ? 1 : 0);
  return true;
}

std::string EncodeAttach(const Attach& attach) {
  std::string out;
  out += static_cast<char>(attach.version);
  Put16(out, attach.columns);
  Put16(out, attach.rows);
  if (attach.version >= 2) out += static_cast<char>(attach.watch ? 1 : 0);
  return out;
}

// Version 1 takes exactly 5 bytes, version 2 a sixth that must be 0 or 1. The version is read
// first because the expected size depends on it.
bool DecodeAttach(std::string_view payload, Attach& attach, std::string& why) {
  if (payload.empty()) {
    why = "an empty attach request";
    return false;
  }
  attach.version = Byte(payload, 0);
  if (attach.version < kOldestVersion || attach.version > kVersion) {
    why = "console protocol version " + std::to_string(attach.version) + " (the door speaks " +
          std::to_string(kOldestVersion) + " to " + std::to_string(kVersion) + ")";
    return false;
  }
  if (payload.size() != (attach.version >= 2 ? 6u : 5u) ||
      (attach.version >= 2 && Byte(payload, 5) > 1)) {
    why = "a malformed attach request";
    return false;
  }
  attach.columns = Get16(payload, 1);
  attach.rows = Get16(payload, 3);
  // The version test also guards the read: a version 1 payload has no byte 5.
  attach.watch = attach.version >= 2 && Byte(payload, 5) == 1;
  return true;
}

std::string EncodeSize(uint16_t columns, uint16_t rows) {
  std::string out;
  Put16(out, columns);
  Put16(out, rows);
  return out;
}

bool DecodeSize(std::string_view payload, uint16_t& columns, uint16_t& rows, std::string& why) {
  if (payload.size() != 4) {
    why = "a malformed size";
    return false;
  }
  columns = Get16(payload, 0);
  rows = Get16(payload, 2);
  return true;
}

std::string EncodeKeyboard(const KeyboardState& state) {
  std::string out(1, static_cast<char>(state.holds ? 1 : 0));
  // The text has no length of its own and runs to the payload's end. Cut to 255 bytes, it fills
  // the type's 256-byte limit together with the flag.
  out.append(std::string_view(state.why).substr(0, 255));
  return out;
}

bool DecodeKeyboard(std::string_view payload, KeyboardState& state, std::string& why) {
  if (payload.empty() || Byte(payload, 0) > 1) {
    why = "a malformed keyboard message";
    return false;
  }
  state.holds = Byte(payload, 0) == 1;
  state.why.assign(payload.substr(1));
  return true;
}

std::string EncodeStatus(const Status& status) {
  std::string out;
  out += static_cast<char>(status.activity);
  // DecodeStatus rejects a slot number with any other activity, so a leftover one is sent as 0.
  out += static_cast<char>(status.activity == Activity::Slot ? status.slot : 0);
  // -1 means no time limit, so lower values become 0 to keep an overrun call from looking
  // unlimited: -5 is sent as 0. The upper cap keeps the count in a signed 16-bit field: 40000 is
  // sent as 32767.
  const int minutes = status.minutesLeft < -1 ? 0 : std::min(status.minutesLeft, 0x7FFF);
  Put16(out, static_cast<uint16_t>(static_cast<int16_t>(minutes)));
  return out;
}

bool DecodeStatus(std::string_view payload, Status& status, std::string& why) {
  if (payload.size() != 4 || Byte(payload, 0) > kLastActivity) {
    why = "a malformed status";
    return false;
  }
  const auto activity = static_cast<Activity>(Byte(payload, 0));
  // The signed cast brings -1 back from 0xFFFF.
  const int minutes = static_cast<int16_t>(Get16(payload, 2));
  if ((activity != Activity::Slot && Byte(payload, 1) != 0) || minutes < -1) {
    why = "a malformed status";
    return false;
  }
  status.activity = activity;
  status.slot = Byte(payload, 1);
  status.minutesLeft = minutes;
  return true;
}

std::string EncodeKeys(const std::vector<KeyStroke>& keys) {
  std::string out;
  out.reserve(keys.size() * 3);
  for (const KeyStroke& k : keys) {
    out += static_cast<char>(k.ch);
    out += static_cast<char>(k.scan);
    out += static_cast<char>(k.shift);
  }
  return out;
}

// Appends to `keys` without clearing it, so strokes from several messages can gather in one list.
// An empty payload is valid and adds nothing.
bool DecodeKeys(std::string_view payload, std::vector<KeyStroke>& keys, std::string& why) {
  if (payload.size() % 3 != 0) {
    why = "keys of " + std::to_string(payload.size()) + " bytes (three each)";
    return false;
  }
  for (size_t i = 0; i < payload.size(); i += 3)
    keys.push_back({Byte(payload, i), Byte(payload, i + 1), Byte(payload, i + 2)});
  return true;
}

std::string EncodeScreen(const ScreenUpdate& update) {
  std::string out;
  out.reserve(kScreenFixedBytes + update.spans.size() * (kSpanHeaderBytes + 160));
  // These eight bytes are in the order in which DecodeScreen reads them.
  for (uint8_t b : {update.mode, update.rows, update.cursorX, update.cursorY, update.cursorStart,
                    update.cursorEnd, update.bells, update.toneStarts})
    out += static_cast<char>(b);
  for (const ScreenSpan& span : update.spans) {
    out += static_cast<char>(span.row);
    out += static_cast<char>(span.column);
    // The count is one byte. ScreenMirror::Update keeps it to 80, the width of a row.
    out += static_cast<char>(span.cells.size());
    for (const Cell& c : span.cells) {
      out += static_cast<char>(c.ch);
      out += static_cast<char>(c.attr);
    }
  }
  return out;
}

// Decodes into a local update and moves it out only after the last check, so a refused payload
// leaves the caller's `update` as it was.
bool DecodeScreen(std::string_view payload, ScreenUpdate& update, std::string& why) {
  if (payload.size() < kScreenFixedBytes) {
    why = "a screen update of " + std::to_string(payload.size()) + " bytes";
    return false;
  }
  ScreenUpdate u;
  u.mode = Byte(payload, 0);
  u.rows = Byte(payload, 1);
  u.cursorX = Byte(payload, 2);
  u.cursorY = Byte(payload, 3);
  u.cursorStart = Byte(payload, 4);
  u.cursorEnd = Byte(payload, 5);
  u.bells = Byte(payload, 6);
  u.toneStarts = Byte(payload, 7);
  // Mode 7 is accepted with 25 rows only; 43 and 50 rows need mode 3.
  if ((u.mode != 3 && u.mode != 7) || !ValidRows(u.rows) || (u.mode == 7 && u.rows != 25)) {
    why =
        "a screen in mode " + std::to_string(u.mode) + " with " + std::to_string(u.rows) + " rows";
    return false;
  }
  if (u.cursorX < 1 || u.cursorX > 80 || u.cursorY < 1 || u.cursorY > u.rows) {
    why = "a cursor off the screen";
    return false;
  }
  size_t i = kScreenFixedBytes;
  // No span count is sent: spans run to the payload's end. Exactly eight bytes are valid too, as
  // for a cursor move without changed cells.
  while (i < payload.size()) {
    if (payload.size() - i < kSpanHeaderBytes) {
      why = "a screen update cut inside a row";
      return false;
    }
    ScreenSpan span;
    span.row = Byte(payload, i);
    span.column = Byte(payload, i + 1);
    const size_t count = Byte(payload, i + 2);
    i += kSpanHeaderBytes;
    // Three cells from column 78 end at 80 and pass; from column 79 they would end at 81. The last
    // test makes sure that two bytes for each cell are there before the loop reads them.
    if (span.row < 1 || span.row > u.rows || span.column < 1 || count == 0 ||
        span.column + count - 1 > 80 || payload.size() - i < 2 * count) {
      why = "cells off the screen";
      return false;
    }
    span.cells.resize(count);
    // i moves on with the cells and so ends at the next span's header.
    for (size_t k = 0; k < count; ++k, i += 2)
      span.cells[k] = {Byte(payload, i), Byte(payload, i + 1)};
    u.spans.push_back(std::move(span));
  }
  update = std::move(u);
  return true;
}

}  // namespace platform::console_protocol
