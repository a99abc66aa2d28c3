// Which requests the server answers: only those it can tie to its own page. The printed address
// carries a random token, which the first request exchanges for a cookie; every request must
// carry one of the two, name this server in Host, and, when it changes something, be a POST from
// the page's own origin with a token that the server put into that page.
#ifndef KORVANE_TOOLS_SERVE_ACCESS_GUARD_H
#define KORVANE_TOOLS_SERVE_ACCESS_GUARD_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::tool::serve {

// The parts of a request that the guard looks at; a header that is missing is empty.
struct RequestView {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> token;  // the "token" query parameter
  std::string_view host;
  std::string_view origin;
  std::string_view cookie;
  std::string_view csrf;  // the X-Korvane-CSRF header
};

struct GuardDecision {
  enum class Kind { kPass, kRefuse, kLogIn };
  Kind kind = Kind::kRefuse;
  int status = 403;
  std::string reason;     // kRefuse: what was wrong, for the refusal's body
  std::string setCookie;  // kLogIn: the Set-Cookie value that replaces the token
};

class AccessGuard {
 public:
  // `host` is the listening address as it appears in a URL (an IPv6 address in brackets).
  // False with `error` set when no token can be made.
  bool Start(const std::string& host, int port, std::string& error);

  // The address to open: the page, with the token.
  std::string Address() const;

  GuardDecision Check(const RequestView& request) const;

  // A new token for one page load, which that page sends with each change; the last
  // kPageTokens stay valid.
  std::string IssuePageToken();
  bool IsChangingRequest(std::string_view method) const;

  static constexpr size_t kPageTokens = 64;

 private:
  bool ValidCookie(std::string_view cookie) const;
  bool ValidPageToken(std::string_view token) const;

  std::string m_host;       // "127.0.0.1:PORT"
  std::string m_localhost;  // "localhost:PORT"
  std::string m_token;
  std::string m_cookieName;
  mutable std::mutex m_mutex;  // guards m_pageTokens
  std::deque<std::string> m_pageTokens;
};

// Random bytes from the system's source as lowercase hexadecimal; empty when there are none.
std::string RandomHex(size_t bytes);

// Equal, in a time that depends on the lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_ACCESS_GUARD_H
