// The HTTP server of `korvane serve`: the page's files and its JSON requests, behind the access
// guard, with the same safety headers on every answer.
#ifndef KORVANE_TOOLS_SERVE_WEB_SERVER_H
#define KORVANE_TOOLS_SERVE_WEB_SERVER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/serve/settings_api.h"

namespace korvane::tool::serve {

// Bodies larger than this are refused with 413.
inline constexpr size_t kMaximumBody = 8 * 1024 * 1024;

// On every answer: the page's own files only, never inside a frame, no <base>, forms to itself.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

class WebServer {
 public:
  explicit WebServer(SettingsApi& api);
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
  // From any thread; Listen() returns once the requests in progress are answered.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_WEB_SERVER_H
