/*
 * Decides whether a request may be answered, and issues the secrets that the decision rests on.
 * Start makes the first token and the two host names that Check accepts; Exchange trades the
 * current token for a session and puts a new token in its place. For API paths Check tests Host,
 * method, Origin and session in that order and stops at the first failure. One mutex guards the
 * token and the sessions, but Check reads the host names without it, so Start has to finish before
 * requests are checked.
 */
#include "tools/serve/access_guard.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tools/serve/serve_platform.h"

namespace korvane::tool::serve {
namespace {

// 256 bits for the address's token and for each session.
constexpr size_t kTokenBytes = 32;

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because tolower is undefined for the negative values that a
  // plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

GuardDecision Refuse(int status, std::string reason) {
  GuardDecision decision;
  decision.kind = GuardDecision::Kind::kRefuse;
  decision.status = status;
  decision.reason = std::move(reason);
  return decision;
}

}  // namespace

// Writes two digits for each byte, high half first, so 0xA7 becomes "a7" and 32 bytes give 64
// characters. Callers have to test for an empty result before using it as a secret.
std::string RandomHex(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  if (!SystemRandom(random.data(), random.size())) {
    return {};
  }
  std::string text;
  for (uint8_t byte : random) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 0xF];
  }
  return text;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Gathers the differing bits of all positions instead of returning at the first mismatch;
  // volatile keeps the compiler from cutting the loop short.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool AccessGuard::Start(const std::string& host, int port, std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_token = RandomHex(kTokenBytes);
  if (m_token.empty()) {
    error = "the system's random source gave no token";
    return false;
  }
  m_host = Lower(host) + ":" + std::to_string(port);
  m_localhost = "localhost:" + std::to_string(port);
  return true;
}

std::string AccessGuard::Address() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return "http://" + m_host + "/#token=" + m_token;
}

bool AccessGuard::IsChangingRequest(std::string_view method) const {
  return method != "GET" && method != "HEAD";
}

// Locks m_mutex itself, which is not recursive, so a caller must not hold it.
bool AccessGuard::ValidSession(std::string_view authorization) const {
  constexpr std::string_view kScheme = "Bearer ";
  // The <= also refuses a bare "Bearer " with nothing after it.
  if (authorization.size() <= kScheme.size() ||
      Lower(authorization.substr(0, kScheme.size())) != Lower(kScheme)) {
    return false;
  }
  const std::string_view secret = Trim(authorization.substr(kScheme.size()));
  std::lock_guard<std::mutex> lock(m_mutex);
  bool valid = false;
  // Every session is compared, so the time does not tell which one matched.
  for (const std::string& session : m_sessions) {
    // The call stands left of ||, since on the right it would be skipped after a match.
    valid = ConstantTimeEqual(secret, session) || valid;
  }
  return valid;
}

SessionGrant AccessGuard::Exchange(std::string_view token) {
  SessionGrant grant;
  std::string session = RandomHex(kTokenBytes);
  std::string next = RandomHex(kTokenBytes);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!ConstantTimeEqual(token, m_token)) {
    grant.reason =
        "this address has been opened already, or is not this server's: open the newest address "
        "that korvane serve printed";
    return grant;
  }
  // Nothing has changed yet, so the token stays unspent and the exchange can be tried again.
  if (session.empty() || next.empty()) {
    grant.reason = "the system's random source gave no session";
    return grant;
  }
  m_token = std::move(next);
  m_sessions.push_back(session);
  if (m_sessions.size() > kSessions) {
    m_sessions.pop_front();
  }
  grant.granted = true;
  grant.session = std::move(session);
  grant.nextAddress = "http://" + m_host + "/#token=" + m_token;
  return grant;
}

GuardDecision AccessGuard::Check(const RequestView& request) const {
  // A page of another site that a name resolving to this machine serves is refused here (DNS
  // rebinding): its requests name that site in Host.
  const std::string host = Lower(request.host);
  if (host != m_host && host != m_localhost) {
    return Refuse(403, "the Host header does not name this server");
  }
  GuardDecision pass;
  pass.kind = GuardDecision::Kind::kPass;
  pass.status = 200;
  // The page's own files hold no secret; the routes answer them or refuse their method. A
  // session sent with them still counts for the connection.
  if (request.path.substr(0, 5) != "/api/") {
    // A bad session is not refused here; it only leaves pass.session false.
    pass.session = !request.authorization.empty() && ValidSession(request.authorization);
    return pass;
  }
  if (IsChangingRequest(request.method)) {
    if (request.method != "POST") {
      return Refuse(405, "only GET and POST requests are served");
    }
    if (request.origin.empty() || Lower(request.origin) != "http://" + host) {
      return Refuse(403, "the request does not come from this server's page (Origin)");
    }
  }
  // The exchange itself carries the address's token in its body instead.
  if (request.path == kSessionPath) {
    return pass;
  }
  if (!ValidSession(request.authorization)) {
    return Refuse(403,
                  "no valid session: open the newest address that korvane serve printed in its "
                  "terminal");
  }
  pass.session = true;
  return pass;
}

}  // namespace korvane::tool::serve
