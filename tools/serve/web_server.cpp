#include "tools/serve/web_server.h"

#include <httplib.h>

#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/serve/access_guard.h"
#include "tools/serve/web_assets.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace korvane::tool::serve {
namespace {

// The longest exchange of the address's token that is read: {"token": 64 digits}, with room.
constexpr size_t kMaximumSessionRequest = 1024;

void SendJson(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json; charset=utf-8");
}

void SendError(httplib::Response& response, int status, const std::string& message) {
  nlohmann::json document;
  document["error"] = message;
  SendJson(response, status,
           document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Send(httplib::Response& response, const ApiResponse& answer) {
  if (!answer.attachment.empty()) {
    response.set_header("Content-Disposition",
                        "attachment; filename=\"" + answer.attachment + "\"");
  }
  SendJson(response, answer.status, answer.body);
}

// The body of an answer that the HTTP library refused by itself.
std::string RefusalMessage(int status) {
  switch (status) {
    case 400:
      return "the request is not well-formed HTTP";
    case 404:
      return "no such page";
    case 413:
      return "the request's body is larger than " + std::to_string(kMaximumBody / (1024 * 1024)) +
             " MiB";
    case 414:
      return "the request's address is too long";
    default:
      return "the request was refused";
  }
}

// The request's body into `body`, at most kMaximumBody bytes of it, whether its length was given,
// it came in chunks or it runs to the end of the connection: the library bounds only a given
// length. False with the refusal in `response`.
bool ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
              std::string& body, httplib::Response& response) {
  if (request.is_multipart_form_data()) {
    SendError(response, 415, "the request's body must be JSON");
    return false;
  }
  bool tooLarge = false;
  const bool read = reader([&](const char* data, size_t length) {
    if (length > kMaximumBody - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (!read) {
    // The library has set 413 itself when the given length was over the limit.
    const int status = tooLarge || response.status == 413 ? 413 : 400;
    SendError(response, status, RefusalMessage(status));
  }
  return read;
}

const WebAsset* FindAsset(std::string_view path) {
  for (const WebAsset& asset : WebAssets()) {
    if (asset.path == path) {
      return &asset;
    }
  }
  return nullptr;
}

// Only SO_REUSEADDR (SO_EXCLUSIVEADDRUSE on Windows): the library's default would let another
// program of the same user bind the same port beside the server.
void SetSocketOptions(socket_t socket) {
  int yes = 1;
#if defined(_WIN32)
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
#else
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

// The request paths and the one method each answers.
struct Route {
  std::string_view path;
  std::string_view method;
};
constexpr Route kRoutes[] = {
    {"/", "GET"},
    {"/api/printers", "GET"},
    {"/api/settings", "GET"},
    {"/api/export", "GET"},
    {"/api/plan", "POST"},
    {"/api/apply", "POST"},
    {AccessGuard::kSessionPath, "POST"},
};

}  // namespace

struct WebServer::Impl {
  explicit Impl(SettingsApi& settings) : api(settings) {}

  SettingsApi& api;
  AccessGuard guard;
  std::mutex listenerMutex;  // guards addressListener
  std::function<void(const std::string&)> addressListener;
  httplib::Server server;
  int port = 0;

  httplib::Server::HandlerResponse Guard(const httplib::Request& request,
                                         httplib::Response& response) {
    const std::string host = request.get_header_value("Host");
    const std::string origin = request.get_header_value("Origin");
    const std::string authorization = request.get_header_value("Authorization");
    RequestView view;
    view.method = request.method;
    view.path = request.path;
    view.host = host;
    view.origin = origin;
    view.authorization = authorization;
    const GuardDecision decision = guard.Check(view);
    if (decision.kind == GuardDecision::Kind::kRefuse) {
      SendError(response, decision.status, decision.reason);
      return httplib::Server::HandlerResponse::Handled;
    }
    bool routed = false;
    for (const Route& route : kRoutes) {
      const bool method =
          request.method == route.method || (route.method == "GET" && request.method == "HEAD");
      if (route.path == request.path && !method) {
        SendError(response, 405, "this address takes " + std::string(route.method) + " only");
        return httplib::Server::HandlerResponse::Handled;
      }
      routed = routed || route.path == request.path;
    }
    // Before the library would read the body of a POST that no handler takes, without a limit.
    if (request.method == "POST" && !routed) {
      SendError(response, 404, RefusalMessage(404));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Body {"token": the address's token}; answers {"session": the secret}, and tells the
  // listener the next address.
  void ExchangeToken(const std::string& body, httplib::Response& response) {
    const nlohmann::json request = body.size() <= kMaximumSessionRequest
                                       ? nlohmann::json::parse(body, nullptr, false)
                                       : nlohmann::json();
    const auto token = request.is_object() ? request.find("token") : request.end();
    if (!request.is_object() || token == request.end() || !token->is_string()) {
      SendError(response, 400, "the request must be {\"token\": the address's token}");
      return;
    }
    const SessionGrant grant = guard.Exchange(token->get<std::string>());
    if (!grant.granted) {
      SendError(response, 403, grant.reason);
      return;
    }
    SendJson(response, 200, nlohmann::json{{"session", grant.session}}.dump());
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (addressListener) {
      addressListener(grant.nextAddress);
    }
  }

  void Routes() {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      const WebAsset* page = FindAsset("/index.html");
      response.set_content(std::string(page->content), std::string(page->contentType));
    });
    for (const WebAsset& asset : WebAssets()) {
      if (asset.path == "/index.html") {
        continue;
      }
      server.Get(std::string(asset.path),
                 [&asset](const httplib::Request&, httplib::Response& response) {
                   response.set_content(std::string(asset.content), std::string(asset.contentType));
                 });
    }
    server.Get("/api/printers", [this](const httplib::Request&, httplib::Response& response) {
      Send(response, api.Printers());
    });
    server.Get("/api/settings",
               [this](const httplib::Request& request, httplib::Response& response) {
                 Send(response, api.Settings(request.get_param_value("printer")));
               });
    server.Get("/api/export", [this](const httplib::Request& request, httplib::Response& response) {
      Send(response, api.Export(request.get_param_value("printer")));
    });
    server.Post("/api/plan", [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
      std::string body;
      if (ReadBody(request, reader, body, response)) {
        Send(response, api.Plan(body));
      }
    });
    server.Post(std::string(AccessGuard::kSessionPath),
                [this](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) {
                  std::string body;
                  if (ReadBody(request, reader, body, response)) {
                    ExchangeToken(body, response);
                  }
                });
    server.Post("/api/apply", [this](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
      std::string body;
      if (ReadBody(request, reader, body, response)) {
        Send(response, api.Apply(body));
      }
    });
  }
};

WebServer::WebServer(SettingsApi& api) : m_impl(std::make_unique<Impl>(api)) {
  Impl& impl = *m_impl;
  impl.server.set_socket_options(SetSocketOptions);
  // An answer's head and body go out in separate writes: without this, each waits for the
  // client's delayed acknowledgement of the head (about 40 ms).
  impl.server.set_tcp_nodelay(true);
  impl.server.set_payload_max_length(kMaximumBody);
  // No CORS header is ever sent: other origins can neither read answers nor send changes.
  // Nor is the page shown in a frame of another (clickjacking), nor its address sent on.
  impl.server.set_default_headers({{"Content-Security-Policy", std::string(kContentSecurityPolicy)},
                                   {"X-Frame-Options", "DENY"},
                                   {"Referrer-Policy", "no-referrer"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Cache-Control", "no-store"}});
  impl.server.set_pre_routing_handler(
      [&impl](const httplib::Request& request, httplib::Response& response) {
        return impl.Guard(request, response);
      });
  impl.server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      SendError(response, response.status, RefusalMessage(response.status));
    }
  });
  impl.server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string what = "unknown failure";
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& caught) {
          what = caught.what();
        } catch (...) {
        }
        SendError(response, 500, "the server failed: " + what);
      });
  impl.Routes();
}

WebServer::~WebServer() = default;

bool WebServer::Bind(const std::string& address, int port, std::string& error) {
  Impl& impl = *m_impl;
  if (port == 0) {
    impl.port = impl.server.bind_to_any_port(address);
  } else {
    impl.port = impl.server.bind_to_port(address, port) ? port : -1;
  }
  if (impl.port <= 0) {
    error = "cannot listen on " + address + " port " + std::to_string(port);
    return false;
  }
  const bool ipv6 = address.find(':') != std::string::npos;
  return impl.guard.Start(ipv6 ? "[" + address + "]" : address, impl.port, error);
}

std::string WebServer::Address() const {
  return m_impl->guard.Address();
}

int WebServer::Port() const {
  return m_impl->port;
}

bool WebServer::Listen() {
  return m_impl->server.listen_after_bind();
}

void WebServer::OnNextAddress(std::function<void(const std::string& address)> listener) {
  std::lock_guard<std::mutex> lock(m_impl->listenerMutex);
  m_impl->addressListener = std::move(listener);
}

void WebServer::Stop() {
  m_impl->server.stop();
}

}  // namespace korvane::tool::serve
