#include "tools/serve/access_guard.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tools/serve/serve_platform.h"

namespace korvane::tool::serve {
namespace {

// 256 bits for the server's token, 128 for a page's.
constexpr size_t kTokenBytes = 32;
constexpr size_t kPageTokenBytes = 16;

std::string Lower(std::string_view text) {
  std::string lower(text);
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
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool AccessGuard::Start(const std::string& host, int port, std::string& error) {
  m_token = RandomHex(kTokenBytes);
  if (m_token.empty()) {
    error = "the system's random source gave no token";
    return false;
  }
  m_host = Lower(host) + ":" + std::to_string(port);
  m_localhost = "localhost:" + std::to_string(port);
  // Browsers keep cookies per host, not per port: each server's cookie has a name of its own.
  m_cookieName = "korvane-" + std::to_string(port);
  return true;
}

std::string AccessGuard::Address() const {
  return "http://" + m_host + "/?token=" + m_token;
}

bool AccessGuard::IsChangingRequest(std::string_view method) const {
  return method != "GET" && method != "HEAD";
}

bool AccessGuard::ValidCookie(std::string_view cookie) const {
  bool valid = false;
  // Every cookie of the header is compared, so the time does not tell where a match was.
  while (!cookie.empty()) {
    const size_t end = std::min(cookie.find(';'), cookie.size());
    const std::string_view pair = Trim(cookie.substr(0, end));
    cookie.remove_prefix(std::min(end + 1, cookie.size()));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == m_cookieName &&
        ConstantTimeEqual(pair.substr(equals + 1), m_token)) {
      valid = true;
    }
  }
  return valid;
}

bool AccessGuard::ValidPageToken(std::string_view token) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool valid = false;
  for (const std::string& issued : m_pageTokens) {
    valid = ConstantTimeEqual(token, issued) || valid;
  }
  return valid;
}

std::string AccessGuard::IssuePageToken() {
  std::string token = RandomHex(kPageTokenBytes);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!token.empty()) {
    m_pageTokens.push_back(token);
    if (m_pageTokens.size() > kPageTokens) {
      m_pageTokens.pop_front();
    }
  }
  return token;
}

GuardDecision AccessGuard::Check(const RequestView& request) const {
  // A page of another site that a name resolving to this machine serves is refused here (DNS
  // rebinding): its requests name that site in Host.
  const std::string host = Lower(request.host);
  if (host != m_host && host != m_localhost) {
    return Refuse(403, "the Host header does not name this server");
  }
  if (request.token) {
    if (request.method != "GET" || request.path != "/" ||
        !ConstantTimeEqual(*request.token, m_token)) {
      return Refuse(403,
                    "the token is not this server's: open the address that korvane serve "
                    "printed");
    }
    GuardDecision decision;
    decision.kind = GuardDecision::Kind::kLogIn;
    decision.setCookie = m_cookieName + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
    return decision;
  }
  if (!ValidCookie(request.cookie)) {
    return Refuse(403, "no valid session: open the address that korvane serve printed");
  }
  if (IsChangingRequest(request.method)) {
    if (request.method != "POST") {
      return Refuse(405, "only GET and POST requests are served");
    }
    if (request.origin.empty() || Lower(request.origin) != "http://" + host) {
      return Refuse(403, "the request does not come from this server's page (Origin)");
    }
    if (request.csrf.empty() || !ValidPageToken(request.csrf)) {
      return Refuse(403, "the page's token is missing or out of date: reload the page");
    }
  }
  GuardDecision decision;
  decision.kind = GuardDecision::Kind::kPass;
  decision.status = 200;
  return decision;
}

}  // namespace korvane::tool::serve
