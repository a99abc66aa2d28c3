// `korvane serve` over HTTP: every request of the page, good and bad, and every refusal of the
// access rules, each checked to have written nothing; a write that the printer refuses and its
// put-back; and the command itself, started and stopped with Ctrl-C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/sim_fixture.h"
#include "tools/cli/cli.h"
#include "tools/cli/commands.h"
#include "tools/client/printer_source.h"
#include "tools/client/settings_client.h"
#include "tools/client/tests/sample_store_fixture.h"
#include "tools/serve/json_limits.h"
#include "tools/serve/serve_platform.h"
#include "tools/serve/settings_api.h"
#include "tools/serve/web_server.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string ReadText(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// A connection of the test's own to the server, for requests that no HTTP client sends.
class Connection {
 public:
  // From 127.0.0.1, or from the loopback address 127.0.0.`from` (any local account may use
  // every one of them).
  explicit Connection(int port, int from = 1) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = m_socket >= 0 &&
                  (from == 1 ||
                   ::bind(m_socket, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0) &&
                  ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (m_socket >= 0) {
      ::close(m_socket);
    }
  }

  bool Connected() const { return m_connected; }
  int Socket() const { return m_socket; }

  // False once the server no longer takes what is sent.
  bool Send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t wrote = ::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL);
      if (wrote <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
  }

  // What the server sends until it closes the connection or, for `wait`, sends nothing more.
  std::string Read(std::chrono::milliseconds wait) {
    std::string text;
    for (;;) {
      pollfd ready{m_socket, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
        return text;
      }
      char buffer[4096];
      const ssize_t got = ::recv(m_socket, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        m_closed = true;
        return text;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }

  // One answer with a Content-Length, on a connection that stays open.
  std::string ReadAnswer(std::chrono::milliseconds wait) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!m_closed && std::chrono::steady_clock::now() < deadline) {
      text += Read(std::chrono::milliseconds(10));
      const size_t end = text.find("\r\n\r\n");
      const size_t length = text.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos &&
          text.size() >= end + 4 + std::stoul(text.substr(length + 16))) {
        break;
      }
    }
    return text;
  }

  // True when the server has closed the connection (having sent nothing) within `wait`.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    Read(wait);
    return m_closed;
  }

 private:
  int m_socket;
  bool m_connected = false;
  bool m_closed = false;
};

// Sends `request` on a connection of its own and returns all that the server answers until it
// closes. A refused body may be left unread, and the answer come before the rest is sent: the
// answer is read on a thread of its own.
std::string RawExchange(int port, const std::string& request) {
  Connection connection(port);
  EXPECT_TRUE(connection.Connected());
  std::string answer;
  std::thread reader([&] { answer = connection.Read(std::chrono::seconds(60)); });
  connection.Send(request);
  reader.join();
  return answer;
}

// A request of the test, with the headers that the page's own requests carry unless told
// otherwise.
struct Call {
  Call(std::string method, std::string path, std::string body = {}, httplib::Headers headers = {})
      : method(std::move(method)),
        path(std::move(path)),
        body(std::move(body)),
        headers(std::move(headers)) {}

  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
};

class ServeTest : public SampleStoreTest {
 protected:
  ServeTest() : SampleStoreTest("serve") {}

  void SetUp() override {
    SampleStoreTest::SetUp();

    std::string error;
    ASSERT_TRUE(m_library.Load(error)) << error;
    m_source = MakePrinterSource(m_store.string(), {}, error);
    ASSERT_NE(m_source, nullptr) << error;
    m_api =
        std::make_unique<serve::SettingsApi>(m_library.Exports(), *m_source, u"Receipt Printer");
    m_server = std::make_unique<serve::WebServer>(*m_api);
    ASSERT_TRUE(m_server->Bind("127.0.0.1", 0, error)) << error;
    m_listener = std::thread([this] { m_server->Listen(); });

    // The printed address, as the page opens it: the token in its fragment is exchanged for a
    // session.
    const std::smatch address =
        Match(m_server->Address(), R"(^http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})$)");
    ASSERT_FALSE(address.empty()) << m_server->Address();
    m_port = std::stoi(address[1]);
    m_token = address[2];
    m_host = "127.0.0.1:" + std::to_string(m_port);
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    m_server->OnNextAddress([this](const std::string& next) {
      std::lock_guard<std::mutex> lock(m_nextMutex);
      m_next.push_back(next);
    });
    const auto session = Exchange(m_token);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200) << session->body;
    m_session = json::parse(session->body).value("session", "");
    ASSERT_EQ(m_session.size(), 64u) << session->body;
    m_fileBefore = ReadText(m_sampleFile);
    Sim().ClearCalls();
  }

  void TearDown() override {
    if (m_server) {
      m_server->Stop();
    }
    if (m_listener.joinable()) {
      m_listener.join();
    }
    m_client.reset();
    m_server.reset();
    m_api.reset();
    m_source.reset();
    SampleStoreTest::TearDown();
  }

  static std::smatch Match(const std::string& text, const char* pattern) {
    static std::string kept;  // std::smatch refers into the text it matched
    kept = text;
    std::smatch match;
    std::regex_search(kept, match, std::regex(pattern));
    return match;
  }

  // The request exactly as given.
  httplib::Result Raw(const Call& call) {
    httplib::Request request;
    request.method = call.method;
    request.path = call.path;
    request.headers = call.headers;
    request.body = call.body;
    if (!call.body.empty()) {
      request.set_header("Content-Type", "application/json");
    }
    return m_client->send(request);
  }

  // The page's exchange of an address's token for a session.
  httplib::Result Exchange(const std::string& token) {
    return Raw({"POST",
                "/api/session",
                json{{"token", token}}.dump(),
                {{"Host", m_host}, {"Origin", "http://" + m_host}}});
  }

  std::vector<std::string> NextAddresses() {
    std::lock_guard<std::mutex> lock(m_nextMutex);
    return m_next;
  }

  // The request as the page sends it: Host, the session and, for a POST, Origin; a header given
  // in `call` replaces the page's.
  httplib::Result Send(Call call) {
    httplib::Headers page = {{"Host", m_host}, {"Authorization", "Bearer " + m_session}};
    if (call.method == "POST") {
      page.emplace("Origin", "http://" + m_host);
    }
    for (const auto& [name, value] : call.headers) {
      page.erase(name);
      if (!value.empty()) {
        page.emplace(name, value);
      }
    }
    call.headers = page;
    return Raw(call);
  }

  json Post(const std::string& path, const json& body, int status = 200) {
    const auto response = Send({"POST", path, body.dump()});
    EXPECT_TRUE(response);
    if (!response) {
      return nullptr;
    }
    EXPECT_EQ(response->status, status) << response->body;
    return json::parse(response->body);
  }

  json Get(const std::string& path, int status = 200) {
    const auto response = Send({"GET", path});
    EXPECT_TRUE(response);
    if (!response) {
      return nullptr;
    }
    EXPECT_EQ(response->status, status) << response->body;
    return json::parse(response->body);
  }

  // `korvane` itself, in process, over the same store.
  std::string Tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", m_store.string()});
    std::ostringstream out;
    std::ostringstream err;
    RunTool(arguments, out, err, {});
    return out.str() + err.str();
  }

  size_t Writes() const {
    return Sim().CountCalls("SetPrinterDataExW") + Sim().CountCalls("SetPrinterW");
  }

  void ExpectNothingWritten() {
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(ReadText(m_sampleFile), m_fileBefore);
  }

  static json Change(const std::string& key, const std::string& type, json value) {
    return {{"key", key}, {"type", type}, {"value", std::move(value)}};
  }

  json ApplyBody(const json& settings, const json& before) {
    return {{"printer", "Receipt Printer"}, {"settings", settings}, {"before", before}};
  }

  std::string m_fileBefore;
  KorvaneLibrary m_library;
  std::unique_ptr<PrinterSource> m_source;
  std::unique_ptr<serve::SettingsApi> m_api;
  std::unique_ptr<serve::WebServer> m_server;
  std::thread m_listener;
  std::unique_ptr<httplib::Client> m_client;
  int m_port = 0;
  std::string m_token;
  std::string m_host;
  std::string m_session;
  std::mutex m_nextMutex;  // guards m_next, which the server's threads fill
  std::vector<std::string> m_next;
};

void ExpectSafetyHeaders(const httplib::Response& response) {
  EXPECT_EQ(response.get_header_value("Content-Security-Policy"),
            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  EXPECT_EQ(response.get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(response.get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(response.get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.get_header_value("Cache-Control"), "no-store");
  for (const auto& [name, value] : response.headers) {
    EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name << ": " << value;
  }
}

// The address's token opens one session: it is spent by the exchange, and the next address is
// told to the terminal. No cookie is ever set: a browser would send it to every server on this
// host, whatever its port.
TEST_F(ServeTest, TheAddressTokenIsExchangedOnceForASession) {
  const std::vector<std::string> next = NextAddresses();
  ASSERT_EQ(next.size(), 1u);
  const std::smatch address =
      Match(next[0], R"(^http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})$)");
  ASSERT_FALSE(address.empty()) << next[0];
  const std::string nextToken = address[2];
  EXPECT_NE(nextToken, m_token);
  EXPECT_EQ(m_server->Address(), next[0]);

  // A second use of the spent token is refused, and spends nothing.
  const auto again = Exchange(m_token);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_TRUE(Contains(json::parse(again->body).value("error", ""), "opened already"))
      << again->body;
  EXPECT_EQ(NextAddresses().size(), 1u);
  // Nor is the exchange served to another origin, or without one.
  for (const char* origin : {"http://127.0.0.1:1", ""}) {
    SCOPED_TRACE(origin);
    const auto foreign = Send({"POST",
                               "/api/session",
                               json{{"token", nextToken}}.dump(),
                               {{"Origin", origin}, {"Authorization", ""}}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
  }
  for (const std::string& body :
       std::vector<std::string>{"", "{\"token\":1}", "[\"" + nextToken + "\"]"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Send({"POST", "/api/session", body, {{"Authorization", ""}}})->status, 400);
  }
  // The next address opens a session of its own, beside the first.
  const auto second = Exchange(nextToken);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->status, 200) << second->body;
  const std::string secondSession = json::parse(second->body)["session"];
  EXPECT_NE(secondSession, m_session);
  EXPECT_EQ(
      Send({"GET", "/api/printers", "", {{"Authorization", "Bearer " + secondSession}}})->status,
      200);
  EXPECT_EQ(Get("/api/printers")["selected"], "Receipt Printer");

  // The page and its files need no session; they hold no secret.
  for (const char* path : {"/", "/app.js", "/history.js", "/style.css", "/favicon.svg"}) {
    SCOPED_TRACE(path);
    const auto response = Raw({"GET", path, "", {{"Host", m_host}}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->body.empty());
    EXPECT_FALSE(Contains(response->body, m_token));
    EXPECT_FALSE(Contains(response->body, nextToken));
    EXPECT_FALSE(Contains(response->body, m_session));
    EXPECT_TRUE(response->get_header_value("Set-Cookie").empty());
    ExpectSafetyHeaders(*response);
  }
  // The name the browser may use instead of the address.
  const auto localhost =
      Send({"GET", "/api/printers", "", {{"Host", "localhost:" + std::to_string(m_port)}}});
  ASSERT_TRUE(localhost);
  EXPECT_EQ(localhost->status, 200);
  EXPECT_EQ(Get("/no/such/page", 404)["error"], "no such page");
}

// The page names the value types as the command line does: from the one table of types.
TEST_F(ServeTest, TheValueTypesAreTheCommandLinesTable) {
  const json types = Get("/api/types")["types"];
  ASSERT_EQ(types.size(), std::size(kAllTypes));
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i]["type"], TypeName(kAllTypes[i]));
    EXPECT_EQ(types[i]["name"], ShortTypeName(kAllTypes[i]));
    EXPECT_EQ(types[i]["form"], TypeForm(kAllTypes[i]));
  }
  // With the limits that the page's hints name, which its checks (the server's) keep to.
  EXPECT_EQ(types[0], json::parse(R"({"type":"kValueInteger","name":"integer",
      "form":"decimal: 42, -1","minimum":-2147483648,"maximum":2147483647})"));
  EXPECT_EQ(types[2]["bytes"], kRecordSize);
  EXPECT_EQ(types[9]["nameMaximum"], kFontNameMaximum);
  // Refused without the page's session, as every request on printers is.
  const auto refused = Raw({"GET", "/api/types", "", {{"Host", m_host}}});
  EXPECT_NE(refused->status, 200);
  EXPECT_EQ(refused->status, Raw({"GET", "/api/printers", "", {{"Host", m_host}}})->status);
}

TEST_F(ServeTest, RefusesEveryRequestItCannotTieToItsPage) {
  const std::string port = std::to_string(m_port);
  const std::string otherPort = std::to_string(m_port == 65535 ? 1 : m_port + 1);
  const std::string apply =
      ApplyBody(json::array({Change("printer.width", "kValueInteger", 640)}), json::array({576}))
          .dump();
  const std::string check =
      json{
          {"settings",
           json::array({{{"key", "printer.width"}, {"type", "kValueInteger"}, {"fields", "640"}}})}}
          .dump();
  const struct {
    const char* what;
    Call call;
    bool asPage;  // the page's headers, changed by those of the call
    int status;
  } cases[] = {
      {"no session",
       {"GET", "/api/settings?printer=Receipt%20Printer", "", {{"Host", m_host}}},
       false,
       403},
      {"wrong session",
       {"GET", "/api/printers", "", {{"Authorization", "Bearer " + std::string(64, '0')}}},
       true,
       403},
      {"the address's token as the session",
       {"GET", "/api/printers", "", {{"Authorization", "Bearer " + m_token}}},
       true,
       403},
      {"session in another scheme",
       {"GET", "/api/printers", "", {{"Authorization", "Basic " + m_session}}},
       true,
       403},
      {"session as a cookie",
       {"GET",
        "/api/printers",
        "",
        {{"Authorization", ""}, {"Cookie", "korvane-" + port + "=" + m_session}}},
       true,
       403},
      {"session in the query",
       {"GET", "/api/printers?token=" + m_session, "", {{"Host", m_host}}},
       false,
       403},
      {"POST without a session",
       {"POST", "/api/apply", apply, {{"Host", m_host}, {"Origin", "http://" + m_host}}},
       false,
       403},
      {"a check without a session",
       {"POST", "/api/check", check, {{"Host", m_host}, {"Origin", "http://" + m_host}}},
       false,
       403},
      {"GET of a check", {"GET", "/api/check"}, true, 405},
      {"rebound host name",
       {"GET", "/api/printers", "", {{"Host", "printer.example:" + port}}},
       true,
       403},
      {"another port in Host",
       {"GET", "/api/printers", "", {{"Host", "127.0.0.1:" + otherPort}}},
       true,
       403},
      {"rebound host name, POST",
       {"POST",
        "/api/apply",
        apply,
        {{"Host", "printer.example:" + port}, {"Origin", "http://printer.example:" + port}}},
       true,
       403},
      {"no Origin", {"POST", "/api/apply", apply, {{"Origin", ""}}}, true, 403},
      {"another site's Origin",
       {"POST", "/api/apply", apply, {{"Origin", "http://printer.example"}}},
       true,
       403},
      {"another port's Origin",
       {"POST", "/api/apply", apply, {{"Origin", "http://127.0.0.1:" + otherPort}}},
       true,
       403},
      {"null Origin", {"POST", "/api/apply", apply, {{"Origin", "null"}}}, true, 403},
      {"GET of a change", {"GET", "/api/apply?printer=Receipt%20Printer"}, true, 405},
      {"PUT", {"PUT", "/api/apply", apply}, true, 405},
      {"DELETE", {"DELETE", "/api/settings?printer=Receipt%20Printer"}, true, 405},
      {"preflight",
       {"OPTIONS",
        "/api/apply",
        "",
        {{"Origin", "http://printer.example"}, {"Access-Control-Request-Method", "POST"}}},
       true,
       405},
      {"POST of a read", {"POST", "/api/settings?printer=Receipt%20Printer", "{}"}, true, 405},
      {"a method in small letters", {"get", "/api/printers"}, true, 501},
      {"a method in small letters, to a page file", {"get", "/app.js"}, true, 501},
      {"body over 8 MiB",
       {"POST", "/api/apply", std::string(serve::kMaximumBody + 1, ' ')},
       true,
       413},
      {"a check's body over 8 MiB",
       {"POST", "/api/check", std::string(serve::kMaximumBody + 1, ' ')},
       true,
       413},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const auto response = test.asPage ? Send(test.call) : Raw(test.call);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, test.status) << response->body;
    const std::string error = json::parse(response->body).value("error", "");
    EXPECT_FALSE(error.empty()) << response->body;
    if (test.status == 501) {
      EXPECT_EQ(error,
                "the method \"get\" is unknown: this server takes GET, HEAD and POST, in capitals");
    }
    EXPECT_TRUE(response->get_header_value("Set-Cookie").empty());
    EXPECT_FALSE(Contains(response->body, m_token));
    EXPECT_FALSE(Contains(response->body, m_session));
    ExpectSafetyHeaders(*response);
    ExpectNothingWritten();
    // A fresh connection: a refused request may leave its body unread.
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
  }
  // The same request, as the page sends it, is answered.
  EXPECT_EQ(Post("/api/apply", json::parse(apply))["ok"], true);
}

// Bodies whose length the request does not declare: chunked, or none at all (a request's body
// never runs to the end of the connection). The limit holds for chunks too, and the body is read
// as JSON only when it is within it.
TEST_F(ServeTest, RefusesBodiesOver8MiBWhateverTheirFraming) {
  const std::string head = "POST /api/plan HTTP/1.1\r\nHost: " + m_host +
                           "\r\nAuthorization: Bearer " + m_session + "\r\nOrigin: http://" +
                           m_host + "\r\nConnection: close\r\n";
  const auto chunked = [](const std::string& body) {
    std::ostringstream text;
    text << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    return text.str();
  };
  const std::string plan =
      json{{"printer", "Receipt Printer"},
           {"settings", json::array({Change("printer.width", "kValueInteger", 640)})}}
          .dump();
  const std::string tooLarge = plan + std::string(serve::kMaximumBody + 1 - plan.size(), ' ');
  const std::string largest = plan + std::string(serve::kMaximumBody - plan.size(), ' ');
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"chunked, over 8 MiB",
       head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(tooLarge),
       413},
      {"chunked, in chunks over 8 MiB in all",
       head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(largest).substr(0, chunked(largest).size() - 5) + "1\r\n \r\n0\r\n\r\n",
       413},
      {"no length", head + "Content-Type: application/json\r\n\r\n" + tooLarge, 411},
      {"no length, to no page",
       "POST /api/nothing" + head.substr(head.find(' ', 5)) +
           "Content-Type: application/json\r\n\r\n" + tooLarge,
       404},
      {"form data",
       head + "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 40\r\n\r\n" +
           "--x\r\nContent-Disposition: form-data\r\n\r\n",
       415},
      {"chunked, 8 MiB",
       head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(largest),
       200},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string answer = RawExchange(m_port, test.request);
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(test.status)) << answer;
    const json body = json::parse(answer.substr(end + 4));
    if (test.status == 413) {
      EXPECT_EQ(body.value("error", ""), "the request's body is larger than 8 MiB");
    } else if (test.status == 200) {
      EXPECT_EQ(body.value("changes", json::array()).size(), 1u) << body;
    } else {
      EXPECT_FALSE(body.value("error", "").empty()) << body;
    }
    ExpectNothingWritten();
  }
}

// Lengths that cannot be read, and heads that name their framing or their server twice, are
// refused at once with 400, before any body is taken.
TEST_F(ServeTest, RefusesMalformedLengthsAndATwiceNamedHostWith400) {
  const std::string head = "POST /api/plan HTTP/1.1\r\nHost: " + m_host +
                           "\r\nAuthorization: Bearer " + m_session + "\r\nOrigin: http://" +
                           m_host + "\r\nContent-Type: application/json\r\n";
  const std::string plan = json{{"printer", "Receipt Printer"}, {"settings", json::array()}}.dump();
  const struct {
    const char* what;
    std::string headers;
  } cases[] = {
      {"a negative length", "Content-Length: -1\r\n"},
      {"a length that is no number", "Content-Length: twelve\r\n"},
      {"a length in hexadecimal", "Content-Length: 0x10\r\n"},
      {"a length that overflows 64 bits", "Content-Length: 18446744073709551616\r\n"},
      {"a longer overflowing length", "Content-Length: 99999999999999999999999999\r\n"},
      {"two lengths", "Content-Length: " + std::to_string(plan.size()) +
                          "\r\nContent-Length: " + std::to_string(plan.size() + 1) + "\r\n"},
      {"a list of lengths", "Content-Length: " + std::to_string(plan.size()) + ", 1\r\n"},
      {"a length and chunks",
       "Content-Length: " + std::to_string(plan.size()) + "\r\nTransfer-Encoding: chunked\r\n"},
      {"a second Host",
       "Host: " + m_host + "\r\nContent-Length: " + std::to_string(plan.size()) + "\r\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string answer = RawExchange(m_port, head + test.headers + "\r\n" + plan);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    ExpectNothingWritten();
  }
  // The same request with one length is answered.
  const std::string answer =
      RawExchange(m_port, head + "Content-Length: " + std::to_string(plan.size()) +
                              "\r\nConnection: close\r\n\r\n" + plan);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
}

// A declared length over the limit is refused as soon as the head has arrived: nothing of the
// body is waited for (a client that asks first is not told to go on).
TEST_F(ServeTest, ADeclaredBodyOverTheLimitIsRefusedBeforeItIsSent) {
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    Connection connection(m_port);
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send("POST /api/apply HTTP/1.1\r\nHost: " + m_host +
                                "\r\nAuthorization: Bearer " + m_session + "\r\nOrigin: http://" +
                                m_host +
                                "\r\nContent-Type: application/json\r\nContent-Length: "
                                "1000000000000\r\n" +
                                expect + "\r\n"));
    const std::string answer = connection.Read(std::chrono::seconds(30));
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
    EXPECT_TRUE(Contains(answer, "the request's body is larger than 8 MiB")) << answer;
  }
  ExpectNothingWritten();
}

// A request's line and headers are held to 16 KiB in all, however they are cut into lines, and
// a head that never ends is refused once it passes that, not read on.
TEST_F(ServeTest, AHeadOverTheLimitIsRefusedWith431) {
  const std::string start = "GET /api/printers HTTP/1.1\r\nHost: " + m_host +
                            "\r\nAuthorization: Bearer " + m_session + "\r\n";
  const std::string line = "X-Padding: " + std::string(1000, 'a') + "\r\n";
  std::string within = start;
  while (within.size() + line.size() < serve::kMaximumHead - 64) {
    within += line;
  }
  std::string over = start;
  while (over.size() <= serve::kMaximumHead) {
    over += line;
  }
  EXPECT_EQ(RawExchange(m_port, within + "Connection: close\r\n\r\n").substr(0, 12),
            "HTTP/1.1 200");
  const std::string refused = RawExchange(m_port, over + "Connection: close\r\n\r\n");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 431") << refused.substr(0, 300);
  EXPECT_TRUE(Contains(refused, "larger than 16 KiB")) << refused.substr(0, 300);
  // 64 MiB of header lines without an end, and one header line as long.
  for (const std::string& repeated : {line, std::string(1 << 20, 'a')}) {
    Connection connection(m_port);
    ASSERT_TRUE(connection.Connected());
    std::string answer;
    std::thread reader([&] { answer = connection.Read(std::chrono::seconds(30)); });
    const bool sentAll = [&] {
      if (!connection.Send(start + "X-Long: ")) {
        return false;
      }
      for (size_t sent = 0; sent < (64u << 20); sent += repeated.size()) {
        if (!connection.Send(repeated)) {
          return false;
        }
      }
      return true;
    }();
    reader.join();
    EXPECT_FALSE(sentAll) << "the server read 64 MiB of one head";
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 431") << answer.substr(0, 300);
  }
}

// Slow and silent clients hold no worker: with more of them open than the server has threads,
// and trickling a byte at a time, a legitimate request is answered at once.
TEST_F(ServeTest, SlowClientsStallNoOtherRequest) {
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<Connection>(m_port));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send("GET /api/printers HTTP/1.1\r\n");
  }
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    for (int second = 0; second < 20 && !answered; ++second) {
      for (auto& connection : slow) {
        connection->Send("X");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  m_client->set_read_timeout(8, 0);
  const auto response = Send({"GET", "/api/printers"});
  answered = true;
  trickle.join();
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
}

// A server of the test's own with short limits, over the fixture's printers.
class LimitedServer {
 public:
  LimitedServer(serve::SettingsApi& api, serve::ServerLimits limits) : m_server(api, limits) {
    std::string error;
    EXPECT_TRUE(m_server.Bind("127.0.0.1", 0, error)) << error;
    m_listener = std::thread([this] { m_server.Listen(); });
  }
  LimitedServer(const LimitedServer&) = delete;
  LimitedServer& operator=(const LimitedServer&) = delete;
  ~LimitedServer() {
    m_server.Stop();
    m_listener.join();
  }

  int Port() const { return m_server.Port(); }

 private:
  serve::WebServer m_server;
  std::thread m_listener;
};

// A head must be complete by its deadline, however steadily it trickles in; and one client holds
// a bounded number of connections: one more ends its oldest waiting one, and is answered.
TEST_F(ServeTest, HeadsHaveADeadlineAndAClientABoundedNumberOfConnections) {
  serve::ServerLimits limits;
  limits.headDeadline = std::chrono::milliseconds(1000);
  limits.connectionsPerClient = 4;
  {
    LimitedServer server(*m_api, limits);
    Connection trickling(server.Port());
    ASSERT_TRUE(trickling.Connected());
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                             "\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
    size_t sent = 0;
    // 100 ms a byte: the head would be complete after more than 10 s.
    while (sent < head.size() && trickling.Send(head.substr(sent, 1)) &&
           !trickling.ClosedWithin(std::chrono::milliseconds(100))) {
      ++sent;
    }
    EXPECT_LT(sent, head.size() / 2) << "the trickling head was read on past its deadline";
  }
  limits.headDeadline = std::chrono::minutes(5);
  LimitedServer server(*m_api, limits);
  std::vector<std::unique_ptr<Connection>> open;
  for (size_t i = 0; i < limits.connectionsPerClient; ++i) {
    open.push_back(std::make_unique<Connection>(server.Port()));
    ASSERT_TRUE(open.back()->Connected());
    // Each is served before the next: the last one connected is the newest.
    EXPECT_FALSE(open.back()->ClosedWithin(std::chrono::milliseconds(50)));
  }
  Connection newest(server.Port());
  ASSERT_TRUE(newest.Connected());
  ASSERT_TRUE(newest.Send(
      "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n"));
  EXPECT_EQ(newest.ReadAnswer(std::chrono::seconds(30)).substr(0, 12), "HTTP/1.1 200");
  EXPECT_TRUE(open[0]->ClosedWithin(std::chrono::seconds(30)));
  for (size_t i = 1; i < open.size(); ++i) {
    EXPECT_FALSE(open[i]->ClosedWithin(std::chrono::milliseconds(0))) << i;
  }
}

// No number of connections without a session, from any number of local addresses, keeps the
// page's requests from being answered or closes a connection that carries its session: 300 slow
// bodies of the token's exchange from 4 addresses (more than one address's share, and than the
// server's), beside a storm of connections that send nothing, reconnected as fast as they can be.
TEST_F(ServeTest, ConnectionsWithoutASessionNeverCrowdOutOneWithIt) {
  const std::string printers = "GET /api/printers HTTP/1.1\r\nHost: " + m_host +
                               "\r\nAuthorization: Bearer " + m_session + "\r\n\r\n";
  Connection page(m_port);  // the page's own, kept open between its requests
  ASSERT_TRUE(page.Connected());
  ASSERT_TRUE(page.Send(printers));
  ASSERT_EQ(page.ReadAnswer(std::chrono::seconds(30)).substr(0, 12), "HTTP/1.1 200");

  const std::string exchange = "POST /api/session HTTP/1.1\r\nHost: " + m_host +
                               "\r\nOrigin: http://" + m_host +
                               "\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"
                               "{\"token\": \"";
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<Connection>(m_port, 1 + i % 4));
    ASSERT_TRUE(slow.back()->Connected()) << i;
    slow.back()->Send(exchange);
  }
  std::atomic<bool> done{false};
  std::thread storm([&] {
    std::list<Connection> idle;
    while (!done) {
      idle.emplace_back(m_port);
      if (idle.size() > 128) {
        idle.pop_front();
      }
    }
  });
  m_client->set_read_timeout(10, 0);
  m_client->set_keep_alive(false);  // a new connection for each request
  int answered = 0;
  int answeredOnThePagesConnection = 0;
  for (int i = 0; i < 8; ++i) {
    const auto fresh = Send({"GET", "/api/printers"});
    answered += fresh && fresh->status == 200 ? 1 : 0;
    if (page.Send(printers) &&
        page.ReadAnswer(std::chrono::seconds(10)).substr(0, 12) == "HTTP/1.1 200") {
      ++answeredOnThePagesConnection;
    }
  }
  done = true;
  storm.join();
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(answeredOnThePagesConnection, 8);
}

// The exchange of the token needs no session, so its body is held to a few hundred bytes and a
// deadline of two seconds: a larger one is refused with 413 before it is read, whatever its
// framing, and one that has not arrived by then ends its connection.
TEST_F(ServeTest, TheExchangeTakesAShortBodyInAShortTime) {
  const std::string head = "POST /api/session HTTP/1.1\r\nHost: " + m_host + "\r\nOrigin: http://" +
                           m_host + "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  const std::string large = "{\"token\": \"" + std::string(600, 'a') + "\"}";
  const std::string message = "the exchange's body is larger than 512 bytes";
  for (const std::string& request :
       {head + "Content-Length: 8388608\r\n\r\n",
        head + "Transfer-Encoding: chunked\r\n\r\n258\r\n" + large.substr(0, 600) + "\r\n"}) {
    const std::string answer = RawExchange(m_port, request);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
    EXPECT_TRUE(Contains(answer, message)) << answer;
  }
  Connection slow(m_port);
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(slow.Send(head + "Content-Length: 80\r\n\r\n{\"token\": \""));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.ClosedWithin(std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(NextAddresses().size(), 1u);  // only the fixture's own exchange
}

// After Ctrl-C (Stop) the server reads no further request, not even on a connection that is
// open: an apply sent on it half a second later is not answered and writes nothing. Nor is a
// change written that had not arrived in full: an apply whose head came before the stop and the
// rest of its body after is refused with 503, and writes nothing.
TEST_F(ServeTest, NoRequestIsReadAfterStop) {
  const auto apply = [this](const std::string& key, int before, int after) {
    const std::string body =
        ApplyBody(json::array({Change(key, "kValueInteger", after)}), json::array({before})).dump();
    return "POST /api/apply HTTP/1.1\r\nHost: " + m_host + "\r\nAuthorization: Bearer " +
           m_session + "\r\nOrigin: http://" + m_host +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  Connection idle(m_port);
  ASSERT_TRUE(idle.Connected());
  ASSERT_TRUE(idle.Send("GET /api/printers HTTP/1.1\r\nHost: " + m_host +
                        "\r\nAuthorization: Bearer " + m_session + "\r\n\r\n"));
  ASSERT_EQ(idle.ReadAnswer(std::chrono::seconds(30)).substr(0, 12), "HTTP/1.1 200");
  Connection underWay(m_port);
  ASSERT_TRUE(underWay.Connected());
  const std::string started = apply("printer.width", 576, 640);
  const size_t half = started.size() - 10;
  ASSERT_TRUE(underWay.Send(started.substr(0, half)));
  // The head has arrived once the server waits for the rest of the body.
  EXPECT_FALSE(underWay.ClosedWithin(std::chrono::milliseconds(200)));

  m_server->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  idle.Send(apply("resolution.1.x", 203, 180));
  EXPECT_EQ(idle.Read(std::chrono::seconds(5)), "");
  underWay.Send(started.substr(half));
  const std::string answer = underWay.Read(std::chrono::seconds(30));
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << answer;
  EXPECT_TRUE(Contains(answer,
                       "the server is stopping: the request had not arrived in full, and "
                       "nothing was changed"))
      << answer;
  EXPECT_TRUE(Contains(answer, "Connection: close")) << answer;
  m_listener.join();
  ExpectNothingWritten();
}

// The work a request can cause is bounded as its bytes are: a body of many small objects, or of
// one object with many members, or an import file inside a plan that holds as many, is refused
// with 413 and the limit named, before it is parsed; one within the limit is answered.
TEST_F(ServeTest, TheWorkOfARequestIsBounded) {
  const auto within = [](size_t entries) {
    std::string body = R"({"printer":"Receipt Printer","settings":[],"lists":[)";
    for (size_t i = 1; i < entries; ++i) {
      body += "{},";
    }
    return body + "{}]}";
  };
  std::string wide = R"({"printer":"Receipt Printer","settings":[],"members":{)";
  for (size_t i = 0; wide.size() < serve::kMaximumBody - 32; ++i) {
    wide += "\"" + std::to_string(i) + "\":0,";
  }
  wide += "\"last\":0}}";
  std::string many = R"({"printer":"Receipt Printer","settings":[],"lists":[)";
  while (many.size() < serve::kMaximumBody - 16) {
    many += "{},";
  }
  many += "{}]}";
  const std::string file = json{{"printer", "Receipt Printer"},
                                {"name", "many.json"},
                                {"file", within(serve::kMaximumJsonEntries)}}
                               .dump();
  const std::string entries =
      " is too large to read: it holds more than 200000 entries (members of objects and elements "
      "of lists)";
  const struct {
    const char* what;
    const std::string& body;
    std::string message;
  } refused[] = {
      {"many objects", many, "the request" + entries},
      {"many members", wide, "the request" + entries},
      {"an import file of many objects", file, "many.json" + entries},
  };
  m_client->set_read_timeout(120, 0);  // the sanitizers' build reads slowly
  for (const auto& test : refused) {
    SCOPED_TRACE(test.what);
    const auto response = Send({"POST", "/api/plan", test.body});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(json::parse(response->body).value("error", ""), test.message);
  }
  // The largest body within the limit (the printer and the settings count too).
  const auto answered = Send({"POST", "/api/plan", within(serve::kMaximumJsonEntries - 3)});
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200) << answered->body.substr(0, 200);
  EXPECT_EQ(Send({"POST", "/api/plan", within(serve::kMaximumJsonEntries - 2)})->status, 413);
  ExpectNothingWritten();
}

TEST_F(ServeTest, ListsThePrintersAndTheSettingsOfOne) {
  EXPECT_EQ(Get("/api/printers"),
            json::parse(R"({"printers":["Receipt Printer"],"selected":"Receipt Printer"})"));
  const json settings = Get("/api/settings?printer=Receipt%20Printer");
  EXPECT_EQ(settings["printer"], "Receipt Printer");
  EXPECT_EQ(settings["complete"], true);
  std::map<std::string, json> byKey;
  for (const json& setting : settings["settings"]) {
    byKey[setting["key"]] = setting;
  }
  EXPECT_EQ(byKey.size(), settings["settings"].size());
  EXPECT_EQ(
      byKey["printer.width"],
      json::parse(R"({"key":"printer.width","type":"kValueInteger","set":true,"value":576})"));
  EXPECT_EQ(byKey["font.placeholder"]["value"], "Font A");
  EXPECT_EQ(
      byKey["font.TTFSubstitutes"]["value"],
      json::parse(R"([["Arial","Font A"],["Courier New","Font B"],["Times New Roman","Font A"]])"));
  EXPECT_EQ(
      byKey["cutter.DocBegin.Mode"],
      json::parse(
          R"({"key":"cutter.DocBegin.Mode","type":"kValueInteger","set":false,"value":null})"));

  EXPECT_EQ(Get("/api/settings?printer=Kitchen", 404)["error"], "there is no printer \"Kitchen\"");
  EXPECT_EQ(Get("/api/settings", 400)["error"], "the \"printer\" parameter must name a printer");
  EXPECT_EQ(Get("/api/export?printer=%FF", 400)["error"],
            "the \"printer\" parameter must name a printer");
  ExpectNothingWritten();
}

TEST_F(ServeTest, APrinterThatCannotBeOpenedIsReported) {
  Sim().Inject(
      sim::Fault{"OpenPrinterW", ERROR_ACCESS_DENIED, 1, std::nullopt, std::nullopt, true});
  EXPECT_TRUE(Contains(Get("/api/settings?printer=Receipt%20Printer", 503)["error"],
                       "printer \"Receipt Printer\": "));
  Post("/api/apply",
       ApplyBody(json::array({Change("printer.width", "kValueInteger", 640)}), json::array({576})),
       503);
  Sim().ClearFaults();
  ExpectNothingWritten();
}

TEST_F(ServeTest, ExportIsTheFileOfKorvaneExport) {
  const auto response = Send({"GET", "/api/export?printer=Receipt%20Printer"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Disposition"),
            "attachment; filename=\"Receipt-Printer.json\"");
  EXPECT_EQ(response->body, Tool({"export"}));
  ExpectSafetyHeaders(*response);
  ExpectNothingWritten();
}

TEST_F(ServeTest, PlansEditsAndImportFilesWithTheCommandLinesChecks) {
  const json edits = {
      {"printer", "Receipt Printer"},
      {"settings", json::array({Change("printer.width", "kValueInteger", 640),
                                Change("font.placeholder", "kValueString", "Font A"),
                                Change("udp.Options", "kArrayInteger", {1, 2})})}};
  EXPECT_EQ(Post("/api/plan", edits), json::parse(R"({"printer":"Receipt Printer",
      "changes":[{"key":"printer.width","type":"kValueInteger","before":576,"after":640},
                 {"key":"udp.Options","type":"kArrayInteger","before":null,"after":[1,2]}],
      "unchanged":[{"key":"font.placeholder","type":"kValueString","value":"Font A"}]})"));

  const std::string file = Tool({"export"});
  const json import =
      Post("/api/plan", {{"printer", "Receipt Printer"}, {"file", file}, {"name", "receipt.json"}});
  EXPECT_EQ(import["changes"], json::array());
  EXPECT_EQ(import["unchanged"].size(), json::parse(file)["settings"].size());

  // A bad file gets the messages that `korvane import` prints for it, its entries and their
  // elements counted from 1 as a person reads them (the command line counts as JSON does).
  const std::string bad =
      R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":"wide"},
      {"key":"font.TTFSubstitutes","type":"kArrayFontPair","value":[["Arial","A"],["Arial",""]]},
      {"key":"udp.Options","type":"kArrayInteger","value":[1,"2"]},
      {"key":"layout.ScalingMode","type":"kValueFloat","value":1},
      {"key":"resolution.1.x","type":"kValueInteger","value":1},
      {"key":"RESOLUTION.1.X","type":"kValueInteger","value":2}]})";
  const fs::path badFile = m_folder / "bad.json";
  std::ofstream(badFile) << bad;
  const json refused =
      Post("/api/plan", {{"printer", "Receipt Printer"}, {"file", bad}, {"name", "bad.json"}}, 400);
  EXPECT_EQ(refused["error"], "nothing was changed");
  const std::string same = R"(: "value": expected an integer, found "wide")";
  EXPECT_EQ(refused["problems"],
            json::array({"bad.json: entry 1 \"printer.width\"" + same,
                         "bad.json: entry 2 \"font.TTFSubstitutes\": pair 2 has an empty name, "
                         "which would end the substitution table there",
                         "bad.json: entry 3 \"udp.Options\": \"value\": element 2: expected an "
                         "integer, found \"2\"",
                         "bad.json: entry 4 \"layout.ScalingMode\": \"type\" must name a value "
                         "type (integer ... layout-array), found \"kValueFloat\"",
                         "bad.json: entry 6 \"RESOLUTION.1.X\": the key is given twice (also "
                         "entry 5)"}));
  const std::string printed = Tool({"import", badFile.string()});
  for (const char* line :
       {"settings[0] \"printer.width\": \"value\": expected an integer",
        "settings[1] \"font.TTFSubstitutes\": pair 1 has an empty name",
        "settings[2] \"udp.Options\": \"value\": element 1: expected an integer",
        "settings[5] \"RESOLUTION.1.X\": the key is given twice (also settings[4])"}) {
    EXPECT_TRUE(Contains(printed, line)) << printed;
  }
  ExpectNothingWritten();
}

// The editors' fields are checked by the server, as a write is, with no printer opened: each
// setting gets its value as an export file holds it, or the problem in a person's words with the
// element and the name it is about; a value it gives is one the plan takes.
TEST_F(ServeTest, ChecksTheEditorsFieldsAsAWriteIsChecked) {
  const json answer =
      Post("/api/check",
           {{"settings",
             json::array(
                 {{{"key", "printer.width"}, {"type", "integer"}, {"fields", "640"}},
                  {{"key", "PRINTER.WIDTH"}, {"type", "kValueInteger"}, {"fields", "3000000000"}},
                  {{"key", "font.TTFSubstitutes"},
                   {"type", "kArrayFontPair"},
                   {"fields", json::array({json::array({"Arial", "Font B"}),
                                           json::array({"Courier New", "Font B"}),
                                           json::array({std::string(32, 'x'), "Font A"})})}},
                  {{"key", "font.TTFSubstitutes"},
                   {"type", "kArrayFontPair"},
                   {"fields", json::array({json::array({"Arial", ""})})}},
                  {{"key", "udp.Options"}, {"type", "kArrayInteger"}, {"fields", {"1", "x"}}},
                  {{"key", "layout"}, {"type", "kValueLayout"}, {"fields", "00"}}})}});
  const std::string x32(32, 'x');
  EXPECT_EQ(answer, json::parse(R"({"settings":[
      {"key":"printer.width","type":"kValueInteger","value":640},
      {"key":"PRINTER.WIDTH","type":"kValueInteger",
       "problem":{"message":"\"3000000000\" is outside the 32-bit range"}},
      {"key":"font.TTFSubstitutes","type":"kArrayFontPair","problem":{"message":
       "pair 3: the face name \")" +
                                x32 + R"(\" is longer than 31 UTF-16 code units",
       "element":2,"part":0}},
      {"key":"font.TTFSubstitutes","type":"kArrayFontPair","problem":{"message":
       "pair 1 has an empty name, which would end the substitution table there",
       "element":0,"part":1}},
      {"key":"udp.Options","type":"kArrayInteger",
       "problem":{"message":"element 2: expected a decimal integer, found \"x\"","element":1}},
      {"key":"layout","type":"kValueLayout",
       "problem":{"message":"expected 384 hexadecimal digits (192 bytes), found 2"}}]})"));
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
  const json plan =
      Post("/api/plan", {{"printer", "Receipt Printer"},
                         {"settings", json::array({Change("printer.width", "kValueInteger",
                                                          answer["settings"][0]["value"])})}});
  EXPECT_EQ(plan["changes"][0]["after"], 640);

  const std::string deep = R"({"settings":)" + std::string(70, '[') + std::string(70, ']') + "}";
  const json entry = {{"key", "printer.width"}, {"type", "kValueInteger"}, {"fields", "1"}};
  const auto with = [&](const char* member, json value) {
    json changed = entry;
    changed[member] = std::move(value);
    return json{{"settings", json::array({changed})}}.dump();
  };
  const struct {
    const char* what;
    std::string body;
    int status;
    std::string message;
  } refused[] = {
      {"not JSON", "{\"settings\": ", 400, "the request is not JSON as the tool reads it"},
      {"no settings", "{}", 400, "\"settings\" must be a list of {\"key\", \"type\", \"fields\"}"},
      {"too deep", deep, 413, "lists and objects are nested deeper than 64 levels"},
      {"another member", with("value", 1), 400,
       "settings[0]: an entry must be an object of \"key\", \"type\" and \"fields\""},
      {"no key", with("key", ""), 400, "settings[0]: \"key\" must be a non-empty string"},
      {"unknown type", with("type", "kValueFloat"), 400,
       "settings[0]: \"type\" must name a value type (integer ... layout-array), found "
       "\"kValueFloat\""},
      {"fields of another shape", with("fields", 1), 400,
       "settings[0]: the fields of integer are one string"},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.what);
    const auto response = Send({"POST", "/api/check", test.body});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, test.status) << response->body;
    EXPECT_TRUE(Contains(json::parse(response->body).value("error", ""), test.message))
        << response->body;
  }
  ExpectNothingWritten();
}

TEST_F(ServeTest, RefusesMalformedRequestsAndWritesNothing) {
  std::string deep = R"({"printer":"Receipt Printer","settings":)";
  deep += std::string(70, '[') + std::string(70, ']') + "}";
  const json good = Change("printer.width", "kValueInteger", 640);
  const struct {
    const char* what;
    std::string path;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"not JSON", "/api/apply", "{\"printer\": ", 400,
       "the request is not JSON as the tool reads it: parse error at line 1, column 13"},
      {"not an object", "/api/plan", "[1]", 400, "the request must be a JSON object"},
      {"too deep", "/api/plan", deep, 413, "lists and objects are nested deeper than 64 levels"},
      {"a member twice", "/api/apply",
       R"({"printer":"Receipt Printer","printer":"Kitchen","settings":[],"before":[]})", 400,
       "the member \"printer\" appears twice in one object"},
      {"no printer", "/api/plan", json{{"settings", json::array()}}.dump(), 400,
       "\"printer\" must name a printer"},
      {"printer not a string", "/api/apply",
       json{{"printer", 7}, {"settings", json::array()}, {"before", json::array()}}.dump(), 400,
       "\"printer\" must name a printer"},
      {"settings not a list", "/api/apply",
       json{{"printer", "Receipt Printer"},
            {"settings", "printer.width=640"},
            {"before", json::array()}}
           .dump(),
       400, "\"settings\" must be a list"},
      {"file not text", "/api/plan", json{{"printer", "Receipt Printer"}, {"file", 1}}.dump(), 400,
       "\"file\" and \"name\" must be strings"},
      {"value of the wrong type", "/api/apply",
       ApplyBody(json::array({Change("printer.width", "kValueInteger", "640")}), json::array({576}))
           .dump(),
       400,
       "the changes: entry 1 \"printer.width\": \"value\": expected an integer, found \"640\""},
      {"unknown type", "/api/apply",
       ApplyBody(json::array({Change("printer.width", "kValueFloat", 1)}), json::array({576}))
           .dump(),
       400, "\"type\" must name a value type (integer ... layout-array), found \"kValueFloat\""},
      {"font name too long", "/api/apply",
       ApplyBody(json::array({Change("font.TTFSubstitutes", "kArrayFontPair",
                                     json::array({json::array({"Arial", std::string(32, 'x')})}))}),
                 json::array({nullptr}))
           .dump(),
       400, "is longer than 31 UTF-16 code units"},
      {"a value the library keeps its own data in", "/api/apply",
       ApplyBody(json::array({Change("featurekeyword", "kArrayByte", "00")}),
                 json::array({nullptr}))
           .dump(),
       400, "\"FeatureKeyword\" is where the library keeps the driver's feature options"},
      {"no before", "/api/apply",
       json{{"printer", "Receipt Printer"}, {"settings", json::array({good})}}.dump(), 400,
       "\"before\" must list"},
      {"before too short", "/api/apply", ApplyBody(json::array({good}), json::array()).dump(), 400,
       "\"before\" must list"},
      {"before of the wrong type", "/api/apply",
       ApplyBody(json::array({good}), json::array({"576"})).dump(), 400,
       "before, entry 1 \"printer.width\": expected an integer"},
      {"unknown printer", "/api/apply",
       json{{"printer", "Kitchen"},
            {"settings", json::array({good})},
            {"before", json::array({576})}}
           .dump(),
       404, "there is no printer \"Kitchen\""},
      {"unknown printer, plan", "/api/plan",
       json{{"printer", "Kitchen"}, {"settings", json::array({good})}}.dump(), 404,
       "there is no printer \"Kitchen\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const auto response = Send({"POST", test.path, test.body});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, test.status) << response->body;
    // The message and, when the request's settings were at fault, each problem.
    const json answer = json::parse(response->body);
    std::string messages = answer["error"];
    for (const json& problem : answer.value("problems", json::array())) {
      messages += "\n" + problem.get<std::string>();
    }
    EXPECT_TRUE(Contains(messages, test.message)) << messages;
    ExpectNothingWritten();
  }
}

TEST_F(ServeTest, AppliesChangesAndTheToolReadsThemBack) {
  const json applied = Post(
      "/api/apply",
      ApplyBody(
          json::array({Change("printer.width", "kValueInteger", 640),
                       Change("font.placeholder", "kValueString", "Counter"),
                       Change("font.TTFSubstitutes", "kArrayFontPair",
                              json::parse(R"([["Arial","Font B"],["Courier New","Font B"]])")),
                       Change("resolution.1.x", "kValueInteger", 203)}),
          json::array(
              {576, "Font A",
               json::parse(
                   R"([["Arial","Font A"],["Courier New","Font B"],["Times New Roman","Font A"]])"),
               203})));
  EXPECT_EQ(applied["ok"], true);
  std::vector<std::string> outcomes;
  for (const json& result : applied["results"]) {
    outcomes.push_back(result["outcome"]);
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"written", "written", "written", "unchanged"}));
  EXPECT_EQ(Tool({"get", "printer.width"}), "640\n");
  EXPECT_EQ(Tool({"get", "font.placeholder"}), "Counter\n");
  EXPECT_EQ(Tool({"get", "font.TTFSubstitutes"}),
            "[[\"Arial\",\"Font B\"],[\"Courier New\",\"Font B\"]]\n");
}

// The page's changes are recorded with its note; the history lists them newest first, each with
// its settings; an undo sends a change's before-values with its after-values as what the page
// showed, so that a setting changed since is not written, and is recorded as the undo.
TEST_F(ServeTest, TheHistoryListsChangesAndAnUndoIsRecordedAsOne) {
  json body = ApplyBody(json::array({Change("printer.width", "kValueInteger", 640),
                                     Change("resolution.1.x", "kValueInteger", 180)}),
                        json::array({576, 203}));
  body["message"] = "wider paper";
  const json applied = Post("/api/apply", body);
  ASSERT_TRUE(applied["change"].is_string()) << applied.dump();
  const std::string id = applied["change"];
  json history = Get("/api/history?printer=Receipt%20Printer");
  ASSERT_EQ(history["changes"].size(), 1u) << history.dump();
  EXPECT_EQ(history["changes"][0]["id"], id);
  EXPECT_EQ(history["changes"][0]["program"], "korvane serve");
  EXPECT_EQ(history["changes"][0]["message"], "wider paper");
  EXPECT_EQ(history["changes"][0]["state"], "done");
  EXPECT_EQ(history["changes"][0]["settings"][0],
            json::parse(R"({"key": "printer.width", "type": "kValueInteger", "before": 576,
                            "after": 640, "recorded": true})"));

  EXPECT_EQ(Tool({"set", "resolution.1.x", "190"}), "resolution.1.x = 190\n");
  json undo = ApplyBody(json::array({Change("printer.width", "kValueInteger", 576),
                                     Change("resolution.1.x", "kValueInteger", 203)}),
                        json::array({640, 180}));
  undo["undo"] = id.substr(0, 6);
  const json undone = Post("/api/apply", undo);
  EXPECT_EQ(undone["results"][0]["outcome"], "written");
  EXPECT_EQ(undone["results"][1]["outcome"], "changed meanwhile");
  EXPECT_EQ(Tool({"get", "printer.width"}), "576\n");
  EXPECT_EQ(Tool({"get", "resolution.1.x"}), "190\n");
  history = Get("/api/history?printer=Receipt%20Printer");
  ASSERT_EQ(history["changes"].size(), 3u);
  EXPECT_EQ(history["changes"][0]["undo"], id);

  undo["undo"] = "ffffffffffff";
  EXPECT_TRUE(Contains(Post("/api/apply", undo, 404)["error"].get<std::string>(),
                       "no change ffffffffffff"));
  undo["undo"] = 5;
  Post("/api/apply", undo, 400);
  Get("/api/history?printer=Nobody", 404);
}

// The page restores a whole printer's export as `korvane import` does: its plan says "all" and
// shows the settings inside the library's values, and its apply with that marker writes them.
TEST_F(ServeTest, RestoresAWholePrintersExport) {
  const std::string file = Tool({"export", "--all"});
  ASSERT_EQ(Tool({"set", "layout.ScalingMode", "2"}), "layout.ScalingMode = 2\n");
  const json plan =
      Post("/api/plan", {{"printer", "Receipt Printer"}, {"file", file}, {"name", "all.json"}});
  EXPECT_EQ(plan["all"], true);
  ASSERT_EQ(plan["changes"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["changes"][0]["key"], "FeatureKeyword");
  EXPECT_EQ(plan["changes"][0]["settings"], json::parse(R"([{"key":"layout.ScalingMode",
      "type":"kValueInteger","from":2,"to":0}])"));
  const json change = plan["changes"][0];
  json body = ApplyBody(json::array({Change(change["key"], change["type"], change["after"])}),
                        json::array({change["before"]}));
  // Without the marker the library's own value is refused, as in a file that is not a whole
  // printer's.
  EXPECT_EQ(Post("/api/apply", body, 400)["error"], "nothing was changed");
  body["all"] = true;
  const json applied = Post("/api/apply", body);
  EXPECT_EQ(applied["ok"], true) << applied.dump();
  EXPECT_EQ(applied["results"][0]["outcome"], "written");
  EXPECT_EQ(Tool({"get", "layout.ScalingMode"}), "0\n");
}

TEST_F(ServeTest, ASettingChangedMeanwhileIsNotWritten) {
  // Another page changes the width after this one showed 576.
  ASSERT_EQ(
      Post("/api/apply", ApplyBody(json::array({Change("printer.width", "kValueInteger", 600)}),
                                   json::array({576})))["ok"],
      true);
  const json applied =
      Post("/api/apply", ApplyBody(json::array({Change("printer.width", "kValueInteger", 640),
                                                Change("resolution.1.x", "kValueInteger", 180)}),
                                   json::array({576, 203})));
  EXPECT_EQ(applied["ok"], false);
  EXPECT_EQ(applied["results"][0]["outcome"], "changed meanwhile");
  EXPECT_EQ(applied["results"][0]["now"], 600);
  EXPECT_EQ(applied["results"][1]["outcome"], "written");
  EXPECT_EQ(Tool({"get", "printer.width"}), "600\n");
  EXPECT_EQ(Tool({"get", "resolution.1.x"}), "180\n");

  // And a command that changes it while the page shows 600.
  EXPECT_EQ(Tool({"set", "printer.width", "610"}), "printer.width = 610\n");
  const json again = Post(
      "/api/apply",
      ApplyBody(json::array({Change("printer.width", "kValueInteger", 640)}), json::array({600})));
  EXPECT_EQ(again["results"][0]["outcome"], "changed meanwhile");
  EXPECT_EQ(again["results"][0]["now"], 610);
  EXPECT_EQ(Tool({"get", "printer.width"}), "610\n");
}

TEST_F(ServeTest, AWriteThePrinterRefusesIsPutBack) {
  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY, 3);
  const json applied = Post(
      "/api/apply", ApplyBody(json::array({Change("printer.width", "kValueInteger", 640),
                                           Change("resolution.1.x", "kValueInteger", 180),
                                           Change("barcode.HRIHeight.FontA", "kValueInteger", 30),
                                           Change("resolution.1.y", "kValueInteger", 180)}),
                              json::array({576, 203, 24, 203})));
  EXPECT_EQ(applied["ok"], false);
  EXPECT_EQ(applied["stoppedAt"], "barcode.HRIHeight.FontA");
  EXPECT_EQ(applied["putBack"], 2);
  EXPECT_EQ(applied["notTried"], 1);
  const json& results = applied["results"];
  EXPECT_EQ(results[0]["outcome"], "written");
  EXPECT_EQ(results[0]["putBack"], true);
  EXPECT_EQ(results[2]["outcome"], "failed");
  EXPECT_EQ(results[2]["failure"], "the library refused the write");
  EXPECT_EQ(results[3]["outcome"], "not tried");
  EXPECT_EQ(ReadText(m_sampleFile), m_fileBefore);
  EXPECT_EQ(Tool({"get", "printer.width"}), "576\n");
}

// `korvane serve` as a process of its own over the fixture's store, its output on a pipe (or a
// terminal, when `terminal` is set) and, with an address file, its addresses there.
class ServeProcess {
 public:
  ServeProcess(const fs::path& store, std::vector<std::string> arguments, bool terminal = false) {
    arguments.insert(arguments.begin(), {"korvane", "--store", store.string(), "serve"});
    int ends[2] = {-1, -1};
    std::string terminalName;
    if (terminal) {
      ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(ends[0], 0);
      EXPECT_EQ(::grantpt(ends[0]), 0);
      EXPECT_EQ(::unlockpt(ends[0]), 0);
      terminalName = ::ptsname(ends[0]);
    } else {
      EXPECT_EQ(::pipe(ends), 0);
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      const int out = terminal ? ::open(terminalName.c_str(), O_WRONLY) : ends[1];
      ::dup2(out, 1);
      ::close(ends[0]);
      std::vector<char*> argv;
      for (std::string& argument : arguments) {
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      ::execv(KORVANE_TOOL_BINARY, argv.data());
      ::_exit(127);
    }
    if (!terminal) {
      ::close(ends[1]);
    }
    m_out = ::fdopen(ends[0], "r");
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  ~ServeProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out != nullptr) {
      std::fclose(m_out);
    }
  }

  pid_t Pid() const { return m_pid; }

  // The next line of the output; empty at its end.
  std::string Line() {
    char line[1024] = {};
    return std::fgets(line, sizeof(line), m_out) != nullptr ? line : "";
  }

  void Signal(int signal) { ::kill(m_pid, signal); }

  // The exit status, or -1 when it ended otherwise.
  int Wait() {
    int status = 0;
    const pid_t ended = ::waitpid(m_pid, &status, 0);
    m_pid = 0;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The resident memory and its peak so far, in KiB.
  std::pair<long, long> Memory() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    long rss = 0;
    long peak = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) {
        rss = std::stol(line.substr(6));
      } else if (line.rfind("VmHWM:", 0) == 0) {
        peak = std::stol(line.substr(6));
      }
    }
    return {rss, peak};
  }

 private:
  pid_t m_pid = 0;
  FILE* m_out = nullptr;
};

// The lines of an address file once it holds `count` of them (30 s at most).
std::vector<std::string> AddressLines(const fs::path& file, size_t count) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    lines.clear();
    std::istringstream text(ReadText(file));
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    if (lines.size() >= count) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

// The session of an address, exchanged as the page does it; empty when refused.
std::string OpenSession(const std::string& address) {
  std::smatch match;
  static const std::regex pattern(R"(^http://([0-9.]+):(\d+)/#token=([0-9a-f]{64})$)");
  if (!std::regex_search(address, match, pattern)) {
    ADD_FAILURE() << address;
    return {};
  }
  const std::string host = std::string(match[1]) + ":" + std::string(match[2]);
  httplib::Client client(match[1], std::stoi(match[2]));
  const auto answer = client.Post("/api/session", {{"Host", host}, {"Origin", "http://" + host}},
                                  json{{"token", match[3]}}.dump(), "application/json");
  return answer && answer->status == 200 ? json::parse(answer->body).value("session", "") : "";
}

int PortOf(const std::string& address) {
  const size_t colon = address.find(':', 7);
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

// The address opens a session, so it goes where only the user reads it: to a terminal, or to the
// file that --address-file names (made with mode 0600, each new address appended), and never to
// an output that a log or a pipe may keep. `--listen ::ffff:127.0.0.1` is 127.0.0.1.
TEST_F(ServeTest, TheAddressGoesOnlyWhereTheUserAloneReadsIt) {
  {
    ServeProcess piped(m_store, {"--port", "0"});
    EXPECT_EQ(piped.Line(), "");
    EXPECT_EQ(piped.Wait(), 2);
  }
  {
    ServeProcess terminal(m_store, {"--port", "0"}, true);
    const std::string line = terminal.Line();
    const std::smatch address = Match(line, R"(at (http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64}))");
    ASSERT_FALSE(address.empty()) << line;
    EXPECT_FALSE(OpenSession(address[1]).empty());
    terminal.Signal(SIGINT);
    EXPECT_EQ(terminal.Wait(), 0);
  }
  const fs::path file = m_folder / "address";
  ServeProcess server(
      m_store, {"--port", "0", "--listen", "::ffff:127.0.0.1", "--address-file", file.string()});
  std::vector<std::string> lines = AddressLines(file, 1);
  ASSERT_EQ(lines.size(), 1u);
  const int port = PortOf(lines[0]);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(lines[0].substr(0, base.size() + 7), base + "#token=") << lines[0];
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string output = server.Line();
  output += server.Line();
  EXPECT_EQ(output, "korvane: serving the printers' settings at " + base +
                        "\nkorvane: the address to open, with its secret, is the last line of " +
                        file.string() +
                        "; each address opens one browser tab: once it is used, the next one is "
                        "added there; Ctrl-C stops the server\n");
  EXPECT_FALSE(OpenSession(lines[0]).empty());
  output = server.Line();
  EXPECT_EQ(output,
            "korvane: a browser opened the address; for another browser, open the last line of " +
                file.string() + "\n");
  lines = AddressLines(file, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1], lines[0]);
  EXPECT_FALSE(OpenSession(lines[1]).empty());
  server.Signal(SIGINT);
  for (std::string line; !(line = server.Line()).empty();) {
    output += line;
  }
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_TRUE(Contains(output, "korvane: stopped\n")) << output;
  EXPECT_FALSE(Contains(output, "#token=")) << output;

  // A file that others can read is not written.
  const fs::path shared = m_folder / "shared";
  std::ofstream(shared) << "";
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ServeProcess refused(m_store, {"--port", "0", "--address-file", shared.string()});
  EXPECT_EQ(refused.Line(), "");
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(ReadText(shared), "");
}

// The server's memory under 200 connections without a session from 4 addresses, each sending
// the token's exchange a body, half of them a declared 8 MiB sent a MiB at once, half 400 bytes
// trickling: it stays far below what the bodies would take (a generous ceiling of 64 MiB), and
// once they are gone it comes back to about where it was.
TEST_F(ServeTest, BodiesWithoutASessionTakeBoundedMemoryAndGiveItBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory for themselves";
#endif
  const fs::path file = m_folder / "address";
  ServeProcess server(m_store, {"--port", "0", "--address-file", file.string()});
  const std::vector<std::string> lines = AddressLines(file, 1);
  ASSERT_EQ(lines.size(), 1u);
  const std::string session = OpenSession(lines[0]);
  ASSERT_FALSE(session.empty());
  const int port = PortOf(lines[0]);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const long rest = server.Memory().first;
  {
    std::vector<std::unique_ptr<Connection>> bodies;
    const std::string head = "POST /api/session HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                             host + "\r\nContent-Type: application/json\r\nContent-Length: ";
    const std::string mebibyte(1 << 20, ' ');
    for (int i = 0; i < 200; ++i) {
      bodies.push_back(std::make_unique<Connection>(port, 1 + i % 4));
      ASSERT_TRUE(bodies.back()->Connected()) << i;
      if (i % 2 == 0) {
        bodies.back()->Send(head + "8388608\r\n\r\n{\"token\": \"");
        bodies.back()->Send(mebibyte);
      } else {
        bodies.back()->Send(head + "400\r\n\r\n{\"token\": \"");
      }
    }
    for (int second = 0; second < 2; ++second) {
      for (size_t i = 1; i < bodies.size(); i += 2) {
        bodies[i]->Send("a");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_LT(server.Memory().second, 64 * 1024) << "KiB at the peak, " << rest << " at rest";
  }
  long now = 0;
  for (int i = 0; i < 100 && (now = server.Memory().first) > rest + 8 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(now, rest + 8 * 1024) << "KiB after the bodies, " << rest << " before";
}

// After Ctrl-C the server sends the answers under way; a client that reads them slowly is said
// on the terminal, and a second Ctrl-C stops the server at once, with the same last line.
TEST_F(ServeTest, ASecondInterruptStopsAServerThatWaitsForASlowClient) {
  const fs::path file = m_folder / "address";
  ServeProcess server(m_store, {"--port", "0", "--address-file", file.string()});
  const std::vector<std::string> lines = AddressLines(file, 1);
  ASSERT_EQ(lines.size(), 1u);
  const int port = PortOf(lines[0]);
  server.Line();
  server.Line();
  // Page files asked for again and again on one connection, and their answers never read: the
  // server's writes fill the connection and wait.
  Connection slow(port);
  ASSERT_TRUE(slow.Connected());
  const int small = 4096;
  ::setsockopt(slow.Socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  const std::string request =
      "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string requests;
  for (int i = 0; i < 400; ++i) {
    requests += request;
  }
  ::send(slow.Socket(), requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.Signal(SIGINT);
  EXPECT_EQ(server.Line(),
            "korvane: stopping once 1 answer is sent to a slow client (a minute at most); Ctrl-C "
            "again stops at once\n");
  server.Signal(SIGINT);
  EXPECT_EQ(server.Line(), "korvane: stopped\n");
  EXPECT_EQ(server.Wait(), 0);
}

TEST_F(ServeTest, ABusyPortIsReported) {
  serve::WebServer second(*m_api);
  std::string error;
  EXPECT_FALSE(second.Bind("127.0.0.1", m_port, error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1 port " + std::to_string(m_port));
  EXPECT_FALSE(second.Bind("not an address", 0, error));
}

// --open hands the browser a private file that forwards to the address, so the token shows on
// no command line; the file goes with the launcher. The browser gets Ctrl-C as usual.
TEST(BrowserLauncherTest, OpensAPrivateForwardingFile) {
  const fs::path folder =
      fs::temp_directory_path() / ("korvane-opener-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string seen = (folder / "seen").string();
  {
    // A stand-in for the desktop's opener: it notes its argument, the file's mode and text, and
    // the signals blocked in it (bash, unlike dash, keeps those it was started with).
    std::ofstream opener(folder / "xdg-open");
    opener << "#!/bin/bash\necho \"$1\" > '" << seen << ".argument'\nstat -c %a \"$1\" > '" << seen
           << ".mode'\nsed -n 's/^SigBlk:\\t//p' /proc/$$/status > '" << seen
           << ".blocked'\ncat \"$1\" > '" << seen << ".tmp'\nmv '" << seen << ".tmp' '" << seen
           << "'\n";
  }
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  const char* original = std::getenv("PATH");
  const std::string path = original != nullptr ? original : "";
  ::setenv("PATH", (folder.string() + ":" + path).c_str(), 1);
  const std::string token(64, 'f');
  fs::path forwarding;
  {
    // As `korvane serve` runs it: Ctrl-C is blocked in the server, but not in the browser.
    serve::InterruptWaiter interrupt;
    serve::BrowserLauncher launcher;
    std::string error;
    const std::string address = "http://127.0.0.1:1234/?token=" + token;
    ASSERT_TRUE(launcher.Open(address, error)) << error;
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string page = ReadText(seen);
    EXPECT_TRUE(Contains(page, "content=\"0;url=" + address + "\"")) << page;
    EXPECT_EQ(ReadText(seen + ".mode"), "600\n");
    const uint64_t blocked = std::stoull(ReadText(seen + ".blocked"), nullptr, 16);
    EXPECT_EQ(blocked & ((1u << (SIGINT - 1)) | (1u << (SIGTERM - 1))), 0u) << std::hex << blocked;
    const std::string argument = ReadText(seen + ".argument");
    EXPECT_FALSE(Contains(argument, token)) << argument;
    forwarding = fs::path(argument.substr(0, argument.find('\n')));
    EXPECT_TRUE(fs::exists(forwarding)) << forwarding;
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(fs::exists(forwarding.parent_path())) << forwarding;
  fs::remove_all(folder);
}

// --open on a machine without a browser says so in one line of its own: the opener's messages are
// not shown, and its failure (or its absence) is told as such.
TEST(BrowserLauncherTest, SaysInOneLineThatNoBrowserCouldBeOpened) {
  const fs::path folder =
      fs::temp_directory_path() / ("korvane-no-browser-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    // As the desktop's opener does when it finds no browser.
    std::ofstream opener(folder / "xdg-open");
    opener << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\necho more\n"
              "exit 3\n";
  }
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  const char* original = std::getenv("PATH");
  const std::string path = original != nullptr ? original : "";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {folder.string() + ":" + path,
       "no browser could be opened on this machine (xdg-open found none); open the address "
       "yourself"},
      {(folder / "none").string(),
       "no browser could be opened: xdg-open is not installed; open the address yourself"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    ::setenv("PATH", test.path.c_str(), 1);
    serve::BrowserLauncher launcher;
    std::string error;
    EXPECT_FALSE(launcher.Open("http://127.0.0.1:1234/#token=" + std::string(64, 'f'), error));
    EXPECT_EQ(error, test.error);
  }
  ::setenv("PATH", path.c_str(), 1);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvane::tool
