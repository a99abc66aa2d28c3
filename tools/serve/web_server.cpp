#include "tools/serve/web_server.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "tools/client/text.h"
#include "tools/serve/access_guard.h"
#include "tools/serve/json_limits.h"
#include "tools/serve/serve_platform.h"
#include "tools/serve/web_assets.h"

namespace korvane::tool::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Threads that run the requests on printers (which take turns on the library); the token's
// exchange has one of its own, and reading and writing connections one more.
constexpr int kWorkers = 4;
// After a refusal that leaves the request's rest unread, the server stops sending and reads and
// drops at most this much for at most this long before it closes: a close with unread data
// would reset the connection, and the client could lose the refusal.
constexpr size_t kLingerBytes = 16 * 1024 * 1024;
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kDropChunk = 16 * 1024;

struct Answer {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::string attachment;  // a file name: the body is a download
};

Answer Json(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

Answer Error(int status, const std::string& message) {
  nlohmann::json document;
  document["error"] = message;
  return Json(status, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer FromApi(const ApiResponse& response) {
  Answer answer = Json(response.status, response.body);
  answer.attachment = response.attachment;
  return answer;
}

// The message of a refusal by the server itself, before any handler.
std::string RefusalMessage(int status) {
  switch (status) {
    case 400:
      return "the request is not well-formed HTTP";
    case 404:
      return "no such page";
    case 411:
      return "the request's body must state its length (Content-Length) or come in chunks";
    case 413:
      return "the request's body is larger than " + std::to_string(kMaximumBody / (1024 * 1024)) +
             " MiB";
    case 415:
      return "the request's body must be JSON";
    case 431:
      return "the request's line and headers are larger than " +
             std::to_string(kMaximumHead / 1024) + " KiB";
    default:
      return "the request was refused";
  }
}

// %XX escapes decoded (and "+" as a blank in a query); a "%" without two digits stays as it is.
std::string Decode(std::string_view text, bool plusIsBlank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (text[i] == '+' && plusIsBlank) {
      decoded += ' ';
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A request's target: its path and its query's parameters.
struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;

  // The first value of a parameter; empty when there is none.
  std::string Param(std::string_view name) const {
    for (const auto& [key, value] : query) {
      if (key == name) {
        return value;
      }
    }
    return {};
  }
};

Target ParseTarget(std::string_view target) {
  Target parsed;
  const size_t mark = target.find('?');
  parsed.path = Decode(target.substr(0, mark), false);
  std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (pair.empty()) {
      continue;
    }
    const size_t equals = pair.find('=');
    parsed.query.emplace_back(
        Decode(pair.substr(0, equals), true),
        equals == std::string_view::npos ? "" : Decode(pair.substr(equals + 1), true));
  }
  return parsed;
}

const WebAsset* FindAsset(std::string_view path) {
  for (const WebAsset& asset : WebAssets()) {
    if (asset.path == path) {
      return &asset;
    }
  }
  return nullptr;
}

// The requests on printers and the exchange of the token, and the one method each answers.
struct ApiRoute {
  std::string_view path;
  std::string_view method;
};
constexpr ApiRoute kApiRoutes[] = {
    {"/api/printers", "GET"}, {"/api/types", "GET"},   {"/api/settings", "GET"},
    {"/api/export", "GET"},   {"/api/history", "GET"}, {"/api/check", "POST"},
    {"/api/plan", "POST"},    {"/api/apply", "POST"},  {AccessGuard::kSessionPath, "POST"},
};

// An error of the HTTP parser (a malformed request) other than the end of the connection.
bool IsMalformed(ErrorCode error) {
  const ErrorCode end = http::make_error_code(http::error::end_of_stream);
  return error && error.category() == end.category() && error != end;
}

bool IsEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && beast::iequals(a, b);
}

}  // namespace

struct WebServer::Impl {
  class Connection;
  using Connections = std::list<std::weak_ptr<Connection>>;

  Impl(SettingsApi& settings, ServerLimits serverLimits)
      : api(settings),
        limits(serverLimits),
        acceptor(io),
        acceptRetry(io),
        workers(kWorkers),
        exchanges(1) {}

  // The io_context first, so that it goes last: what is still queued on it holds connections.
  asio::io_context io;
  SettingsApi& api;
  ServerLimits limits;
  AccessGuard guard;
  std::mutex listenerMutex;  // guards addressListener
  std::function<void(const std::string&)> addressListener;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;
  asio::thread_pool workers;
  // The exchanges of the token, which need no session, on a thread of their own: a request that
  // carries a session never waits behind them.
  asio::thread_pool exchanges;
  int port = 0;
  std::atomic<size_t> unanswered{0};  // requests received and not yet answered in full
  // On the io_context's thread only:
  bool stopping = false;
  bool failed = false;
  Connections connections;                  // every open one, the oldest first
  std::map<std::string, size_t> perClient;  // open connections by address

  void Accept();
  void Admit(tcp::socket socket);
  // The connection to close to make room, among those of `client` (or of all when null): none
  // that carries a session; one that has sent nothing, else the oldest.
  std::shared_ptr<Connection> Spare(const std::string* client) const;
  void StopNow();
  void CloseAll();

  // Checks a request's head: an answer to send at once, or none when the request is one of the
  // API's (its body, if any, is read next). `session` tells whether it carries a valid session.
  std::optional<Answer> Screen(const http::request_header<>& head, const Target& target,
                               bool& session) const;
  // Runs an API request, on a worker.
  Answer Handle(const Target& target, const std::string& body);
  Answer ExchangeToken(const std::string& body);
};

// One client's connection, on the io_context's thread: it reads a request's head under the
// deadline and the size, screens it, reads its body under the limit, has a worker run it and
// writes the answer, then waits for the next request.
class WebServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket, std::string client)
      : m_server(server), m_stream(std::move(socket)), m_client(std::move(client)) {}

  const std::string& Client() const { return m_client; }
  void Place(Connections::iterator place) { m_place = place; }
  // Between requests: no request has begun to be answered.
  bool Waiting() const { return m_state == State::kHead; }
  bool ReadingBody() const { return m_state == State::kBody; }
  // A request on it has carried a valid session.
  bool Authenticated() const { return m_authenticated; }
  // Waiting for a request of which no byte has arrived.
  bool SentNothing() {
    ErrorCode error;
    return m_state == State::kHead && m_buffer.size() == 0 &&
           m_stream.socket().available(error) == 0 && !error;
  }

  void ReadHead() {
    m_restUnread = false;
    m_exchange = false;
    m_parser.emplace();
    m_parser->header_limit(kMaximumHead);
    m_parser->body_limit(kMaximumBody);
    // What the last request needed is given back; a head needs no more than this.
    if (m_buffer.size() == 0 && m_buffer.capacity() > kKeptBuffer) {
      m_buffer.shrink_to_fit();
    }
    SetState(State::kHead);
    m_stream.expires_after(m_server.limits.headDeadline);
    http::async_read_header(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](ErrorCode error, size_t) { self->OnHead(error); });
  }

  void Close() {
    if (m_state == State::kClosed) {
      return;
    }
    SetState(State::kClosed);
    ErrorCode ignored;
    // Pending reads and writes end first: Wine leaves a write that waits on a client that reads
    // nothing pending after the close.
    m_stream.socket().cancel(ignored);
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
    m_server.connections.erase(m_place);
    const auto count = m_server.perClient.find(m_client);
    if (count != m_server.perClient.end() && --count->second == 0) {
      m_server.perClient.erase(count);
    }
  }

  // After Stop(): a body that is still arriving is not waited for; the request is refused.
  void StopReading() {
    if (m_state == State::kBody) {
      m_stream.cancel();  // the read ends at once, and its handler refuses
    }
  }

 private:
  enum class State { kHead, kBody, kRunning, kWriting, kLingering, kClosed };
  // What a head needs (two heads of the largest size); more is given back after a request.
  static constexpr size_t kKeptBuffer = 2 * kMaximumHead;

  void SetState(State state) {
    const bool before = m_state == State::kRunning || m_state == State::kWriting;
    const bool after = state == State::kRunning || state == State::kWriting;
    if (after && !before) {
      ++m_server.unanswered;
    } else if (before && !after) {
      --m_server.unanswered;
    }
    m_state = state;
  }

  bool Closed() const { return m_state == State::kClosed; }

  void OnHead(ErrorCode error) {
    if (Closed()) {
      return;
    }
    SetState(State::kBody);
    if (error == http::error::header_limit) {
      Refuse(431);
      return;
    }
    if (error == http::error::body_limit) {
      Refuse(413);
      return;
    }
    if (IsMalformed(error)) {
      Refuse(400);  // a bad line, header or length
      return;
    }
    if (error || m_server.stopping) {
      Close();  // gone, reset, past the deadline, or the server stops
      return;
    }
    const http::request<http::string_body>& head = m_parser->get();
    m_keepAlive = head.keep_alive();
    m_head = head.method() == http::verb::head;
    if (head.count(http::field::host) > 1) {
      Refuse(400, "the request names its Host more than once");
      return;
    }
    if (head.count(http::field::content_length) > 0 &&
        head.count(http::field::transfer_encoding) > 0) {
      Refuse(400, "the request gives both a Content-Length and a Transfer-Encoding");
      return;
    }
    m_target = ParseTarget(head.target());
    bool session = false;
    std::optional<Answer> answer = m_server.Screen(head, m_target, session);
    m_authenticated = m_authenticated || session;
    if (answer) {
      Write(std::move(*answer), HasBody());
      return;
    }
    if (head.method() != http::verb::post) {
      // A body that a read does not take is not read: the connection ends after the answer.
      m_restUnread = HasBody();
      Run(std::string());
      return;
    }
    if (beast::iequals(head[http::field::content_type].substr(0, 19), "multipart/form-data")) {
      Refuse(415);
      return;
    }
    if (!m_parser->content_length() && !m_parser->chunked()) {
      Refuse(411);
      return;
    }
    // The exchange of the token needs no session: its body is held to a few hundred bytes and
    // a short deadline, so that no number of such requests holds memory or connections long.
    m_exchange = m_target.path == AccessGuard::kSessionPath;
    const size_t limit = m_exchange ? kMaximumSessionRequest : kMaximumBody;
    if (m_parser->content_length() && *m_parser->content_length() > limit) {
      RefuseTooLarge();
      return;
    }
    m_parser->body_limit(limit);
    if (IsEqualNoCase(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      m_stream.expires_after(m_server.limits.transferDeadline);
      asio::async_write(m_stream, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](ErrorCode error, size_t) {
                          if (self->Closed()) {
                            return;
                          }
                          if (error) {
                            self->Close();
                          } else {
                            self->ReadBody();
                          }
                        });
      return;
    }
    ReadBody();
  }

  bool HasBody() const {
    return m_parser && !m_parser->is_done() &&
           (m_parser->chunked() || m_parser->content_length().value_or(0) > 0);
  }

  void RefuseTooLarge() {
    if (m_exchange) {
      Refuse(413, "the exchange's body is larger than " + std::to_string(kMaximumSessionRequest) +
                      " bytes: it is {\"token\": the address's token}");
    } else {
      Refuse(413);
    }
  }

  void ReadBody() {
    if (m_server.stopping) {
      RefuseStopping();
      return;
    }
    m_stream.expires_after(m_exchange ? m_server.limits.sessionDeadline
                                      : m_server.limits.transferDeadline);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](ErrorCode error, size_t) {
                       if (self->Closed()) {
                         return;
                       }
                       if (self->m_server.stopping) {
                         self->RefuseStopping();  // cut short by Stop(), or complete after it
                       } else if (error == http::error::body_limit) {
                         self->RefuseTooLarge();
                       } else if (IsMalformed(error)) {
                         self->Refuse(400);
                       } else if (error) {
                         self->Close();
                       } else {
                         self->Run(std::move(self->m_parser->get().body()));
                       }
                     });
  }

  void RefuseStopping() {
    Refuse(503,
           "the server is stopping: the request had not arrived in full, and nothing was changed");
  }

  // The request on a worker, its answer back on this connection's thread. The work guard keeps
  // the io_context running meanwhile.
  void Run(std::string body) {
    SetState(State::kRunning);
    asio::thread_pool& pool = m_exchange ? m_server.exchanges : m_server.workers;
    asio::post(pool, [self = shared_from_this(), body = std::move(body),
                      work = asio::make_work_guard(m_server.io)]() mutable {
      Answer answer = self->m_server.Handle(self->m_target, body);
      if (body.size() > kKeptBuffer) {
        std::string().swap(body);
        GiveBackFreeMemory();
      }
      asio::post(self->m_server.io, [self, answer = std::move(answer)]() mutable {
        self->Write(std::move(answer), self->m_restUnread);
      });
    });
  }

  void Refuse(int status, const std::string& message = {}) {
    Write(Error(status, message.empty() ? RefusalMessage(status) : message), true);
  }

  // Writes the answer; with `restUnread`, what the client still sends is not a request.
  void Write(Answer answer, bool restUnread) {
    if (Closed()) {
      return;
    }
    SetState(State::kWriting);
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(11);
    response->result(static_cast<unsigned>(answer.status));
    response->set(http::field::content_type, answer.contentType);
    // No CORS header is ever sent: other origins can neither read answers nor send changes.
    // Nor is the page shown in a frame of another (clickjacking), nor its address sent on.
    response->set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    response->set("X-Frame-Options", "DENY");
    response->set("Referrer-Policy", "no-referrer");
    response->set("X-Content-Type-Options", "nosniff");
    response->set(http::field::cache_control, "no-store");
    if (!answer.attachment.empty()) {
      response->set(http::field::content_disposition,
                    "attachment; filename=\"" + answer.attachment + "\"");
    }
    const size_t length = answer.body.size();
    if (!m_head) {
      response->body() = std::move(answer.body);
    }
    const bool keepAlive = m_keepAlive && !restUnread && !m_server.stopping;
    response->keep_alive(keepAlive);
    response->content_length(length);
    m_stream.expires_after(m_server.limits.transferDeadline);
    http::async_write(
        m_stream, *response,
        [self = shared_from_this(), response, keepAlive, restUnread](ErrorCode error, size_t) {
          if (self->Closed()) {
            return;
          }
          if (error) {
            self->Close();
          } else if (keepAlive && !self->m_server.stopping) {
            self->ReadHead();
          } else if (restUnread) {
            self->Linger();
          } else {
            self->Close();
          }
        });
  }

  void Linger() {
    SetState(State::kLingering);
    ErrorCode ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(kLingerTime);
    m_dropped = 0;
    Drop();
  }

  void Drop() {
    m_buffer.clear();
    m_stream.async_read_some(m_buffer.prepare(kDropChunk),
                             [self = shared_from_this()](ErrorCode error, size_t got) {
                               self->m_dropped += got;
                               if (error || self->m_dropped > kLingerBytes) {
                                 self->Close();
                               } else {
                                 self->Drop();
                               }
                             });
  }

  Impl& m_server;
  beast::tcp_stream m_stream;
  std::string m_client;
  Connections::iterator m_place;  // in the server's list
  // Holds a head and what arrives with it; a body goes to the parser's own string.
  beast::flat_buffer m_buffer{2 * kMaximumHead};
  std::optional<http::request_parser<http::string_body>> m_parser;
  Target m_target;
  State m_state = State::kHead;
  bool m_authenticated = false;
  bool m_exchange = false;  // the request is the exchange of the address's token
  bool m_keepAlive = false;
  bool m_restUnread = false;  // the request's body was left unread
  bool m_head = false;        // a HEAD request: the answer's head only
  size_t m_dropped = 0;
};

void WebServer::Impl::Accept() {
  acceptor.async_accept(io, [this](ErrorCode error, tcp::socket socket) {
    if (stopping) {
      return;
    }
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error == asio::error::no_memory || error == asio::error::connection_aborted) {
      // Out of descriptors or memory for a moment: try again shortly.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](ErrorCode waited) {
        if (!waited && !stopping) {
          Accept();
        }
      });
      return;
    }
    if (error) {
      failed = true;
      StopNow();
      return;
    }
    Admit(std::move(socket));
    Accept();
  });
}

std::shared_ptr<WebServer::Impl::Connection> WebServer::Impl::Spare(
    const std::string* client) const {
  std::shared_ptr<Connection> oldest;
  for (const std::weak_ptr<Connection>& kept : connections) {
    const auto connection = kept.lock();
    if (!connection || connection->Authenticated() ||
        (client != nullptr && connection->Client() != *client)) {
      continue;
    }
    if (connection->SentNothing()) {
      return connection;
    }
    if (!oldest) {
      oldest = connection;
    }
  }
  return oldest;
}

void WebServer::Impl::Admit(tcp::socket socket) {
  ErrorCode error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) {
    return;  // gone already
  }
  // An answer's head and body may go out in separate writes: without this, each would wait for
  // the client's delayed acknowledgement (about 40 ms).
  socket.set_option(tcp::no_delay(true), error);
  const std::string client = peer.address().to_string();
  const auto open = perClient.find(client);
  if (open != perClient.end() && open->second >= limits.connectionsPerClient) {
    const auto spare = Spare(&client);
    if (!spare) {
      return;  // every one of them carries a session: the new one is closed
    }
    spare->Close();
  }
  if (connections.size() >= limits.connections) {
    const auto spare = Spare(nullptr);
    if (!spare) {
      return;
    }
    spare->Close();
  }
  auto connection = std::make_shared<Connection>(*this, std::move(socket), client);
  connection->Place(connections.insert(connections.end(), connection));
  ++perClient[client];
  connection->ReadHead();
}

void WebServer::Impl::StopNow() {
  if (stopping && !acceptor.is_open()) {
    return;
  }
  stopping = true;
  ErrorCode ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  for (const std::weak_ptr<Connection>& kept : connections) {
    if (auto connection = kept.lock()) {
      open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) {
    if (connection->Waiting()) {
      connection->Close();
    } else {
      connection->StopReading();
    }
  }
}

void WebServer::Impl::CloseAll() {
  StopNow();
  std::vector<std::shared_ptr<Connection>> open;
  for (const std::weak_ptr<Connection>& kept : connections) {
    if (auto connection = kept.lock()) {
      open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) {
    connection->Close();
  }
}

std::optional<Answer> WebServer::Impl::Screen(const http::request_header<>& head,
                                              const Target& target, bool& session) const {
  const std::string_view method = head.method_string();
  // Methods are case-sensitive: "get" is no GET, and is told so rather than refused as another.
  if (head.method() == http::verb::unknown) {
    return Error(501, "the method \"" + Excerpt(method) +
                          "\" is unknown: this server takes GET, HEAD and POST, in capitals");
  }
  RequestView view;
  view.method = method;
  view.path = target.path;
  view.host = head[http::field::host];
  view.origin = head[http::field::origin];
  view.authorization = head[http::field::authorization];
  const GuardDecision decision = guard.Check(view);
  if (decision.kind == GuardDecision::Kind::kRefuse) {
    return Error(decision.status, decision.reason);
  }
  session = decision.session;
  const bool read = method == "GET" || method == "HEAD";
  for (const ApiRoute& route : kApiRoutes) {
    if (route.path == target.path) {
      if (route.method == method || (route.method == "GET" && read)) {
        return std::nullopt;
      }
      return Error(405, "this address takes " + std::string(route.method) + " only");
    }
  }
  const WebAsset* asset = FindAsset(target.path == "/" ? "/index.html" : target.path);
  if (asset == nullptr) {
    return Error(404, RefusalMessage(404));
  }
  if (!read) {
    return Error(405, "this address takes GET only");
  }
  Answer answer;
  answer.contentType = std::string(asset->contentType);
  answer.body = std::string(asset->content);
  return answer;
}

Answer WebServer::Impl::Handle(const Target& target, const std::string& body) {
  try {
    if (target.path == "/api/printers") {
      return FromApi(api.Printers());
    }
    if (target.path == "/api/types") {
      return FromApi(SettingsApi::Types());
    }
    if (target.path == "/api/settings") {
      return FromApi(api.Settings(target.Param("printer")));
    }
    if (target.path == "/api/export") {
      return FromApi(api.Export(target.Param("printer")));
    }
    if (target.path == "/api/history") {
      return FromApi(api.History(target.Param("printer")));
    }
    if (target.path == "/api/check" || target.path == "/api/plan" || target.path == "/api/apply") {
      // What the request costs to read is bounded before it is read, as its bytes are.
      const std::string problem = JsonWorkProblem(body);
      if (!problem.empty()) {
        return Error(413, "the request is too large to read: " + problem);
      }
      return FromApi(target.path == "/api/check"  ? SettingsApi::Check(body)
                     : target.path == "/api/plan" ? api.Plan(body)
                                                  : api.Apply(body));
    }
    if (target.path == AccessGuard::kSessionPath) {
      return ExchangeToken(body);
    }
    return Error(404, RefusalMessage(404));
  } catch (const std::exception& failure) {
    return Error(500, std::string("the server failed: ") + failure.what());
  } catch (...) {
    return Error(500, "the server failed: unknown failure");
  }
}

// Body {"token": the address's token}; answers {"session": the secret}, and tells the listener
// the next address.
Answer WebServer::Impl::ExchangeToken(const std::string& body) {
  const nlohmann::json request =
      body.size() <= kMaximumSessionRequest && JsonWorkProblem(body).empty()
          ? nlohmann::json::parse(body, nullptr, false)
          : nlohmann::json();
  const auto token = request.is_object() ? request.find("token") : request.end();
  if (!request.is_object() || token == request.end() || !token->is_string()) {
    return Error(400, "the request must be {\"token\": the address's token}");
  }
  const SessionGrant grant = guard.Exchange(token->get<std::string>());
  if (!grant.granted) {
    return Error(403, grant.reason);
  }
  std::lock_guard<std::mutex> lock(listenerMutex);
  if (addressListener) {
    addressListener(grant.nextAddress);
  }
  return Json(200, nlohmann::json{{"session", grant.session}}.dump());
}

WebServer::WebServer(SettingsApi& api, ServerLimits limits)
    : m_impl(std::make_unique<Impl>(api, limits)) {}

WebServer::~WebServer() = default;

bool WebServer::Bind(const std::string& address, int port, std::string& error) {
  Impl& impl = *m_impl;
  error = "cannot listen on " + address + " port " + std::to_string(port);
  ErrorCode failure;
  tcp::resolver resolver(impl.io);
  const auto endpoints =
      resolver.resolve(address, std::to_string(port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, failure);
  if (failure || port < 0 || port > 65535) {
    return false;
  }
  bool bound = false;
  for (const auto& entry : endpoints) {
    ErrorCode step;
    impl.acceptor.open(entry.endpoint().protocol(), step);
    if (step) {
      continue;
    }
#if defined(_WIN32)
    // Not SO_REUSEADDR, which on Windows would let another program bind the same port beside
    // the server.
    BOOL exclusive = TRUE;
    ::setsockopt(impl.acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
#else
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true), step);
#endif
    impl.acceptor.bind(entry.endpoint(), step);
    if (!step) {
      impl.acceptor.listen(asio::socket_base::max_listen_connections, step);
    }
    if (!step) {
      bound = true;
      break;
    }
    ErrorCode ignored;
    impl.acceptor.close(ignored);
  }
  if (!bound) {
    return false;
  }
  impl.port = impl.acceptor.local_endpoint(failure).port();
  if (failure) {
    return false;
  }
  error.clear();
  const bool ipv6 = address.find(':') != std::string::npos;
  return impl.guard.Start(ipv6 ? "[" + address + "]" : address, impl.port, error);
}

std::string WebServer::Address() const {
  return m_impl->guard.Address();
}

void WebServer::OnNextAddress(std::function<void(const std::string& address)> listener) {
  std::lock_guard<std::mutex> lock(m_impl->listenerMutex);
  m_impl->addressListener = std::move(listener);
}

int WebServer::Port() const {
  return m_impl->port;
}

bool WebServer::Listen() {
  Impl& impl = *m_impl;
  if (!impl.acceptor.is_open()) {
    return false;
  }
  impl.Accept();
  for (;;) {
    try {
      impl.io.run();
      break;
    } catch (const std::exception&) {
      // A failure in one connection's handling (memory, most likely) ends that connection; the
      // others are served on.
    }
  }
  impl.workers.join();
  impl.exchanges.join();
  return !impl.failed;
}

void WebServer::Stop() {
  Impl& impl = *m_impl;
  asio::post(impl.io, [&impl] { impl.StopNow(); });
}

void WebServer::StopAtOnce() {
  Impl& impl = *m_impl;
  asio::post(impl.io, [&impl] { impl.CloseAll(); });
}

size_t WebServer::Unanswered() const {
  return m_impl->unanswered;
}

}  // namespace korvane::tool::serve
