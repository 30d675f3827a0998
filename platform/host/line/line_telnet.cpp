// Telnet filter on libtelnet: option table, event handling, CR NUL / CR LF folding.
#include "platform/host/line/line_telnet.h"

#if __has_include(<libtelnet.h>)
#include <libtelnet.h>
#define ZEPHYR_HAVE_LIBTELNET 1
#endif

namespace platform {

#ifdef ZEPHYR_HAVE_LIBTELNET

namespace {

// What we answer: `us` to the peer's DO, `him` to the peer's WILL.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// An option number nobody uses, for subnegotiations the parser must not act on.
constexpr uint8_t kInertOption = 0x7F;

}  // namespace

struct TelnetFilter::Impl {
  telnet_t* telnet = nullptr;
  TelnetFilter* owner = nullptr;

  // Appends bytes for the peer to the current output, or to the pending bytes.
  void Out(const char* p, size_t n) {
    std::vector<uint8_t>& v = owner->toPeer_ != nullptr ? *owner->toPeer_ : owner->pending_;
    v.insert(v.end(), reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
  }

  // Data from the peer: CR followed by NUL or LF becomes one CR.
  void Data(const char* p, size_t n) {
    if (owner->data_ == nullptr) return;
    std::vector<uint8_t>& v = *owner->data_;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = static_cast<uint8_t>(p[i]);
      if (owner->crSeen_ && (b == 0x00 || b == 0x0A)) {
        owner->crSeen_ = false;
        continue;
      }
      owner->crSeen_ = b == 0x0D;
      v.push_back(b);
    }
  }

  static void Handle(telnet_t*, telnet_event_t* ev, void* user) {
    Impl* self = static_cast<Impl*>(user);
    switch (ev->type) {
      case TELNET_EV_DATA:
        self->Data(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        self->Out(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->owner->binaryOut_ = true;
        break;
      case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->owner->binaryOut_ = false;
        break;
      case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
          const auto* b = reinterpret_cast<const uint8_t*>(ev->sub.buffer);
          self->owner->cols_ = static_cast<uint16_t>(b[0] << 8 | b[1]);
          self->owner->rows_ = static_cast<uint16_t>(b[2] << 8 | b[3]);
        }
        break;
      default:
        // Commands, terminal types, warnings and errors carry nothing for the door;
        // after an error the parser starts over on plain data.
        break;
    }
  }
};

TelnetFilter::TelnetFilter(bool offer) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->telnet = telnet_init(kOptions, &Impl::Handle, 0, impl_.get());
  if (impl_->telnet != nullptr && offer) {
    telnet_negotiate(impl_->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(impl_->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(impl_->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  }
}

TelnetFilter::~TelnetFilter() {
  if (impl_->telnet != nullptr) telnet_free(impl_->telnet);
}

void TelnetFilter::FromPeer(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                            std::vector<uint8_t>& toPeer) {
  if (impl_->telnet == nullptr || count == 0) return;
  normalized_.clear();
  Normalize(bytes, count, normalized_);
  data_ = &data;
  toPeer_ = &toPeer;
  telnet_recv(impl_->telnet, reinterpret_cast<const char*>(normalized_.data()), normalized_.size());
  data_ = nullptr;
  toPeer_ = nullptr;
}

void TelnetFilter::ToPeer(const uint8_t* bytes, size_t count, std::vector<uint8_t>& toPeer) {
  if (impl_->telnet == nullptr || count == 0) return;
  toPeer_ = &toPeer;
  telnet_send(impl_->telnet, reinterpret_cast<const char*>(bytes), count);
  toPeer_ = nullptr;
}

bool TelnetFilter::Available() { return true; }

void TelnetFilter::Normalize(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    switch (wire_) {
      case Wire::Data:
        if (b == TELNET_IAC) wire_ = Wire::Iac;
        break;
      case Wire::SbIac:
        if (b == TELNET_SE || b == TELNET_IAC) {
          wire_ = b == TELNET_SE ? Wire::Data : Wire::SbData;
          break;
        }
        // A command inside a subnegotiation: end the subnegotiation, then take the
        // byte as the command it is.
        out.push_back(TELNET_SE);
        out.push_back(TELNET_IAC);
        [[fallthrough]];
      case Wire::Iac:
        if (b == TELNET_WILL || b == TELNET_WONT || b == TELNET_DO || b == TELNET_DONT) wire_ = Wire::Option;
        else if (b == TELNET_SB) wire_ = Wire::SbOption;
        else wire_ = Wire::Data;
        break;
      case Wire::Option:
        wire_ = Wire::Data;
        break;
      case Wire::SbOption:
        wire_ = Wire::SbData;
        // The parser would start inflating the input on a compression subnegotiation
        // even though compression was never agreed: give it an option it ignores.
        if (b == TELNET_TELOPT_COMPRESS2) {
          out.push_back(kInertOption);
          continue;
        }
        break;
      case Wire::SbData:
        if (b == TELNET_IAC) wire_ = Wire::SbIac;
        break;
    }
    out.push_back(b);
  }
}

#else  // no libtelnet: the option cannot be used (OpenHostLine refuses it)

struct TelnetFilter::Impl {};
TelnetFilter::TelnetFilter(bool) : impl_(std::make_unique<Impl>()) {}
TelnetFilter::~TelnetFilter() = default;
void TelnetFilter::FromPeer(const uint8_t*, size_t, std::vector<uint8_t>&, std::vector<uint8_t>&) {}
void TelnetFilter::ToPeer(const uint8_t*, size_t, std::vector<uint8_t>&) {}
void TelnetFilter::Normalize(const uint8_t*, size_t, std::vector<uint8_t>&) {}
bool TelnetFilter::Available() { return false; }

#endif

std::unique_ptr<TelnetFilter> MakeTelnetFilter(const LineConfig& config) {
  if (!config.telnet) return nullptr;
  return std::make_unique<TelnetFilter>(!config.passive);
}

void TelnetFilter::TakePending(std::vector<uint8_t>& toPeer) {
  toPeer.insert(toPeer.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

}  // namespace platform
