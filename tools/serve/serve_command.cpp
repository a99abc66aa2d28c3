#include "tools/serve/serve_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/client/exit_status.h"
#include "tools/client/printer_choice.h"
#include "tools/client/text.h"
#include "tools/serve/serve_platform.h"
#include "tools/serve/settings_api.h"
#include "tools/serve/web_server.h"

namespace korvane::tool {
namespace {

// Whether `address` is the unspecified address (0.0.0.0, ::, [::] and their other spellings),
// which listens on every address of the machine: made of zeros, dots and colons alone.
bool IsUnspecifiedAddress(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  return !address.empty() && address.find_first_not_of("0.:") == std::string_view::npos;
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

  // Before any thread starts, so that Ctrl-C reaches only the wait below.
  serve::InterruptWaiter interrupt;
  serve::SettingsApi api(exports, source, selected);
  serve::WebServer server(api);
  if (!server.Bind(request.listen, request.port, error)) {
    err << "korvane: " << error << '\n';
    return kExitFailure;
  }
  const std::string address = server.Address();
  out << "korvane: serving the printers' settings at " << address
      << "\nkorvane: open it in a browser on this machine; each address opens one browser tab: "
         "once it is used, a new address for the next browser is printed here; Ctrl-C stops the "
         "server"
      << std::endl;
  if (!out) {
    return kExitFailure;  // no one sees the address; the command says that the output failed
  }
  std::mutex printing;
  server.OnNextAddress([&](const std::string& next) {
    std::lock_guard<std::mutex> lock(printing);
    out << "korvane: a browser opened the address; for another browser, open " << next << std::endl;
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
  // A stop that comes before the listener has started would be lost: repeat it until it ends.
  while (listening) {
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
