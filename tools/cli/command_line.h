// The tool's command line: its commands and options, its help, and the usage errors found before
// anything else is done.
#ifndef KORVANE_TOOLS_CLI_COMMAND_LINE_H
#define KORVANE_TOOLS_CLI_COMMAND_LINE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/serve/serve_command.h"

namespace korvane::tool {

enum class Command {
  kPrinters,
  kList,
  kGet,
  kSet,
  kExport,
  kImport,
  kDiff,
  kServe,
  kHistory,
  kShow,
  kUndo,
  kRecover
};

// What the command line asked for.
struct Request {
  Command command = Command::kPrinters;
  std::string printer;
  bool json = false;
  std::string store;
  std::string key;            // get, set
  std::string type;           // get, set: --type
  std::string value;          // set
  std::string valueFile;      // set: --value-file
  std::string file;           // export, import, diff ("-": standard input or output)
  std::string pattern;        // list
  bool setOnly = false;       // list --set-only
  bool dryRun = false;        // import --dry-run
  bool all = false;           // export --all
  bool exitCode = false;      // diff --exit-code
  ServeRequest serve;         // serve: its options (the printer is --printer's)
  std::string message;        // set, import, undo: --message, the change's note in its journal
  uint64_t journalLimit = 0;  // --journal-limit: the journal's size before it moves (0: default)
  std::string change;         // show, undo: the change id
  std::string since;          // history --since
  size_t limit = 0;           // history --limit (0: every change)
  bool verify = false;        // history --verify
  bool check = false;         // history --check
  bool force = false;         // undo --force
  std::string usageError;     // the message of a usage error that ended the command line
};

// Whether the arguments ask for --json (before any "--"), also when they do not parse.
bool WantsJson(const std::vector<std::string>& arguments);

// "korvane: MESSAGE (see korvane --help)" on `err`; returns the usage status, 2.
int Usage(std::ostream& err, const std::string& message);

// Fills `request` from the arguments (UTF-8, without the program's name). Returns the exit status
// when the command line itself ends the run: --help and --version (printed on `out`; with --json,
// the version as a JSON document), or a usage error (one line on `err`, its message kept in
// `request.usageError`). Nothing otherwise.
std::optional<int> ParseCommandLine(const std::vector<std::string>& arguments, Request& request,
                                    std::ostream& out, std::ostream& err);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLI_COMMAND_LINE_H
