// The web console: one event loop (Boost.Asio, C++20 coroutines) for the page's HTTP and
// WebSocket connections (Boost.Beast) and the doors' console sockets, each door watched
// through the console protocol and kept as a console model the pages are drawn from. This
// is the only file that includes Beast: it compiles slowly.
#include "tools/console/web_console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <vterm.h>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast.hpp>
// clang-format on
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bios/console.h"
#include "platform/host/console/console_mirror.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/key_decoder.h"
#include "tools/console/door_socket.h"
#include "tools/console/list.h"
#include "tools/console/page_message.h"
#include "tools/console/web_page.h"

namespace console_tool {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace cp = platform::console_protocol;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using UnixSocket = asio::local::stream_protocol::socket;

struct WebGlyph {
  uint32_t codePoint;
  uint8_t rows[16];
};
#include "web_font.inc"

// How often the folder is looked through for new doors.
constexpr auto kScanEvery = std::chrono::seconds(1);
// A path that did not answer as a door is tried again after this.
constexpr auto kRetryAfter = std::chrono::seconds(10);
// An ended door stays on the page, grey, this long.
constexpr auto kEndedShown = std::chrono::seconds(5);
// How long a door has to greet the server.
constexpr int kHelloMs = 1000;

// What the door is doing, as its label says it.
std::string ActivityText(const cp::Status& status) {
  // The cases have no default, so a compiler can warn when an activity is added without a text; a
  // value outside the enum gets the "running" below.
  switch (status.activity) {
    case cp::Activity::Running:
      return "running";
    case cp::Activity::WaitingForCaller:
      return "waiting for a caller";
    case cp::Activity::Menu:
      return "at the menu";
    case cp::Activity::Slot:
      return "viewing slot " + std::to_string(status.slot);
    case cp::Activity::Chat:
      return "in chat";
    case cp::Activity::Shell:
      return "in the sysop's shell";
    case cp::Activity::TypeFile:
      return "typing a file to the caller";
    case cp::Activity::Ending:
      return "ending";
  }
  return "running";
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    // Compared as unsigned: with a signed char the bytes of a multi-byte character would be
    // negative and be taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class WebConsole;

// One page's WebSocket: what it is sent is always the doors as they are now.
struct Page {
  websocket::stream<beast::tcp_stream> ws;
  std::set<int> dirty;  // doors to send
  // Serves as a signal and not as a clock: it is set never to expire, and cancelling it wakes
  // PageWriter. It must be declared after ws, whose executor it is built from.
  asio::steady_timer wake;
  bool open = true;
  explicit Page(tcp::socket s) : ws(std::move(s)), wake(ws.get_executor()) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  // Several changes to one door before the next send collapse into one entry of the set. If the
  // writer is busy sending, the cancel has nothing to wake, but the writer looks at the set again
  // before it waits.
  void Mark(int id) {
    dirty.insert(id);
    wake.cancel();
  }
};

// One door watched on its console socket.
struct Door : std::enable_shared_from_this<Door> {
  int id = 0;
  std::string path;
  cp::Hello hello;
  // Null once the door has ended; SendToDoor and WriteDoor test it before any use.
  std::unique_ptr<UnixSocket> socket;
  cp::FrameReader reader{cp::Reader::Console};
  platform::Console model;
  // Set by WatchDoor while the door is still in doors_, so that it can be shown grey; PageSaid
  // then ignores what pages say to it.
  bool ended = false;
  bool holds = false;          // the server's connection holds the door's keyboard
  std::weak_ptr<Page> holder;  // the page it holds it for
  // The reason that came with the door's last Keyboard frame, shown to pages that do not hold the
  // keyboard.
  std::string keyboardWhy;
  bool shell = false;
  // -1 means that the door told none.
  int exitCode = -1;       // told by the door as it ends
  cp::Status status;       // what the door is doing, the minutes left
  // Owned by the door: made by ShellBegin and freed at ShellEnd, at the next ShellBegin or by the
  // destructor.
  VTerm* vterm = nullptr;  // the shell's screen while it runs
  platform::KeyDecoder decoder;
  std::string out;  // frames for the door, written one batch at a time
  // True while an async_write is under way. There must never be two on one socket, or their bytes
  // could mix.
  bool writing = false;
  ~Door() {
    // Needed when the connection is lost while a shell is still running, as no ShellEnd comes
    // then.
    if (vterm != nullptr) vterm_free(vterm);
  }
};

// Everything here runs on the one thread that calls io.run(), so there are no locks. Another
// coroutine can change the members only while this one is suspended at a co_await, so no iterator
// or reference into the maps may be kept across one.
class WebConsole {
 public:
  WebConsole(asio::io_context& io, std::string folder, std::string hostPort, std::string token)
      : io_(io),
        folder_(std::move(folder)),
        hostPort_(std::move(hostPort)),
        token_(std::move(token)),
        scan_(io) {}

  awaitable<void> Scan();
  awaitable<void> Serve(tcp::acceptor& acceptor);

 private:
  awaitable<void> Session(tcp::socket socket);
  awaitable<void> RunPage(std::shared_ptr<Page> page);
  awaitable<void> PageWriter(std::shared_ptr<Page> page);
  awaitable<void> WatchDoor(std::shared_ptr<Door> door);
  void Connect(const std::string& path);
  bool HandleFrame(Door& door, const cp::Frame& frame);
  void PageSaid(const std::shared_ptr<Page>& page, const std::string& text);
  void SendToDoor(Door& door, cp::MessageType type, std::string_view payload);
  void WriteDoor(std::shared_ptr<Door> door);
  void MarkAll(int id);
  std::string DoorJson(const Door& door, const Page& page) const;
  void ShellBegin(Door& door);
  void ShellOutput(Door& door, std::string_view bytes);
  // Whether a request may be served: its token, Host and Origin.
  bool Allowed(const http::request<http::string_body>& req, bool upgrade, bool& viaQuery) const;

  asio::io_context& io_;
  std::string folder_, hostPort_, token_;
  asio::steady_timer scan_;
  std::map<int, std::shared_ptr<Door>> doors_;
  // A path stays here from Connect until its ended door is removed, which keeps Scan from
  // connecting to it twice.
  std::map<std::string, int> byPath_;
  // When each path last failed to answer as a door; Scan reads it to space out its attempts.
  std::map<std::string, std::chrono::steady_clock::time_point> failed_;
  // Weak, so that the list does not keep a closed page alive: its coroutines own it.
  std::vector<std::weak_ptr<Page>> pages_;
  // Numbers are not used again, so a late message from a page cannot reach a newer door. They
  // start at 1 because ParsePageMessage refuses 0 and below.
  int nextId_ = 1;
};

bool WebConsole::Allowed(const http::request<http::string_body>& req, bool upgrade,
                         bool& viaQuery) const {
  viaQuery = false;
  // The Host a page of this server names (a rebinding name is refused).
  const std::string host(req[http::field::host]);
  if (host != hostPort_) return false;
  // A page of this server, or a request that is no page's (a typed URL, a tool).
  const std::string origin(req[http::field::origin]);
  if (!origin.empty() && origin != "http://" + hostPort_) return false;
  // Browsers name an origin in every WebSocket handshake, so an upgrade without one is refused
  // even with a good cookie.
  if (upgrade && origin.empty()) return false;
  // The URL printed at the start: the token moves into the cookie.
  const std::string target(req.target());
  // The whole target has to match, so the token is taken from the query only at "/" and with no
  // other parameter.
  if (!upgrade && target == "/?token=" + token_) {
    viaQuery = true;
    return true;
  }
  const std::string cookie(req[http::field::cookie]);
  const std::string want = "zc_token=" + token_;
  size_t at = 0;
  // The cookie must match as a whole: it has to begin the header or follow a space or semicolon,
  // and end at a semicolon or the header's end. "a=1; zc_token=T" passes for the token T, while
  // "xzc_token=T" and "zc_token=T2" do not. After a false match the search goes on behind it.
  while ((at = cookie.find(want, at)) != std::string::npos) {
    const size_t end = at + want.size();
    if ((at == 0 || cookie[at - 1] == ' ' || cookie[at - 1] == ';') &&
        (end == cookie.size() || cookie[end] == ';'))
      return true;
    at = end;
  }
  return false;
}

awaitable<void> WebConsole::Serve(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    // Each connection gets a coroutine of its own, so a slow one does not hold up the accepting of
    // others.
    asio::co_spawn(io_, Session(std::move(socket)), asio::detached);
  }
}

awaitable<void> WebConsole::Session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request<http::string_body> req;
      // Renewed for each request: the 30 seconds cover waiting for it, reading it and writing the
      // answer. When they run out the pending operation throws, which ends the session.
      stream.expires_after(std::chrono::seconds(30));
      co_await http::async_read(stream, buffer, req, use_awaitable);
      const bool upgrade = websocket::is_upgrade(req);
      bool viaQuery = false;
      // Checked for every request and not once per connection, and before anything is looked up or
      // upgraded.
      if (!Allowed(req, upgrade, viaQuery)) {
        http::response<http::string_body> res{http::status::forbidden, req.version()};
        res.set(http::field::content_type, "text/plain");
        res.body() = "forbidden\n";
        res.prepare_payload();
        co_await http::async_write(stream, res, use_awaitable);
        co_return;
      }
      if (upgrade && req.target() == "/ws") {
        // A WebSocket may be quiet for hours, so the request's deadline is lifted before the
        // socket is handed to the page.
        stream.expires_never();
        auto page = std::make_shared<Page>(stream.release_socket());
        // The handshake has already been read as an HTTP request, so it is passed on instead of
        // being read again from the socket.
        co_await page->ws.async_accept(req, use_awaitable);
        co_await RunPage(page);
        co_return;
      }
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::cache_control, "no-store");
      res.set("X-Frame-Options", "DENY");
      const std::string target(req.target());
      if (viaQuery) {
        // The token moves into a cookie the page's scripts cannot read.
        res.result(http::status::see_other);
        // The redirect takes the token out of the address the browser shows; the request for "/"
        // that follows is let in by the cookie.
        res.set(http::field::location, "/");
        res.set(http::field::set_cookie,
                "zc_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
      } else if (target == "/") {
        res.set(http::field::content_type, "text/html; charset=utf-8");
        res.body() = std::string(kWebPage);
      } else if (target == "/font") {
        // Each code page 437 byte's glyph, found by the byte's code point.
        std::string glyphs(256 * 16, '\0');
        // Stays false when the font has none of the 256 characters; the answer then has no
        // "glyphs" at all.
        bool any = false;
        std::string codes = "[";
        for (int b = 0; b < 256; ++b) {
          const char32_t cp = platform::Cp437ToUnicode(static_cast<uint8_t>(b));
          // The index in this array is the byte, the entry its code point. In the glyph data byte
          // b starts at b * 16, so byte 65 has bytes 1040 to 1055.
          codes += (b ? "," : "") + std::to_string(static_cast<uint32_t>(cp));
          for (const WebGlyph& g : kWebGlyphs)
            if (g.codePoint == static_cast<uint32_t>(cp)) {
              std::copy(g.rows, g.rows + 16, glyphs.begin() + b * 16);
              any = true;
              break;
            }
        }
        res.set(http::field::content_type, "application/json");
        res.body() = "{\"codes\":" + codes + "]" +
                     (any ? ",\"glyphs\":\"" + ToBase64(glyphs) + "\"" : std::string()) + "}";
      } else {
        res.result(http::status::not_found);
        res.body() = "not found\n";
      }
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(stream, res, use_awaitable);
      // The client's wish is kept: either the connection closes after this answer or the loop
      // reads the next request, which may already be in the buffer.
      if (!req.keep_alive()) co_return;
    }
  } catch (const std::exception&) {
  }
}

awaitable<void> WebConsole::RunPage(std::shared_ptr<Page> page) {
  pages_.push_back(page);
  // A new page has seen nothing yet, so each door known now is due to be sent.
  for (auto& [id, door] : doors_) page->dirty.insert(id);
  // Writing has its own coroutine so that a page can be sent screens while this one waits for its
  // messages. Beast allows one read and one write at a time on a stream, and these two keep to
  // that.
  asio::co_spawn(io_, PageWriter(page), asio::detached);
  beast::flat_buffer buffer;
  try {
    for (;;) {
      // async_read appends to the buffer; without this a message would arrive glued to the ones
      // before it.
      buffer.clear();
      co_await page->ws.async_read(buffer, use_awaitable);
      PageSaid(page, beast::buffers_to_string(buffer.data()));
    }
  } catch (const std::exception&) {
  }
  // The flag ends PageWriter's loop and the cancel wakes it to see the flag; a writer left waiting
  // would keep the page alive.
  page->open = false;
  page->wake.cancel();
  // A page that goes away gives back the keyboards it held; the doors go on.
  for (auto& [id, door] : doors_)
    if (door->holds && door->holder.lock() == page) {
      // holds stays as it is until the door answers with a Keyboard frame; with the holder gone,
      // no page can type in the meantime.
      SendToDoor(*door, cp::MessageType::ReleaseKeyboard, "");
      door->holder.reset();
    }
}

awaitable<void> WebConsole::PageWriter(std::shared_ptr<Page> page) {
  try {
    while (page->open) {
      if (page->dirty.empty()) {
        page->wake.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        // Being cancelled is the normal way to wake. The error is taken into a variable, as it
        // would otherwise be thrown and end the writer.
        co_await page->wake.async_wait(asio::redirect_error(use_awaitable, ignored));
        continue;
      }
      // The door as it is when the page can take it: a slow page gets fewer, never older.
      const int id = *page->dirty.begin();
      // Taken out before the send, so that a change arriving during the write marks the door again
      // and is sent afterwards.
      page->dirty.erase(page->dirty.begin());
      auto it = doors_.find(id);
      // A number no longer in doors_ tells the page to drop that door. The text is complete before
      // the write suspends, so the door may change or go while it is being sent.
      const std::string text = it == doors_.end()
                                   ? "{\"t\":\"gone\",\"id\":" + std::to_string(id) + "}"
                                   : DoorJson(*it->second, *page);
      page->ws.text(true);
      co_await page->ws.async_write(asio::buffer(text), use_awaitable);
    }
  } catch (const std::exception&) {
    // From here on MarkAll passes this page over.
    page->open = false;
  }
}

// Built for one page, since the "keyboard" and "kbdWhy" fields depend on who is looking. The whole
// screen goes each time, so a page needs no earlier message to draw it.
std::string WebConsole::DoorJson(const Door& door, const Page& page) const {
  std::string cells;
  const int rows = door.model.Rows();
  // 80 columns of two bytes, character and attribute: 25 rows make 4000 bytes. The model counts
  // columns and rows from 1.
  cells.reserve(static_cast<size_t>(rows) * 160);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= 80; ++c) {
      cells += static_cast<char>(door.model.At(c, r).ch);
      cells += static_cast<char>(door.model.At(c, r).attr);
    }
  const bool mine = door.holds && door.holder.lock().get() == &page;
  // "other" covers both a console outside this server and another page of it, as all pages share
  // the server's one connection to the door.
  const std::string keyboard = mine ? "you" : door.hello.attached || door.holds ? "other" : "none";
  // The end of a door outranks its shell, and the shell outranks the last Status, which may date
  // from before either began.
  const std::string activity =
      door.ended   ? (door.exitCode >= 0 ? "ended with exit code " + std::to_string(door.exitCode)
                                         : std::string("ended"))
      : door.shell ? "in the sysop's shell"
                   : ActivityText(door.status);
  return "{\"t\":\"door\",\"id\":" + std::to_string(door.id) +
         ",\"node\":" + std::to_string(door.hello.node) +
         ",\"caller\":" + JsonString(platform::Cp437ToUtf8(door.hello.caller)) +
         ",\"local\":" + (door.hello.local ? "true" : "false") +
         ",\"path\":" + JsonString(door.path) + ",\"ended\":" + (door.ended ? "true" : "false") +
         ",\"activity\":" + JsonString(activity) +
         ",\"minutes\":" + std::to_string(door.ended ? -1 : door.status.minutesLeft) +
         ",\"keyboard\":\"" + keyboard +
         "\",\"kbdWhy\":" + JsonString(mine ? "" : door.keyboardWhy) +
         ",\"rows\":" + std::to_string(rows) +
         ",\"cx\":" + std::to_string(door.model.CursorScreenX()) +
         ",\"cy\":" + std::to_string(door.model.CursorScreenY()) + ",\"cells\":\"" +
         ToBase64(cells) + "\"}";
}

void WebConsole::MarkAll(int id) {
  for (auto& weak : pages_)
    if (auto page = weak.lock(); page && page->open) page->Mark(id);
}

void WebConsole::PageSaid(const std::shared_ptr<Page>& page, const std::string& text) {
  const PageMessage m = ParsePageMessage(text);
  // A message that could not be parsed may have door 0, which no door has.
  auto it = doors_.find(m.door);
  if (m.verb == PageMessage::Verb::None || it == doors_.end() || it->second->ended) return;
  Door& door = *it->second;
  switch (m.verb) {
    case PageMessage::Verb::Take:
      // This only notes who asked. holds changes when the door's Keyboard frame arrives, and a
      // frame saying the keyboard is not held clears the holder again.
      door.holder = page;
      SendToDoor(door, cp::MessageType::TakeKeyboard, "");
      return;
    case PageMessage::Verb::Release:
      if (door.holder.lock() != page) return;
      door.holder.reset();
      SendToDoor(door, cp::MessageType::ReleaseKeyboard, "");
      return;
    case PageMessage::Verb::Keys: {
      // Only the page that holds the keyboard types.
      if (!door.holds || door.holder.lock() != page) return;
      // The shell gets the terminal's bytes as they came; the door itself gets decoded key
      // strokes.
      if (door.shell) {
        SendToDoor(door, cp::MessageType::ShellInput, m.bytes);
        return;
      }
      std::vector<platform::KeyStroke> keys;
      door.decoder.Feed(m.bytes, keys);
      if (door.decoder.Pending()) door.decoder.Timeout(keys);  // one message holds whole keys
      // A message can carry up to 4096 bytes and so more keys than this; those past the 128th are
      // dropped.
      if (keys.size() > 128) keys.resize(128);
      if (!keys.empty()) SendToDoor(door, cp::MessageType::Keys, cp::EncodeKeys(keys));
      return;
    }
    case PageMessage::Verb::None:
      return;
  }
}

void WebConsole::SendToDoor(Door& door, cp::MessageType type, std::string_view payload) {
  // A door that reads nothing loses keys rather than this server its memory.
  if (!door.socket || door.out.size() > 65536) return;
  // The limit was tested before this append, so the queue can pass 65536 by one frame, but a frame
  // is queued whole or not at all.
  cp::AppendFrame(door.out, type, payload);
  // With a write under way nothing is started: its handler calls WriteDoor, which finds this
  // frame. shared_from_this needs a door owned by a shared_ptr, as Connect makes it.
  if (!door.writing) WriteDoor(door.shared_from_this());
}

void WebConsole::WriteDoor(std::shared_ptr<Door> door) {
  door->writing = door->socket != nullptr && !door->out.empty();
  if (!door->writing) return;
  // The bytes must outlive the asynchronous write, and new frames may be queued meanwhile, so they
  // move into a string that the handler keeps alive together with the door.
  auto batch = std::make_shared<std::string>(std::move(door->out));
  // A string that was moved from has unspecified contents; clearing it makes sure the batch is not
  // queued again.
  door->out.clear();
  asio::async_write(*door->socket, asio::buffer(*batch),
                    [this, door, batch](boost::system::error_code ec, size_t) {
                      // A failed write is not repeated; the end of the door is handled by
                      // WatchDoor, which reads from the same socket.
                      if (ec) {
                        door->writing = false;
                        return;
                      }
                      // Sends what was queued during the write, or finds nothing and sets writing
                      // back to false.
                      WriteDoor(door);
                    });
}

void WebConsole::Connect(const std::string& path) {
  DoorSocket ds;
  std::string why;
  // A door that answers but speaks a protocol version below 2 counts as failed too. Its descriptor
  // is open then and has no other owner, hence the close.
  if (ConnectDoor(path, kHelloMs, ds, why) != Reach::Ok || ds.hello.version < 2) {
    if (ds.fd >= 0) close(ds.fd);
    failed_[path] = std::chrono::steady_clock::now();
    return;
  }
  auto door = std::make_shared<Door>();
  door->id = nextId_++;
  door->path = path;
  door->hello = ds.hello;
  // The reader moves along with the connection, because it may already hold bytes that came in
  // behind the Hello.
  door->reader = std::move(ds.reader);
  door->socket = std::make_unique<UnixSocket>(io_);
  // From here the Asio socket owns the descriptor and closes it.
  door->socket->assign(asio::local::stream_protocol(), ds.fd);
  doors_[door->id] = door;
  byPath_[path] = door->id;
  cp::Attach attach;
  // Attaches as a watcher; the keyboard is asked for separately, when a page says "take".
  attach.watch = true;
  SendToDoor(*door, cp::MessageType::Attach, cp::EncodeAttach(attach));
  asio::co_spawn(io_, WatchDoor(door), asio::detached);
}

awaitable<void> WebConsole::WatchDoor(std::shared_ptr<Door> door) {
  char buf[16384];
  try {
    for (;;) {
      cp::Frame frame;
      bool bad = false;
      // Frames already in the reader are handled before the first wait: those that arrived with
      // the Hello might be followed by nothing for a long time. One read can also bring several
      // frames, or part of one.
      for (;;) {
        const auto r = door->reader.Next(frame);
        if (r == cp::FrameReader::Result::NeedMore) break;
        if (r == cp::FrameReader::Result::Error || !HandleFrame(*door, frame)) {
          bad = true;
          break;
        }
      }
      if (bad) break;
      // The end of the connection is thrown here as an error, which leads to the same ending as a
      // bad frame.
      const size_t n = co_await door->socket->async_read_some(asio::buffer(buf), use_awaitable);
      door->reader.Feed(std::string_view(buf, n));
    }
  } catch (const std::exception&) {
  }
  // The door has ended (or spoke nonsense): grey for a while, then gone.
  door->ended = true;
  // Closes the connection; SendToDoor drops whatever is still meant for this door.
  door->socket.reset();
  MarkAll(door->id);
  asio::steady_timer timer(io_, kEndedShown);
  // During this wait the path stays in byPath_, so Scan does not connect to a door restarted there
  // until the ended one has gone.
  co_await timer.async_wait(use_awaitable);
  // Removed before the pages are marked, so that PageWriter misses it and sends "gone". The
  // coroutine's own pointer keeps the door alive for the lines that follow.
  doors_.erase(door->id);
  byPath_.erase(door->path);
  MarkAll(door->id);
}

// Takes one frame into the door's state and marks it for the pages. False makes WatchDoor drop the
// connection, as after a payload that cannot be decoded.
bool WebConsole::HandleFrame(Door& door, const cp::Frame& frame) {
  std::string why;
  switch (frame.type) {
    case cp::MessageType::Screen: {
      cp::ScreenUpdate update;
      if (!cp::DecodeScreen(frame.payload, update, why)) return false;
      // While the shell runs the model shows the shell's screen, which an update of the door's own
      // would overwrite.
      if (!door.shell) platform::ApplyScreenUpdate(update, door.model);
      break;
    }
    case cp::MessageType::Keyboard: {
      cp::KeyboardState state;
      if (!cp::DecodeKeyboard(frame.payload, state, why)) return false;
      door.holds = state.holds;
      // A reason given with the state counts as someone else being at the keyboard, so the pages
      // show "other" even though this server does not hold it.
      door.hello.attached = state.holds || !state.why.empty();
      door.keyboardWhy = state.why;
      if (!state.holds) door.holder.reset();
      break;
    }
    case cp::MessageType::Hello: {
      // The call as it is now (the node and the caller once the door knows them).
      cp::Hello hello;
      if (!cp::DecodeHello(frame.payload, hello, why)) return false;
      // Keyboard frames keep this field current, so a later Hello renews the other fields and
      // leaves this one alone.
      const bool attached = door.hello.attached;
      door.hello = hello;
      door.hello.attached = attached;
      break;
    }
    case cp::MessageType::Status:
      if (!cp::DecodeStatus(frame.payload, door.status, why)) return false;
      break;
    case cp::MessageType::Ended:
      // The cast keeps exit code 255 from turning into -1 where char is signed, which would read
      // as no code told. A payload of another length leaves the code unknown.
      if (frame.payload.size() == 1) door.exitCode = static_cast<uint8_t>(frame.payload[0]);
      break;
    case cp::MessageType::Refused:
      return false;
    case cp::MessageType::ShellBegin:
      ShellBegin(door);
      break;
    case cp::MessageType::ShellOutput:
      ShellOutput(door, frame.payload);
      break;
    case cp::MessageType::ShellEnd:
      door.shell = false;
      if (door.vterm != nullptr) vterm_free(door.vterm);
      // Set to null so that neither the destructor nor a later ShellBegin frees it again, and so
      // that late shell output is ignored.
      door.vterm = nullptr;
      break;
    // Frame types not handled here are passed over and do not end the connection.
    default:
      break;
  }
  MarkAll(door.id);
  return true;
}

void WebConsole::ShellBegin(Door& door) {
  door.shell = true;
  // A second ShellBegin without a ShellEnd between starts over with an empty screen.
  if (door.vterm != nullptr) vterm_free(door.vterm);
  door.vterm = vterm_new(door.model.Rows(), 80);
  vterm_set_utf8(door.vterm, 1);
  VTermScreen* screen = vterm_obtain_screen(door.vterm);
  // libvterm wants its screen reset before it is used. The screen belongs to the terminal and is
  // freed with it.
  vterm_screen_reset(screen, 1);
}

// The shell's bytes through the terminal emulator, its screen into the door's model as
// code page 437 cells (what the page draws).
void WebConsole::ShellOutput(Door& door, std::string_view bytes) {
  // Output that comes outside a shell has no terminal to go to and is dropped.
  if (door.vterm == nullptr) return;
  vterm_input_write(door.vterm, bytes.data(), bytes.size());
  VTermScreen* screen = vterm_obtain_screen(door.vterm);
  const int rows = door.model.Rows();
  // The whole screen is copied after each piece of output, as any of it may have scrolled or been
  // cleared.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      // An empty cell has no character and becomes a space; a character that code page 437 lacks
      // becomes '?'. Only the first code point of a cell is used, so combining marks are lost.
      int ch = cell.chars[0] == 0 ? ' ' : platform::UnicodeToCp437(cell.chars[0]);
      if (ch < 0) ch = '?';
      uint8_t attr = 0x07;
      if (VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx < 16)
        attr = static_cast<uint8_t>((attr & 0xF0) | cell.fg.indexed.idx);
      if (VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 8)
        attr = static_cast<uint8_t>((attr & 0x0F) | (cell.bg.indexed.idx << 4));
      // libvterm counts from 0 and the model from 1, for the cells as for the cursor below.
      door.model.MutableAt(c + 1, r + 1) = {static_cast<uint8_t>(ch), attr};
    }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(door.vterm), &cursor);
  door.model.GotoXY(cursor.col + 1, cursor.row + 1);
  door.model.Touch();
}

awaitable<void> WebConsole::Scan() {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& path : SocketPathsBelow(folder_)) {
      // Covers the doors being watched and those ended but still shown.
      if (byPath_.count(path) != 0) continue;
      auto f = failed_.find(path);
      if (f != failed_.end() && now - f->second < kRetryAfter) continue;
      Connect(path);
      // Connect returns nothing; the path being in byPath_ now is the sign that it succeeded, and
      // the new door is then sent to the open pages.
      if (byPath_.count(path) != 0) MarkAll(byPath_[path]);
    }
    // Set after the pass, so the second counts from its end and passes cannot overlap.
    scan_.expires_after(kScanEvery);
    co_await scan_.async_wait(use_awaitable);
  }
}

bool SplitListen(const std::string& listen, std::string& host, unsigned short& port) {
  // The last colon is the one before the port, as an IPv6 address has colons of its own:
  // "[::1]:8080" gives "::1" and 8080. An empty host is refused.
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  try {
    // stoi throws when there are no digits or the number does not fit an int; both end as false.
    const int p = std::stoi(listen.substr(colon + 1));
    if (p < 0 || p > 65535) return false;  // 0: any free port (the URL names it)
    port = static_cast<unsigned short>(p);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// 16 random bytes as 32 hex digits, or "" when they cannot all be read, in which case RunWeb does
// not start.
std::string NewToken() {
  unsigned char raw[16] = {};
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && read(fd, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw);
  if (fd >= 0) close(fd);
  if (!ok) return "";
  std::string hex;
  for (unsigned char b : raw) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

}  // namespace

int RunWeb(const std::string& folder, const std::string& listen) {
  std::string host;
  unsigned short port = 0;
  if (!SplitListen(listen, host, port)) {
    std::fprintf(stderr, "zephyr-console: --listen %s: expected HOST:PORT\n", listen.c_str());
    return kExitUsage;
  }
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    std::fprintf(stderr, "zephyr-console: --listen %s: %s is not an IP address\n", listen.c_str(),
                 host.c_str());
    return kExitUsage;
  }
  std::vector<ListedSocket> probe;
  std::string why;
  // Only whether the folder can be read matters here: the doors found are discarded, and Scan
  // looks for them afresh.
  if (!FindConsoleSockets(folder, probe, why)) {
    std::fprintf(stderr, "zephyr-console: %s: %s\n", folder.c_str(), why.c_str());
    return kExitUnreachable;
  }
  const std::string token = NewToken();
  if (token.empty()) {
    std::fprintf(stderr, "zephyr-console: no random token (/dev/urandom cannot be read)\n");
    return kExitUnreachable;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  // Must be set before the bind to have effect; it lets a restarted server take its port while old
  // connections still linger. Each step runs only if the one before succeeded, so ec holds the
  // first failure.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "zephyr-console: cannot listen on %s: %s\n", listen.c_str(),
                 ec.message().c_str());
    return kExitUnreachable;
  }
  // Asked of the socket because port 0 lets the system choose one.
  const unsigned short bound = acceptor.local_endpoint().port();
  // Allowed compares the Host and Origin headers with this text, so it has to read as in the URL,
  // with brackets around an IPv6 address.
  const std::string hostPort =
      (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(bound);
  if (!address.is_loopback())
    std::fprintf(stderr,
                 "zephyr-console: warning: %s is not a loopback address: anyone who can reach "
                 "it and has the token sees and types into the doors, unencrypted (put a "
                 "reverse proxy with TLS or an ssh tunnel in front)\n",
                 host.c_str());
  std::printf("zephyr-console: the doors below %s on http://%s/?token=%s\n", folder.c_str(),
              hostPort.c_str(), token.c_str());
  // Standard output to a pipe or file is held back in a buffer, and io.run() goes on until a
  // signal comes, so the URL would not be seen before then.
  std::fflush(stdout);
  // Writing to a connection the other side has closed would otherwise end the process; ignored, it
  // comes back as an ordinary error.
  signal(SIGPIPE, SIG_IGN);
  WebConsole web(io, folder, hostPort, token);
  asio::signal_set stop(io, SIGINT, SIGTERM, SIGHUP);
  // Stopping the loop makes io.run() return without waiting for the coroutines, so these signals
  // lead to the normal exit code.
  stop.async_wait([&io](boost::system::error_code, int) { io.stop(); });
  asio::co_spawn(io, web.Scan(), asio::detached);
  asio::co_spawn(io, web.Serve(acceptor), asio::detached);
  io.run();
  return kExitDetached;
}

}  // namespace console_tool
