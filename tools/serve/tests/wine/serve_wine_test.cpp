// korvane.exe serve under Wine over a printer in Wine's own spooler: the printed address's token
// is exchanged for a session as the page does it, one setting is read and one written over HTTP,
// and the write reaches the spooler.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

using json = nlohmann::json;

// A byte outside letters, digits, "-", "_" and "." becomes "%" and two hex digits, high half
// first: a blank, 0x20, gives "%20". A "+" must be escaped too, since the server reads a bare one
// in a query as a blank.
std::string PercentEncoded(const std::string& text) {
  std::string encoded;
  // Unsigned, because isalnum is undefined for negative values and c >> 4 must stay within 0 to 15
  // to index digits.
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

// A status of 0 means that no HTTP answer was obtained, so a caller's check of the status fails as
// well.
struct Answer {
  int status = 0;
  // The status line and headers, without the blank line that ends them.
  std::string head;
  std::string body;
};

// One HTTP/1.1 exchange on a connection of its own.
Answer Exchange(int port, const std::string& request) {
  Answer answer;
  const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == INVALID_SOCKET) {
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
  // Reads until the server closes the connection (0) or an error (negative), not up to
  // Content-Length. Requests must therefore send "Connection: close"; on a connection kept alive
  // this would block until the server's deadline for the next request.
  for (int got; (got = recv(connection, buffer, sizeof(buffer), 0)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  closesocket(connection);
  // 12 characters are the least that hold a status: "HTTP/1.1 200" has its three digits at offsets
  // 9 to 11.
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || text.size() < 12) {
    ADD_FAILURE() << "no HTTP answer: " << text;
    return answer;
  }
  answer.status = std::stoi(text.substr(9, 3));
  answer.head = text.substr(0, end);
  answer.body = text.substr(end + 4);
  return answer;
}

// The name goes into the pattern as it is and is matched with its case. The leading line break
// ties it to the start of a header line, and the value runs to the next "\r" or the end of the
// head. A missing header gives an empty string.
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
    // The starting value: the test expects to read 576 and sends it back as the value before the
    // write.
    ASSERT_TRUE(m_printer.SetDword(L"printer.width", 576));
    // Comes last because a failed ASSERT in it leaves only StartServer; the test's body is then
    // skipped, but TearDown still runs.
    StartServer();
  }

  void TearDown() override {
    if (m_process.hProcess != nullptr) {
      TerminateProcess(m_process.hProcess, 0);
      // TerminateProcess only starts the ending. The wait lets the server be gone before m_printer
      // is destroyed, which happens after TearDown.
      WaitForSingleObject(m_process.hProcess, 30000);
      CloseHandle(m_process.hProcess);
      CloseHandle(m_process.hThread);
    }
    if (m_output != nullptr) {
      CloseHandle(m_output);
    }
    WSACleanup();
  }

  // Starts korvane.exe serve with its standard output on a pipe and reads the printed address.
  void StartServer() {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&m_output, &write, &inherit, 0));
    // Both ends were created inheritable; the child needs only the write end.
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
    const std::wstring program = ProgramFolder() + L"korvane.exe";
    // Port 0 lets the system choose a free port, which is then taken from the printed address. The
    // string isn't const because CreateProcessW may write to its command line.
    std::wstring commandLine =
        L"\"" + program + L"\" --printer \"" + m_printer.Name() + L"\" serve --port 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &m_process);
    // With this copy open, ReadFile would never see the pipe's end if the child exited without
    // printing a line, and the loop below would hang.
    CloseHandle(write);
    ASSERT_TRUE(started) << "CreateProcessW failed, error " << GetLastError();
    std::string line;
    char c = 0;
    DWORD got = 0;
    // One byte at a time, so nothing past the first line is consumed. If the child ends early, the
    // loop stops and the pattern fails on what was printed.
    while (line.find('\n') == std::string::npos && ReadFile(m_output, &c, 1, &got, nullptr) &&
           got == 1) {
      line += c;
    }
    std::smatch address;
    ASSERT_TRUE(std::regex_search(line, address,
                                  std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << line;
    m_port = std::stoi(address[1]);
    m_token = address[2];
    m_host = "127.0.0.1:" + std::to_string(m_port);
  }

  // An empty session still sends the Authorization header, with nothing after "Bearer".
  Answer Get(const std::string& path, const std::string& session) {
    return Exchange(m_port, "GET " + path + " HTTP/1.1\r\nHost: " + m_host +
                                "\r\nAuthorization: Bearer " + session +
                                "\r\nConnection: close\r\n\r\n");
  }

  // A POST as the page sends it.
  Answer Post(const std::string& path, const std::string& body, const std::string& session) {
    // Content-Length is required: the server answers 411 to a POST that neither states its length
    // nor comes in chunks.
    return Exchange(m_port, "POST " + path + " HTTP/1.1\r\nHost: " + m_host +
                                "\r\nAuthorization: Bearer " + session + "\r\nOrigin: http://" +
                                m_host + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body);
  }

  WinePrinter m_printer;
  // Zeroed, so that TearDown can tell whether a process was started.
  PROCESS_INFORMATION m_process{};
  HANDLE m_output = nullptr;
  int m_port = 0;
  std::string m_token;
  std::string m_host;
};

TEST_F(ServeWineTest, ReadsAndWritesASettingOverHttp) {
  const Answer exchanged = Post("/api/session", json{{"token", m_token}}.dump(), "");
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  // The default turns a missing "session" into a failed length check instead of an exception.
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
  // Stays null if the key isn't listed; the comparison below then fails rather than throws.
  json width;
  for (const json& setting : listed["settings"]) {
    if (setting["key"] == "printer.width") {
      width = setting;
    }
  }
  EXPECT_EQ(width["value"], 576);

  // One setting, changed from the 576 just read to 640.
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

  // Read from the spooler through m_printer, not through the server, so the check doesn't rest on
  // the server's own answer.
  const std::optional<PrinterData> stored = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(stored.has_value());
  // 640 is 0x0280, stored as a four-byte little-endian number: 0x80, 0x02, 0, 0.
  EXPECT_EQ(stored->data, (Bytes{0x80, 0x02, 0, 0}));
}

}  // namespace
}  // namespace korvane::wine
