// The command line's commands over one printer's settings, reached through the library's exports
// only.
#ifndef KORVANE_TOOLS_CLI_COMMANDS_H
#define KORVANE_TOOLS_CLI_COMMANDS_H

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/client/apply.h"
#include "tools/client/exit_status.h"
#include "tools/client/export_file.h"
#include "tools/client/settings_client.h"
#include "tools/client/value.h"

namespace korvane::tool {

// One failure as reported.
struct Failure {
  std::u16string printer;  // empty: none concerned
  std::u16string key;      // empty: none concerned
  std::string message;
};

// Results go to `out`, as text or, with `json`, as one JSON document; the caller passes them on
// only once what they report is true (a change saved). Each failure is one line on `err` at once,
// and is kept in `failures`.
struct Output {
  std::ostream& out;
  std::ostream& err;
  bool json = false;
  std::vector<Failure> failures;
};

// "korvane: printer "P", key "K": WHAT", without the key when it is empty and without the printer
// when that is empty too.
void ReportFailure(std::ostream& err, std::u16string_view printer, std::u16string_view key,
                   const std::string& what);
// The same line, kept in `output.failures` too.
void ReportFailure(Output& output, std::u16string_view printer, std::u16string_view key,
                   const std::string& what);

// The JSON document that stands for the results of a request that failed: the first failure's
// printer (else `printer`), key (else `key`) and message, and the list of every failure
// ("failures", each with its printer, key and message).
nlohmann::ordered_json FailureDocument(const std::vector<Failure>& failures,
                                       std::u16string_view printer, std::u16string_view key);

// The printers there are; with --json also the store's files that give no printer (`broken`: one
// line each, as standard error has them).
int ListPrinters(const std::vector<std::u16string>& printers,
                 const std::vector<std::string>& broken, Output& output);
// Which settings `list` shows: the keys that match `pattern` (* any text, ? one character, letters
// in either case; empty: every catalogued key), and with `setOnly` only those that are set.
struct ListFilter {
  std::string pattern;
  bool setOnly = false;
};
// The catalogued settings the filter takes; with a pattern, also the values the printer holds
// under keys the catalogue does not know, each typed as `export --all` types it. A pattern that
// matches no key at all is a usage error.
int ListSettings(Session& session, const ListFilter& filter, Output& output);
int GetSetting(Session& session, std::u16string_view key, ValueType type, Output& output);
// Writes, then reads back through a fresh engine and reports a value that did not take; a value
// the printer already holds is not written, and the result says it is unchanged.
int SetSetting(Session& session, std::u16string_view key, const Value& value, Output& output);
// Every catalogued setting that is set, to `file` or, without one (or with "-"), to `out`.
// With `all`, a whole printer instead (BuildExport): every value under its "PrinterDriverData",
// each typed as it can be written back byte for byte, and what its DEVMODE holds. A file is written
// whole or not at all (a temporary file beside it, renamed over it).
int ExportSettings(Session& session, const std::optional<std::string>& file, bool all,
                   Output& output);
// Writes the settings that differ, each read back, then checks that every setting holds; at the
// first one that fails, puts back those already changed. With `dryRun`, shows what would change
// and writes nothing. With `failureDropsChanges`, a failed import is not committed, so its report
// says that the printer is as it was.
int ImportSettings(Session& session, const std::vector<Setting>& settings, bool dryRun,
                   Output& output, bool failureDropsChanges = false);
// What importing the settings would change, setting by setting; writes nothing. `differs` says
// whether a setting differs.
int DiffSettings(Session& session, const std::vector<Setting>& settings, bool& differs,
                 Output& output);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLI_COMMANDS_H
