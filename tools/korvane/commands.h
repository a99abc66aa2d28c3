// The tool's commands over one printer's settings, reached through the library's exports only.
#ifndef KORVANE_TOOLS_KORVANE_COMMANDS_H
#define KORVANE_TOOLS_KORVANE_COMMANDS_H

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/korvane/apply.h"
#include "tools/korvane/settings_client.h"
#include "tools/korvane/value.h"

namespace korvane::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a request failed
inline constexpr int kExitUsage = 2;    // the command line is wrong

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
// printer, key (else `key`) and message, and every failure when there were several.
nlohmann::ordered_json FailureDocument(const std::vector<Failure>& failures,
                                       std::u16string_view key);

// One entry of an export file ({"key", "type", "value"}), checked as ParseSettings checks each.
// False with `problem` saying what is wrong (without the file and entry names).
bool ParseSettingEntry(const nlohmann::ordered_json& entry, Setting& setting, std::string& problem);

// The settings of an export file, every entry checked before any is used: a known type, a value
// of that type, no key twice. False with one line per problem (naming `file` and the entry).
bool ParseSettings(std::string_view text, const std::string& file, std::vector<Setting>& settings,
                   std::vector<std::string>& problems);
bool ReadSettingsFile(const std::string& file, std::vector<Setting>& settings,
                      std::vector<std::string>& problems);
// Whether a key holds a control character, which no setting's key may.
bool HasControlCharacter(std::u16string_view key);
// The whole of the file named by UTF-8 `file`. False with `error` set (without the file's name).
bool ReadTextFile(const std::string& file, std::string& text, std::string& error);

int ListPrinters(const std::vector<std::u16string>& printers, Output& output);
// Which settings `list` shows: the keys that match `pattern` (* any text, ? one character; empty:
// every key), and with `setOnly` only those that are set.
struct ListFilter {
  std::string pattern;
  bool setOnly = false;
};
// Whether a catalogued key matches the filter's pattern.
bool MatchesAnyKey(const ListFilter& filter);
int ListSettings(Session& session, const ListFilter& filter, Output& output);
int GetSetting(Session& session, std::u16string_view key, ValueType type, Output& output);
// Writes, then reads back through a fresh engine and reports a value that did not take.
int SetSetting(Session& session, std::u16string_view key, const Value& value, Output& output);
// The export document of every catalogued setting that is set; a setting whose value JSON text
// cannot carry is left out and named in `leftOut` with the reason. With `all`, every value under
// the printer's "PrinterDriverData" instead, each typed as it can be written back byte for byte
// (printer_data.h); when the values cannot be listed, `leftOut` names no key, only the reason.
nlohmann::ordered_json BuildExport(Session& session,
                                   std::vector<std::pair<std::u16string, std::string>>& leftOut,
                                   bool all = false);
// A JSON document as the tool writes it: indented by two, a newline at the end.
std::string JsonText(const nlohmann::ordered_json& document);

// Every catalogued setting that is set, to `file` or, without one (or with "-"), to `out`.
// With `all`, every value under the printer's "PrinterDriverData" instead, each typed as it can be
// written back byte for byte. A file is written whole or not at all (a temporary file beside it,
// renamed over it).
int ExportSettings(Session& session, const std::optional<std::string>& file, bool all,
                   Output& output);
// Writes the settings that differ, each read back; at the first one that fails, puts back those
// already changed. With `dryRun`, shows what would change and writes nothing.
int ImportSettings(Session& session, const std::vector<Setting>& settings, bool dryRun,
                   Output& output);
// What importing the settings would change, setting by setting; writes nothing. With `exitCode`,
// the status is 1 when a setting differs.
int DiffSettings(Session& session, const std::vector<Setting>& settings, bool exitCode,
                 Output& output);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_KORVANE_COMMANDS_H
