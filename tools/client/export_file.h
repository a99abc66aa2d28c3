// The export file, which the command line, the page and the module all read and write: a JSON
// document {"format": "korvane-settings", "version": 1, "printer", "settings": [{key, type,
// value}]}, with "all": true when it holds a whole printer (`export --all`).
#ifndef KORVANE_TOOLS_CLIENT_EXPORT_FILE_H
#define KORVANE_TOOLS_CLIENT_EXPORT_FILE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/client/apply.h"
#include "tools/client/settings_client.h"
#include "tools/client/value.h"

namespace korvane::tool {

// The key of an entry of an export file or a request, in the catalogue's spelling: a non-empty
// string without control or bidirectional formatting characters (HasControlCharacter). False with
// `problem` saying so.
bool SettingKeyFromJson(const nlohmann::ordered_json& key, std::u16string& setting,
                        std::string& problem);

// The type of an entry: either name of a value type (ParseTypeName). False with `problem` saying
// so.
bool SettingTypeFromJson(const nlohmann::ordered_json& name, ValueType& type, std::string& problem);

// One entry of an export file ({"key", "type", "value"}), checked as ParseSettings checks the
// entries of a file that is not a whole printer; the key comes out in the catalogue's spelling.
// False with `problem` saying what is wrong (without the file and entry names).
bool ParseSettingEntry(const nlohmann::ordered_json& entry, Setting& setting, std::string& problem);

// The settings of an export file, every entry checked before any is used: a known type, a value
// of that type, no key twice in any case, none of the library's own values unless the file holds
// a whole printer (those then come last, held to the shapes the library reads, and a setting
// read from one of them held to agree with it: library_values.h). False with one line per problem
// (naming `file` and the entry). Entries and a list's elements are counted from `first`: from 0
// as JSON counts them ("settings[0]", the command line's messages), or from 1 as a person does
// ("entry 1", the page's).
bool ParseSettings(std::string_view text, const std::string& file, std::vector<Setting>& settings,
                   std::vector<std::string>& problems, size_t first = 0);
bool ReadSettingsFile(const std::string& file, std::vector<Setting>& settings,
                      std::vector<std::string>& problems);
// Whether a key holds a control character (C0, DEL, C1) or a bidirectional embedding, override or
// isolate (U+202A to U+202E, U+2066 to U+2069), which no setting's key may.
bool HasControlCharacter(std::u16string_view key);
// The whole of the file named by UTF-8 `file`. False with `error` set (without the file's name).
bool ReadTextFile(const std::string& file, std::string& text, std::string& error);

// The export document of every catalogued setting that is set; a setting whose value JSON text
// cannot carry is left out and named in `leftOut` with the reason. With `all`, a whole printer
// instead: every value under the printer's "PrinterDriverData", each typed as it can be written
// back byte for byte (printer_data.h), then the layout record and the DEVMODE's fields
// (devmode_fields.h) when it has an OEM area; when the values cannot be listed, `leftOut` names
// no key, only the reason.
nlohmann::ordered_json BuildExport(Session& session,
                                   std::vector<std::pair<std::u16string, std::string>>& leftOut,
                                   bool all = false);
// A JSON document as the tool writes it: indented by two, a newline at the end.
std::string JsonText(const nlohmann::ordered_json& document);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_EXPORT_FILE_H
