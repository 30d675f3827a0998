// The log's sink and the node shown on its lines.
#include "platform/machine/log.h"

namespace platform {

namespace {
int gLogNode = -1;
}  // namespace

void (*LogSink)(std::string_view text) = nullptr;

void SetLogNode(int node) {
  gLogNode = node;
}

int LogNode() {
  return gLogNode;
}

std::string LogQuote(std::string_view text) {
  return "\"" + LogText(text) + "\"";
}

std::string LogText(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace platform
