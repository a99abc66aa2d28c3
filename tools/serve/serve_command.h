// `korvane serve`: the settings page in the browser, until Ctrl-C.
#ifndef KORVANE_TOOLS_SERVE_SERVE_COMMAND_H
#define KORVANE_TOOLS_SERVE_SERVE_COMMAND_H

#include <optional>
#include <ostream>
#include <string>

#include "tools/client/printer_source.h"
#include "tools/client/settings_client.h"

namespace korvane::tool {

struct ServeRequest {
  std::string printer;  // --printer: the one the page starts with
  std::string listen = "127.0.0.1";
  int port = 0;
  bool open = false;        // --open: start the user's browser on the page
  std::string addressFile;  // --address-file: where the addresses go instead of `out`
};

// Prints the address to open on `out` (when it is a terminal) or appends it to the address file,
// and a new one each time a browser has opened the last (each address opens one), then serves
// until interrupted. The exit status; 1 at once, with nothing said on `err`, when the output
// could not be written to `out` (the caller reports a failed output).
int RunServe(const ServeRequest& request, const LibraryExports& exports, PrinterSource& source,
             std::ostream& out, std::ostream& err);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_SERVE_SERVE_COMMAND_H
