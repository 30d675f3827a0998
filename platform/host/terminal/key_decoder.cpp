// Table-driven decoder from terminal key sequences to PC keystrokes.
#include "platform/host/terminal/key_decoder.h"

#include <algorithm>
#include <array>

#include "platform/host/terminal/cp437.h"

namespace platform {

namespace {

// A named key: its character, plain scan code and the scan codes of its Shift, Ctrl
// and Alt forms (0: that form has the plain scan code and only sets the flag).
struct NamedKey {
  uint8_t ch, scan, shiftScan, ctrlScan, altScan;
};

constexpr NamedKey kUp{0, 0x48, 0, 0, 0};
constexpr NamedKey kDown{0, 0x50, 0, 0, 0};
constexpr NamedKey kLeft{0, 0x4B, 0, 0x73, 0};
constexpr NamedKey kRight{0, 0x4D, 0, 0x74, 0};
constexpr NamedKey kHome{0, 0x47, 0, 0x77, 0};
constexpr NamedKey kEnd{0, 0x4F, 0, 0x75, 0};
constexpr NamedKey kPgUp{0, 0x49, 0, 0x84, 0};
constexpr NamedKey kPgDn{0, 0x51, 0, 0x76, 0};
constexpr NamedKey kIns{0, 0x52, 0, 0, 0};
constexpr NamedKey kDel{0, 0x53, 0, 0, 0};
constexpr NamedKey kBackTab{0, 0x0F, 0, 0, 0};
constexpr NamedKey kEnter{13, 0x1C, 0, 0, 0};

constexpr NamedKey FKey(int n) {
  if (n == 11) return NamedKey{0, 0x85, 0x87, 0x89, 0x8B};
  if (n == 12) return NamedKey{0, 0x86, 0x88, 0x8A, 0x8C};
  uint8_t i = static_cast<uint8_t>(n - 1);
  return NamedKey{0, static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i),
                  static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
}

// Modifier bits as xterm encodes them (parameter value - 1).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

// CSI sequences ending in a letter: ESC [ X or ESC [ 1 ; m X.
struct LetterEntry {
  uint8_t final;
  NamedKey key;
  int impliedMods;
};
constexpr LetterEntry kCsiLetters[] = {
    {'A', kUp, 0},      {'B', kDown, 0},     {'C', kRight, 0},    {'D', kLeft, 0},
    {'H', kHome, 0},    {'F', kEnd, 0},      {'P', FKey(1), 0},   {'Q', FKey(2), 0},
    {'R', FKey(3), 0},  {'S', FKey(4), 0},   {'Z', kBackTab, kModShift},
    // rxvt's shifted arrows
    {'a', kUp, kModShift}, {'b', kDown, kModShift}, {'c', kRight, kModShift}, {'d', kLeft, kModShift},
};

// SS3 sequences: ESC O X (application cursor keys, xterm F1..F4, keypad Enter).
constexpr LetterEntry kSs3Letters[] = {
    {'A', kUp, 0},     {'B', kDown, 0},   {'C', kRight, 0},  {'D', kLeft, 0},  {'H', kHome, 0},
    {'F', kEnd, 0},    {'P', FKey(1), 0}, {'Q', FKey(2), 0}, {'R', FKey(3), 0}, {'S', FKey(4), 0},
    {'M', kEnter, 0},
    // rxvt's Ctrl arrows
    {'a', kUp, kModCtrl}, {'b', kDown, kModCtrl}, {'c', kRight, kModCtrl}, {'d', kLeft, kModCtrl},
};

// Keypad characters in application keypad mode: ESC O j .. ESC O y, ESC O X.
constexpr std::pair<uint8_t, uint8_t> kSs3Keypad[] = {
    {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'p', '0'},
    {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'},
    {'x', '8'}, {'y', '9'}, {'X', '='},
};

// CSI number ~ sequences (VT220 editing keys and function keys; the linux console
// and rxvt send Shift-F3.. as 25~ .. 34~).
struct TildeEntry {
  int number;
  NamedKey key;
  int impliedMods;
};
constexpr TildeEntry kCsiTilde[] = {
    {1, kHome, 0},    {2, kIns, 0},     {3, kDel, 0},     {4, kEnd, 0},     {5, kPgUp, 0},
    {6, kPgDn, 0},    {7, kHome, 0},    {8, kEnd, 0},     {11, FKey(1), 0}, {12, FKey(2), 0},
    {13, FKey(3), 0}, {14, FKey(4), 0}, {15, FKey(5), 0}, {17, FKey(6), 0}, {18, FKey(7), 0},
    {19, FKey(8), 0}, {20, FKey(9), 0}, {21, FKey(10), 0}, {23, FKey(11), 0}, {24, FKey(12), 0},
    {25, FKey(3), kModShift}, {26, FKey(4), kModShift}, {28, FKey(5), kModShift},
    {29, FKey(6), kModShift}, {31, FKey(7), kModShift}, {32, FKey(8), kModShift},
    {33, FKey(9), kModShift}, {34, FKey(10), kModShift},
};

// The keystroke of a named key with xterm modifier bits.
KeyStroke Make(const NamedKey& k, int mods) {
  KeyStroke s{k.ch, k.scan, 0};
  if (mods & kModShift) s.shift |= kLeftShift;
  if (mods & kModCtrl) s.shift |= kCtrl;
  if (mods & (kModAlt | kModMeta)) s.shift |= kAlt;
  uint8_t scan = 0;
  if ((mods & (kModAlt | kModMeta)) && k.altScan) {
    scan = k.altScan;
  } else if ((mods & kModCtrl) && k.ctrlScan) {
    scan = k.ctrlScan;
  } else if ((mods & kModShift) && k.shiftScan) {
    scan = k.shiftScan;
  }
  if (scan) {
    s.scan = scan;
    s.ch = 0;
  }
  return s;
}

constexpr std::string_view kRowDigits = "1234567890-=", kRowDigitsShift = "!@#$%^&*()_+";
constexpr std::string_view kRowQ = "qwertyuiop[]", kRowQShift = "QWERTYUIOP{}";
constexpr std::string_view kRowA = "asdfghjkl;'`", kRowAShift = "ASDFGHJKL:\"~";
constexpr std::string_view kRowZ = "zxcvbnm,./", kRowZShift = "ZXCVBNM<>?";

// Keystrokes for the 128 ASCII bytes on a US PC keyboard.
struct PlainTable {
  std::array<KeyStroke, 128> keys{};
  void Row(std::string_view plain, std::string_view shifted, uint8_t firstScan) {
    for (size_t i = 0; i < plain.size(); ++i) {
      uint8_t scan = static_cast<uint8_t>(firstScan + i);
      keys[static_cast<uint8_t>(plain[i])] = {static_cast<uint8_t>(plain[i]), scan, 0};
      keys[static_cast<uint8_t>(shifted[i])] = {static_cast<uint8_t>(shifted[i]), scan, kLeftShift};
    }
  }
  PlainTable() {
    Row(kRowDigits, kRowDigitsShift, 0x02);
    Row(kRowQ, kRowQShift, 0x10);
    Row(kRowA, kRowAShift, 0x1E);
    Row("\\", "|", 0x2B);
    Row(kRowZ, kRowZShift, 0x2C);
    keys[' '] = {' ', 0x39, 0};
    for (uint8_t c = 1; c <= 26; ++c) keys[c] = {c, keys['a' + c - 1].scan, kCtrl};
    keys[0] = {0, 0x03, kCtrl};  // Ctrl-@ / Ctrl-2
    keys[8] = {8, 0x0E, 0};      // Backspace (also Ctrl-H)
    keys[9] = {9, 0x0F, 0};      // Tab (also Ctrl-I)
    keys[10] = {10, 0x1C, kCtrl};  // Ctrl-Enter
    keys[13] = {13, 0x1C, 0};    // Enter
    keys[27] = {27, 0x01, 0};    // Esc
    keys[28] = {28, 0x2B, kCtrl};
    keys[29] = {29, 0x1B, kCtrl};
    keys[30] = {30, 0x07, kCtrl};
    keys[31] = {31, 0x0C, kCtrl};
    keys[127] = {8, 0x0E, 0};  // the DEL byte most terminals send for Backspace
  }
};

const PlainTable& Plain() {
  static const PlainTable t;
  return t;
}

constexpr size_t kMaxParams = 16;

// Parameters of a CSI/SS3 sequence as numbers; false when they hold anything else.
constexpr int kMaxParam = 99999;

bool ParseParams(const std::string& text, std::vector<int>& out) {
  out.clear();
  if (text.empty()) return true;
  int v = 0;
  bool any = false;
  for (char c : text) {
    if (c == ';') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      // Held below a bound no key code reaches, so a terminal's endless digits cannot
      // overflow the number.
      v = std::min(v * 10 + (c - '0'), kMaxParam);
      any = true;
    } else {
      return false;
    }
  }
  out.push_back(any ? v : 0);
  return true;
}

int ModsFromParam(int value) { return value >= 2 ? value - 1 : 0; }

}  // namespace

KeyStroke PlainKey(uint8_t byte) {
  if (byte >= 0x80) return KeyStroke{byte, 0, 0};
  return Plain().keys[byte];
}

KeyStroke AltKey(uint8_t byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
    KeyStroke k = Plain().keys[byte];
    return KeyStroke{0, k.scan, static_cast<uint8_t>(k.shift | kAlt)};
  }
  if (byte >= '1' && byte <= '9') return KeyStroke{0, static_cast<uint8_t>(0x78 + (byte - '1')), kAlt};
  if (byte == '0') return KeyStroke{0, 0x81, kAlt};
  if (byte == '-') return KeyStroke{0, 0x82, kAlt};
  if (byte == '=') return KeyStroke{0, 0x83, kAlt};
  return KeyStroke{};
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<KeyStroke>& out) {
  for (char c : bytes) FeedByte(static_cast<uint8_t>(c), out);
}

void KeyDecoder::Ground(uint8_t b, std::vector<KeyStroke>& out) {
  if (b == 0x1B) {
    state_ = State::Esc;
  } else if (b < 0x80) {
    out.push_back(PlainKey(b));
  } else if (b >= 0xC2 && b <= 0xF4) {
    state_ = State::Utf8;
    utf8_.assign(1, static_cast<char>(b));
    utf8Need_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  } else {
    out.push_back(PlainKey(b));  // not UTF-8: the byte as a CP437 character
  }
}

void KeyDecoder::FlushUtf8Raw(std::vector<KeyStroke>& out) {
  for (char c : utf8_) out.push_back(PlainKey(static_cast<uint8_t>(c)));
  utf8_.clear();
  utf8Need_ = 0;
  state_ = State::Ground;
}

void KeyDecoder::FeedByte(uint8_t b, std::vector<KeyStroke>& out) {
  switch (state_) {
    case State::Ground:
      Ground(b, out);
      return;
    case State::Utf8: {
      if ((b & 0xC0) != 0x80) {
        FlushUtf8Raw(out);
        Ground(b, out);
        return;
      }
      utf8_ += static_cast<char>(b);
      if (--utf8Need_ > 0) return;
      std::string cp437 = Utf8ToCp437(utf8_);
      utf8_.clear();
      state_ = State::Ground;
      if (cp437.size() == 1 && cp437[0] != '?') out.push_back(KeyStroke{static_cast<uint8_t>(cp437[0]), 0, 0});
      return;
    }
    case State::Esc: {
      if (b == '[') {
        state_ = State::Csi;
        params_.clear();
        badSequence_ = false;
        return;
      }
      if (b == 'O') {
        state_ = State::Ss3;
        params_.clear();
        badSequence_ = false;
        return;
      }
      if (b == 0x1B) {  // Esc typed twice: the first one is a key, the second may start a sequence
        out.push_back(PlainKey(0x1B));
        return;
      }
      KeyStroke alt = AltKey(b);
      if (alt.scan != 0) {
        out.push_back(alt);
        state_ = State::Ground;
        return;
      }
      out.push_back(PlainKey(0x1B));
      state_ = State::Ground;
      Ground(b, out);
      return;
    }
    case State::Csi:
    case State::Ss3: {
      if (state_ == State::Csi && b == '[' && params_.empty() && !badSequence_) {
        state_ = State::CsiLinux;
        return;
      }
      if (b >= 0x30 && b <= 0x3F) {
        if (params_.size() >= kMaxParams) badSequence_ = true;
        else params_ += static_cast<char>(b);
        return;
      }
      if (state_ == State::Csi && b == '$') {
        FinishCsi(b, out);
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        badSequence_ = true;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (state_ == State::Csi) FinishCsi(b, out);
        else FinishSs3(b, out);
        return;
      }
      // A control byte or a non-ASCII byte cannot be part of the sequence: drop it.
      state_ = State::Ground;
      Ground(b, out);
      return;
    }
    case State::CsiLinux:
      state_ = State::Ground;
      if (b >= 'A' && b <= 'E') {
        out.push_back(Make(FKey(b - 'A' + 1), 0));
      } else if (b < 0x20 || b >= 0x7F) {
        Ground(b, out);
      }
      return;
  }
}

void KeyDecoder::FinishCsi(uint8_t final, std::vector<KeyStroke>& out) {
  state_ = State::Ground;
  std::vector<int> p;
  if (badSequence_ || !ParseParams(params_, p)) return;
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (p.empty()) return;
    int mods = p.size() >= 2 ? ModsFromParam(p[1]) : 0;
    if (final == '$') mods |= kModShift;
    if (final == '^') mods |= kModCtrl;
    if (final == '@') mods |= kModCtrl | kModShift;
    for (const TildeEntry& e : kCsiTilde) {
      if (e.number == p[0]) {
        out.push_back(Make(e.key, mods | e.impliedMods));
        return;
      }
    }
    return;
  }
  int mods = p.size() >= 2 ? ModsFromParam(p[1]) : 0;
  for (const LetterEntry& e : kCsiLetters) {
    if (e.final == final) {
      out.push_back(Make(e.key, mods | e.impliedMods));
      return;
    }
  }
}

void KeyDecoder::FinishSs3(uint8_t final, std::vector<KeyStroke>& out) {
  state_ = State::Ground;
  std::vector<int> p;
  if (badSequence_ || !ParseParams(params_, p)) return;
  int mods = p.empty() ? 0 : ModsFromParam(p.back());
  for (const LetterEntry& e : kSs3Letters) {
    if (e.final == final) {
      out.push_back(Make(e.key, mods | e.impliedMods));
      return;
    }
  }
  for (auto [f, ch] : kSs3Keypad) {
    if (f == final) {
      out.push_back(PlainKey(ch));
      return;
    }
  }
}

void KeyDecoder::Timeout(std::vector<KeyStroke>& out) {
  switch (state_) {
    case State::Ground:
      return;
    case State::Esc:
      out.push_back(PlainKey(0x1B));
      break;
    case State::Csi:
      // Esc then '[' typed by hand; anything longer is a sequence cut short: dropped.
      if (params_.empty() && !badSequence_) {
        out.push_back(PlainKey(0x1B));
        out.push_back(PlainKey('['));
      }
      break;
    case State::Ss3:
      if (params_.empty() && !badSequence_) out.push_back(AltKey('O'));
      break;
    case State::CsiLinux:
      break;
    case State::Utf8:
      FlushUtf8Raw(out);
      break;
  }
  state_ = State::Ground;
  params_.clear();
  badSequence_ = false;
}

}  // namespace platform
