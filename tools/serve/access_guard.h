// Which requests the server answers: only those it can tie to its own page. The printed address
// carries a random token in its fragment, which no browser sends over the network; the page sends
// it once to /api/session and gets a session secret for it, which it keeps for its own origin
// (port included) and sends as `Authorization: Bearer` with each request. There is no cookie: a
// browser would send one to every server on this host, whatever its port. Every request must name
// this server in Host; the page's files need nothing more, the API the session, and a change must
// also be a POST from the page's own origin.
#ifndef KORVANE_TOOLS_SERVE_ACCESS_GUARD_H
#define KORVANE_TOOLS_SERVE_ACCESS_GUARD_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::tool::serve {

// The parts of a request that the guard looks at; a header that is missing is empty.
struct RequestView {
  std::string_view method;
  std::string_view path;
  std::string_view host;
  std::string_view origin;
  std::string_view authorization;
};

struct GuardDecision {
  enum class Kind { kPass, kRefuse };
  Kind kind = Kind::kRefuse;
  int status = 403;
  std::string reason;    // kRefuse: what was wrong, for the refusal's body
  bool session = false;  // kPass: the request carries a valid session
};

// The answer to an exchange of the address's token.
struct SessionGrant {
  bool granted = false;
  std::string session;      // granted: the secret for the Authorization header
  std::string nextAddress;  // granted: the address that the next browser opens
  std::string reason;       // refused: why
};

class AccessGuard {
 public:
  // `host` is the listening address as it appears in a URL (an IPv6 address in brackets).
  // False with `error` set when no token can be made.
  bool Start(const std::string& host, int port, std::string& error);

  // The address to open now: the page, with the token that has not been exchanged yet.
  std::string Address() const;

  GuardDecision Check(const RequestView& request) const;

  // Exchanges the address's token for a session secret. The token is spent by it: a second
  // exchange of it is refused, and a new token makes the next address.
  SessionGrant Exchange(std::string_view token);

  bool IsChangingRequest(std::string_view method) const;

  // Sessions kept at once; a new one beyond these ends the oldest.
  static constexpr size_t kSessions = 16;
  static constexpr std::string_view kSessionPath = "/api/session";

 private:
  bool ValidSession(std::string_view authorization) const;

  std::string m_host;          // "127.0.0.1:PORT"
  std::string m_localhost;     // "localhost:PORT"
  mutable std::mutex m_mutex;  // guards the token and the sessions
  std::string m_token;
  std::deque<std::string> m_sessions;
};

// Random bytes from the system's source as lowercase hexadecimal; empty when there are none.
std::string RandomHex(size_t bytes);

// Equal, in a time that depends on the lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_ACCESS_GUARD_H
