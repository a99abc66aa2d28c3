// korvane.exe serve under Wine over a printer in Wine's own spooler: the address's token, which
// goes to the address file (the output is a pipe), is exchanged for a session as the page does
// it, one setting is read and one written over HTTP, and the write reaches the spooler. No number
// of connections without a session crowds out one with it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

using json = nlohmann::json;

// Runs the built program as a separate process and checks it from outside, through raw HTTP text
// on sockets and through the spooler's own data. The fixture prepares a printer, starts the server
// and learns its port and token before a test's body runs. Exchange opens a connection for one
// request and reads until the server closes it, while Connection stays open and finds an answer's
// end by its length. The token can be exchanged once, so a test opens one session and passes it to
// its later requests.
std::string PercentEncoded(const std::string& text) {
  std::string encoded;
  // Unsigned, because std::isalnum is undefined for negative values and c >> 4 must stay within 0
  // to 15 to index the digits. A blank (0x20) becomes "%20".
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      encoded += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 0xF];
    }
  }
  return encoded;
}

// A connection of the test's own, from 127.0.0.1 or another loopback address 127.0.0.`from`.
class Connection {
 public:
  Connection(int port, int from = 1) : m_socket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<u_long>(from));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The chain stops at the first step that fails. For `from` 1 the bind is left out and connect
    // chooses the source address.
    m_connected =
        m_socket != INVALID_SOCKET &&
        (from == 1 || bind(m_socket, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0) &&
        connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  // The destructor closes the socket, so a copy would close the same handle twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (m_socket != INVALID_SOCKET) {
      closesocket(m_socket);
    }
  }

  bool Connected() const { return m_connected; }
  // True only when a single send call took the whole text.
  bool Send(const std::string& text) {
    return send(m_socket, text.data(), static_cast<int>(text.size()), 0) ==
           static_cast<int>(text.size());
  }
  // The status of one answer with a Content-Length (0 when none came within `seconds`); the
  // connection stays open.
  int ReadStatus(int seconds) {
    // Milliseconds, applied to each recv: the wait starts anew with every piece that arrives.
    DWORD timeout = static_cast<DWORD>(seconds) * 1000;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
    std::string text;
    char buffer[4096];
    for (;;) {
      const size_t end = text.find("\r\n\r\n");
      const size_t length = text.find("Content-Length: ");
      // The answer is complete once the head, its 4-byte blank line and the stated length are
      // there: with `end` at 200 and a length of 50, at 254 bytes. 16 is the length of
      // "Content-Length: ", and stoul stops at the line's end.
      if (end != std::string::npos && length != std::string::npos &&
          text.size() >= end + 4 + std::stoul(text.substr(length + 16))) {
        // In "HTTP/1.1 200 OK" the status starts at index 9. Bytes received beyond this answer are
        // dropped with `text`, so a caller reads one answer before it sends the next request.
        return std::stoi(text.substr(9, 3));
      }
      const int got = recv(m_socket, buffer, sizeof(buffer), 0);
      // A timeout, an error and a close by the server all end here as status 0.
      if (got <= 0) {
        return 0;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  SOCKET m_socket;
  bool m_connected = false;
};

struct Answer {
  // Stays 0 when the exchange failed, which matches no status that a test expects.
  int status = 0;
  std::string head;
  std::string body;
};

// One HTTP/1.1 exchange on a connection of its own.
Answer Exchange(int port, const std::string& request) {
  Answer answer;
  const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == INVALID_SOCKET) {
    // ASSERT macros need a function that returns void; this one records the failure and returns an
    // empty answer.
    ADD_FAILURE() << "socket failed";
    return answer;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ADD_FAILURE() << "connect failed: " << WSAGetLastError();
    closesocket(connection);
    return answer;
  }
  send(connection, request.data(), static_cast<int>(request.size()), 0);
  std::string text;
  char buffer[4096];
  // Ends when the server closes, with no time limit of its own, so a request should ask for
  // "Connection: close".
  for (int got; (got = recv(connection, buffer, sizeof(buffer), 0)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  closesocket(connection);
  const size_t end = text.find("\r\n\r\n");
  // 12 bytes are the 9 before the status and its 3 digits, so the stoi below has something to
  // read.
  if (end == std::string::npos || text.size() < 12) {
    ADD_FAILURE() << "no HTTP answer: " << text;
    return answer;
  }
  answer.status = std::stoi(text.substr(9, 3));
  answer.head = text.substr(0, end);
  answer.body = text.substr(end + 4);
  return answer;
}

// The name goes into the pattern as it is and is matched case-sensitively. The leading line break
// keeps the status line from matching. A missing header and an empty one both give an empty
// string.
std::string HeaderOf(const Answer& answer, const std::string& name) {
  std::smatch match;
  if (std::regex_search(answer.head, match, std::regex("\r\n" + name + ": ([^\r]*)"))) {
    return match[1];
  }
  return {};
}

class ServeWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    Bytes oem(364);
    ASSERT_TRUE(m_printer.SetDevMode(MakeDevMode(m_printer.Name(), 64, oem), 9));
    // The known starting value: the first test expects to read 576 and states it again as the
    // value before its write.
    ASSERT_TRUE(m_printer.SetDword(L"printer.width", 576));
    StartServer();
  }

  void TearDown() override {
    // TearDown also runs after a failed SetUp, so the process and the pipe may not exist.
    if (m_process.hProcess != nullptr) {
      TerminateProcess(m_process.hProcess, 0);
      // TerminateProcess returns before the process is gone; the wait lets its handles close
      // before the address file is deleted.
      WaitForSingleObject(m_process.hProcess, 30000);
      CloseHandle(m_process.hProcess);
      CloseHandle(m_process.hThread);
    }
    if (m_output != nullptr) {
      CloseHandle(m_output);
    }
    DeleteFileW(m_addressFile.c_str());
    WSACleanup();
  }

  // Starts korvane.exe serve with its standard output on a pipe, and reads the address from the
  // address file.
  void StartServer() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    m_addressFile = std::wstring(temp, length) + L"korvane-serve-wine-test-" +
                    std::to_wstring(GetCurrentProcessId()) + L".txt";
    // A file left under the same name would otherwise be taken for this server's address.
    DeleteFileW(m_addressFile.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&m_output, &write, &inherit, 0));
    // The child needs to inherit the write end only; the read end stays with the test.
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
    const std::wstring program = ProgramFolder() + L"korvane.exe";
    // Not const, because CreateProcessW may write into the command line's buffer.
    std::wstring commandLine = L"\"" + program + L"\" --printer \"" + m_printer.Name() +
                               L"\" serve --port 0 --address-file \"" + m_addressFile + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &m_process);
    // While the test held its own copy of the write end, the read loop below would not see the
    // pipe end if the child exited early.
    CloseHandle(write);
    ASSERT_TRUE(started) << "CreateProcessW failed, error " << GetLastError();
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (line.find('\n') == std::string::npos && ReadFile(m_output, &c, 1, &got, nullptr) &&
           got == 1) {
      line += c;
    }
    // The first line on the pipe must not contain the token.
    EXPECT_EQ(line.find("#token="), std::string::npos) << line;
    line.clear();
    // Reads the whole file again every 10 ms, for about 30 seconds at most. The newline tells that
    // the line is complete; a missing or half-written file just leads to another round.
    for (int i = 0; i < 3000 && line.find('\n') == std::string::npos; ++i) {
      line = ReadAll(m_addressFile);
      Sleep(10);
    }
    std::smatch address;
    // Port 0 on the command line leaves the choice to the system, so the real port is known only
    // from this address.
    ASSERT_TRUE(std::regex_search(line, address,
                                  std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << line;
    m_port = std::stoi(address[1]);
    m_token = address[2];
    m_host = "127.0.0.1:" + std::to_string(m_port);
  }

  Answer Get(const std::string& path, const std::string& session) {
    return Exchange(m_port, "GET " + path + " HTTP/1.1\r\nHost: " + m_host +
                                "\r\nAuthorization: Bearer " + session +
                                "\r\nConnection: close\r\n\r\n");
  }

  // A POST as the page sends it.
  Answer Post(const std::string& path, const std::string& body, const std::string& session) {
    return Exchange(m_port, "POST " + path + " HTTP/1.1\r\nHost: " + m_host +
                                "\r\nAuthorization: Bearer " + session + "\r\nOrigin: http://" +
                                m_host + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body);
  }

  static std::string ReadAll(const std::wstring& path) {
    // Sharing for writing lets the file be opened while the server still has it open to write.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return {};
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
  }

  // Works once per server, since the exchange spends the token. A refusal gives an empty string,
  // which the caller's check of the length catches.
  std::string OpenSession() {
    const Answer exchanged = Post("/api/session", json{{"token", m_token}}.dump(), "");
    EXPECT_EQ(exchanged.status, 200) << exchanged.body;
    return exchanged.status == 200 ? json::parse(exchanged.body).value("session", "") : "";
  }

  // Constructed before SetUp and destroyed after TearDown, so the server is stopped before the
  // printer goes.
  WinePrinter m_printer;
  std::wstring m_addressFile;
  PROCESS_INFORMATION m_process{};
  // Kept open until TearDown: with no reader left, a later write by the server to its output would
  // fail.
  HANDLE m_output = nullptr;
  int m_port = 0;
  std::string m_token;
  std::string m_host;
};

TEST_F(ServeWineTest, ReadsAndWritesASettingOverHttp) {
  const Answer exchanged = Post("/api/session", json{{"token", m_token}}.dump(), "");
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  const std::string session = json::parse(exchanged.body).value("session", "");
  ASSERT_EQ(session.size(), 64u) << exchanged.body;
  // Spent by that exchange.
  EXPECT_EQ(Post("/api/session", json{{"token", m_token}}.dump(), "").status, 403);

  // The access rules hold in this build too: another name in Host is refused.
  const Answer rebound = Exchange(
      m_port, "GET /api/printers HTTP/1.1\r\nHost: printer.example:" + std::to_string(m_port) +
                  "\r\nAuthorization: Bearer " + session + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(rebound.status, 403) << rebound.body;
  EXPECT_EQ(Get("/api/printers", std::string(64, '0')).status, 403);

  // The page itself is served without a session.
  const Answer page = Get("/", "");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(HeaderOf(page, "Content-Security-Policy"),
            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  EXPECT_EQ(HeaderOf(page, "X-Frame-Options"), "DENY");

  const std::string printer = Narrow(m_printer.Name());
  const Answer settings = Get("/api/settings?printer=" + PercentEncoded(printer), session);
  ASSERT_EQ(settings.status, 200) << settings.body;
  const json listed = json::parse(settings.body);
  // Stays null when the setting is not listed; the lookup of "value" then gives null, and the
  // comparison fails without an exception.
  json width;
  for (const json& setting : listed["settings"]) {
    if (setting["key"] == "printer.width") {
      width = setting;
    }
  }
  EXPECT_EQ(width["value"], 576);

  const std::string body = json{
      {"printer", printer},
      {"settings",
       json::array({{{"key", "printer.width"}, {"type", "kValueInteger"}, {"value", 640}}})},
      {"before",
       json::array({576})}}.dump();
  const Answer applied = Post("/api/apply", body, session);
  ASSERT_EQ(applied.status, 200) << applied.body;
  const json answer = json::parse(applied.body);
  EXPECT_EQ(answer["ok"], true) << applied.body;
  EXPECT_EQ(answer["results"][0]["outcome"], "written") << applied.body;

  const std::optional<PrinterData> stored = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(stored.has_value());
  // 640 is 0x0280, stored as a DWORD with the lowest byte first: 80 02 00 00.
  EXPECT_EQ(stored->data, (Bytes{0x80, 0x02, 0, 0}));
}

// No number of connections without a session keeps the page's requests from being answered, or
// closes a connection that carries its session: 300 slow bodies of the token's exchange from 4
// addresses (more than one address's share, and than the server's); the exchange's own body is
// held to 512 bytes.
TEST_F(ServeWineTest, ConnectionsWithoutASessionNeverCrowdOutOneWithIt) {
  const std::string session = OpenSession();
  ASSERT_EQ(session.size(), 64u);
  const std::string printers = "GET /api/printers HTTP/1.1\r\nHost: " + m_host +
                               "\r\nAuthorization: Bearer " + session + "\r\n\r\n";
  // This request must be answered before the flood starts: it marks the connection as carrying a
  // session, and the server closes only unmarked ones to make room.
  Connection page(m_port);
  ASSERT_TRUE(page.Connected());
  ASSERT_TRUE(page.Send(printers));
  ASSERT_EQ(page.ReadStatus(30), 200);
  const std::string exchange = "POST /api/session HTTP/1.1\r\nHost: " + m_host +
                               "\r\nOrigin: http://" + m_host +
                               "\r\nContent-Type: application/json\r\nContent-Length: ";
  // Holds every slow connection open until the test ends; pointers, because a Connection can be
  // neither copied nor moved.
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<Connection>(m_port, 1 + i % 4));
    ASSERT_TRUE(slow.back()->Connected()) << i;
    // 400 is within the exchange's limit, but only 11 bytes of body follow, so the server goes on
    // waiting for the rest. The result is not checked, as the server may close such connections to
    // make room.
    slow.back()->Send(exchange + "400\r\n\r\n{\"token\": \"");
  }
  int answered = 0;
  int answeredOnThePagesConnection = 0;
  for (int i = 0; i < 8; ++i) {
    // Get opens a new connection each time, so it has to be admitted while the slow ones take up
    // the room.
    answered += Get("/api/printers", session).status == 200 ? 1 : 0;
    answeredOnThePagesConnection += page.Send(printers) && page.ReadStatus(10) == 200 ? 1 : 0;
  }
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(answeredOnThePagesConnection, 8);
  const Answer large =
      Exchange(m_port, exchange + "8388608\r\nConnection: close\r\n\r\n{\"token\": \"");
  EXPECT_EQ(large.status, 413) << large.body;
}

}  // namespace
}  // namespace korvane::wine
