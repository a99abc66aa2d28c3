#include "tools/serve/serve_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "tools/client/exit_status.h"
#include "tools/client/printer_choice.h"
#include "tools/client/text.h"
#include "tools/serve/serve_platform.h"
#include "tools/serve/settings_api.h"
#include "tools/serve/web_server.h"

namespace korvane::tool {
namespace {

// The address to listen on as given, with an IPv4 address mapped into IPv6 (::ffff:127.0.0.1)
// as the IPv4 address itself: the server listens there, and the page's Host names it so. A name
// stays as it is.
std::string ListenAddress(std::string_view given) {
  std::string_view bare = given;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  boost::system::error_code error;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(bare), error);
  if (error) {
    return std::string(given);
  }
  if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6()).to_string();
  }
  return std::string(given);
}

// Whether `address` is the unspecified address (0.0.0.0, ::, [::], ::ffff:0.0.0.0 and their other
// spellings), which listens on every address of the machine: made of zeros, dots and colons
// alone (as the resolver also reads "0"), or an address that parses as the unspecified one.
bool IsUnspecifiedAddress(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (!address.empty() && address.find_first_not_of("0.:") == std::string_view::npos) {
    return true;
  }
  boost::system::error_code error;
  const auto parsed = boost::asio::ip::make_address(ListenAddress(address), error);
  return !error && parsed.is_unspecified();
}

// The address without its token, to say where the server is.
std::string WithoutToken(const std::string& address) {
  return address.substr(0, address.find('#'));
}

}  // namespace

int RunServe(const ServeRequest& request, const LibraryExports& exports, PrinterSource& source,
             std::ostream& out, std::ostream& err) {
  // The page answers only requests whose Host names the address it listens on, so a server on
  // every address would refuse every browser: the address must be one a browser names.
  if (IsUnspecifiedAddress(request.listen)) {
    err << "korvane: --listen " << Excerpt(request.listen)
        << " would listen on every address of this machine, but the page answers only requests "
           "that name the address it listens on: give one address of this machine, or leave out "
           "--listen for 127.0.0.1 (see korvane --help)\n";
    return kExitUsage;
  }
  // The address opens a session: it goes where only the user reads it. A log or a pipe may be
  // read by other accounts, or kept.
  const bool toFile = !request.addressFile.empty();
  if (!toFile && !serve::StandardOutputIsTerminal()) {
    err << "korvane: the output is not a terminal, and the address to open carries the server's "
           "secret: give --address-file FILE to have the addresses written to a file that only "
           "you can read (see korvane serve --help)\n";
    return kExitUsage;
  }
  // The page starts with the printer named, else the default one, else the only one.
  std::vector<std::u16string> names;
  std::string error;
  if (!source.Printers(names, error)) {
    err << "korvane: " << error << '\n';
    return kExitFailure;
  }
  std::optional<std::u16string> selected;
  if (!request.printer.empty()) {
    selected = ToUtf16(request.printer);
    if (std::find(names.begin(), names.end(), *selected) == names.end()) {
      err << "korvane: there is no printer \"" << request.printer << "\"\n";
      return kExitFailure;
    }
  } else if (std::u16string chosen;
             ChooseDefaultPrinter(source, chosen, error) == PrinterChoice::kChosen) {
    selected = chosen;  // otherwise the page lets the user choose
  }
  serve::PrivateFile addressFile;
  if (toFile && !addressFile.Open(request.addressFile, error)) {
    err << "korvane: " << error << '\n';
    return kExitFailure;
  }

  // Before any thread starts, so that Ctrl-C reaches only the wait below.
  serve::InterruptWaiter interrupt;
  serve::SettingsApi api(exports, source, selected);
  serve::WebServer server(api);
  if (!server.Bind(ListenAddress(request.listen), request.port, error)) {
    err << "korvane: " << error << '\n';
    return kExitFailure;
  }
  const std::string address = server.Address();
  if (toFile) {
    if (!addressFile.Append(address + "\n", error)) {
      err << "korvane: " << error << '\n';
      return kExitFailure;
    }
    out << "korvane: serving the printers' settings at " << WithoutToken(address)
        << "\nkorvane: the address to open, with its secret, is the last line of "
        << request.addressFile
        << "; each address opens one browser tab: once it is used, the next one is added there; "
           "Ctrl-C stops the server"
        << std::endl;
  } else {
    out << "korvane: serving the printers' settings at " << address
        << "\nkorvane: open it in a browser on this machine; each address opens one browser tab: "
           "once it is used, a new address for the next browser is printed here; Ctrl-C stops "
           "the server"
        << std::endl;
  }
  if (!out) {
    return kExitFailure;  // no one sees the address; the command says that the output failed
  }
  std::mutex printing;
  server.OnNextAddress([&](const std::string& next) {
    std::lock_guard<std::mutex> lock(printing);
    if (!toFile) {
      out << "korvane: a browser opened the address; for another browser, open " << next
          << std::endl;
    } else if (std::string failure; addressFile.Append(next + "\n", failure)) {
      out << "korvane: a browser opened the address; for another browser, open the last line of "
          << request.addressFile << std::endl;
    } else {
      err << "korvane: " << failure << '\n';
    }
  });

  bool served = true;
  std::atomic<bool> listening{true};
  std::thread listener([&] {
    served = server.Listen();
    listening = false;
    interrupt.Interrupt();
  });
  serve::BrowserLauncher browser;
  if (request.open && !browser.Open(address, error)) {
    err << "korvane: " << error << '\n';
  }
  interrupt.Wait();
  // Answers under way are sent first; when they take long (a slow client), the terminal says so,
  // and a second Ctrl-C ends them.
  const auto noticeAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool told = false;
  while (listening) {
    server.Stop();  // repeated: one that came before the listener started would be lost
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t unanswered = server.Unanswered();
    if (!told && listening && unanswered > 0 && std::chrono::steady_clock::now() >= noticeAt) {
      told = true;
      {
        std::lock_guard<std::mutex> lock(printing);
        out << "korvane: stopping once " << unanswered
            << (unanswered == 1 ? " answer is" : " answers are")
            << " sent to a slow client (a minute at most); Ctrl-C again stops at once" << std::endl;
      }
      interrupt.Wait();  // a second Ctrl-C, or the listener's end
      server.StopAtOnce();
    }
  }
  listener.join();
  server.OnNextAddress(nullptr);
  if (!served) {
    err << "korvane: the server stopped: it could not accept connections\n";
    return kExitFailure;
  }
  out << "korvane: stopped" << std::endl;
  return kExitOk;
}

}  // namespace korvane::tool
