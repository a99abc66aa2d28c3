// The HTTP server of `korvane serve`: the page's files and its JSON requests, behind the access
// guard, with the same safety headers on every answer. Connections are served without a thread
// each, so slow or silent clients hold no worker: each request's head must arrive within a
// deadline and a size, a body over the limit is refused before it is read, and the server holds
// a bounded number of connections, one address a bounded share of them. What a connection without
// a session can make the server hold is bounded by those numbers: its head, and for the exchange
// of the address's token a body of a few hundred bytes read within a second or two. When room is
// needed, connections that carry no session go first (those that have sent nothing before the
// others); one that carries a session is never closed to make room.
#ifndef KORVANE_TOOLS_SERVE_WEB_SERVER_H
#define KORVANE_TOOLS_SERVE_WEB_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/serve/settings_api.h"

namespace korvane::tool::serve {

// Bodies larger than this are refused with 413.
inline constexpr size_t kMaximumBody = 8 * 1024 * 1024;
// A request's line and headers larger than this in all are refused with 431.
inline constexpr size_t kMaximumHead = 16 * 1024;

// On every answer: the page's own files only, never inside a frame, no <base>, forms to itself.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

struct ServerLimits {
  // From the start of waiting for a request (a new connection, or the next request on one kept
  // open) to the end of its head; the connection is closed when it passes.
  std::chrono::milliseconds headDeadline{10000};
  // For a request's body, and for writing an answer.
  std::chrono::milliseconds transferDeadline{60000};
  // For the body of the exchange of the address's token (a few hundred bytes at most).
  std::chrono::milliseconds sessionDeadline{2000};
  // Connections open at once from one address, and from all. One more closes a connection that
  // carries no session: one that has sent nothing if there is one, else the oldest; when every
  // one carries a session, the new one is closed.
  size_t connectionsPerClient = 64;
  size_t connections = 256;
};

// The longest body of the exchange of the address's token: {"token": 64 digits}, with room.
inline constexpr size_t kMaximumSessionRequest = 512;

class WebServer {
 public:
  explicit WebServer(SettingsApi& api, ServerLimits limits = {});
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // Binds `address` (an IP address or a name) and `port` (0: a free one) and makes the token.
  // False with `error` set.
  bool Bind(const std::string& address, int port, std::string& error);
  // After Bind: the address to open, token included. Each address opens one browser: once its
  // token is exchanged, the listener is told the next one (from a thread of the server).
  std::string Address() const;
  void OnNextAddress(std::function<void(const std::string& address)> listener);
  int Port() const;

  // Serves until Stop(); false when serving failed.
  bool Listen();
  // From any thread. No request is read after it: connections waiting for one are closed at
  // once, and a request whose body has not arrived in full is refused (503) and changes nothing;
  // a request already received is answered (its writes finish), and Listen() returns once those
  // answers are sent.
  void Stop();
  // From any thread, after Stop(): the answers are not waited for; connections are closed at
  // once. A request that is running on a printer still finishes (and is saved) first.
  void StopAtOnce();
  // Requests received and not yet answered in full (from any thread).
  size_t Unanswered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_WEB_SERVER_H
