#include "tools/ansible_module/arguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/client/catalogue.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/export_file.h"
#include "tools/client/nearest_name.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kSupported =
    "printer, settings, src, undo, journal_message, journal_limit, store";
// Ansible adds arguments of its own, all named so; the module reads two of them.
constexpr std::string_view kAnsiblePrefix = "_ansible_";
// The collection's action plugin adds the play's and the task's names, for the journal.
constexpr const char* kPlay = "_korvane_play";
constexpr const char* kTask = "_korvane_task";

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    joined += (joined.empty() ? "" : std::string(separator)) + part;
  }
  return joined;
}

// Ansible passes an option left empty in YAML as null: the same as not giving it.
const json* Given(const json& arguments, const char* name) {
  const auto found = arguments.find(name);
  return found == arguments.end() || found->is_null() ? nullptr : &*found;
}

// A text argument; a number is taken as its text, as Ansible converts one for a `str` option
// (`printer: 5` in YAML).
bool ParseText(const json& arguments, const char* name, std::optional<std::string>& text,
               std::string& error) {
  const json* value = Given(arguments, name);
  if (value == nullptr) {
    return true;
  }
  if (value->is_number()) {
    text = value->dump();
    return true;
  }
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    error = std::string(name) + ": expected a non-empty string, found " + ShownJson(*value);
    return false;
  }
  text = value->get<std::string>();
  return true;
}

// A path argument, which must be absolute: the module runs from a temporary folder and expands
// neither ~ nor variables.
bool ParsePath(const json& arguments, const char* name, std::optional<std::string>& path,
               std::string& error) {
  if (!ParseText(arguments, name, path, error)) {
    return false;
  }
  if (path && !std::filesystem::path(std::u8string(path->begin(), path->end())).is_absolute()) {
    error = std::string(name) + ": \"" + Excerpt(*path) + "\" is not an absolute path";
    return false;
  }
  return true;
}

// Decimal digits with an optional sign, as Ansible's `int` type converts a string (an extra
// variable given as -e KEY=640 arrives as the string "640"); nothing for any other text or a
// number out of range of 64 bits.
std::optional<int64_t> DecimalText(const std::string& text) {
  size_t start = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (start == text.size() || text.size() - start > 18) {
    return std::nullopt;
  }
  int64_t number = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    number = number * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -number : number;
}

// One value as Ansible's own modules convert their options: an integer from a string of decimal
// digits or a boolean (a 0/1 setting given `yes`), a string from a number. Anything else is left
// as it is, for the value's own check to refuse naming the setting.
json AnsibleScalar(const json& given, bool integer) {
  if (integer) {
    if (given.is_boolean()) {
      return given.get<bool>() ? 1 : 0;
    }
    if (given.is_string()) {
      if (const std::optional<int64_t> number = DecimalText(given.get<std::string>())) {
        // Signed only when negative, as the JSON parser gives numbers.
        return *number < 0 ? json(*number) : json(static_cast<uint64_t>(*number));
      }
    }
    return given;
  }
  return given.is_number() ? json(given.dump()) : given;
}

json AnsibleValue(const json& given, ValueType type) {
  switch (type) {
    case kValueInteger:
    case kValueString:
      return AnsibleScalar(given, type == kValueInteger);
    case kArrayInteger:
    case kArrayString:
      if (given.is_array()) {
        json converted = json::array();
        for (const json& element : given) {
          converted.push_back(AnsibleScalar(element, type == kArrayInteger));
        }
        return converted;
      }
      return given;
    default:
      return given;
  }
}

bool ParseFlag(const json& arguments, const char* name, bool& flag, std::string& error) {
  const json* value = Given(arguments, name);
  if (value == nullptr) {
    return true;
  }
  if (!value->is_boolean()) {
    error = std::string(name) + ": expected true or false, found " + ShownJson(*value);
    return false;
  }
  flag = value->get<bool>();
  return true;
}

// The catalogued key that `key` is likely a slip of.
std::optional<std::string> NearestCatalogueKey(const std::string& key) {
  std::vector<std::string> keys;
  for (const CatalogueEntry& entry : Catalogue()) {
    keys.push_back(ToUtf8(entry.key));
  }
  return NearestName(key, keys, true);
}

// One member of `settings`: KEY: VALUE for a key the tool knows (a DEVMODE field's "devmode:" key
// included), else KEY: {type, value}. The
// value is checked as an export file's entry is.
bool ParseSettingMember(const std::string& key, const json& given, Setting& setting,
                        std::string& problem) {
  json entry = json::object();
  entry["key"] = key;
  if (given.is_object()) {
    for (const auto& member : given.items()) {
      if (member.key() != "type" && member.key() != "value") {
        problem = "unknown member \"" + member.key() + "\" (a setting is a value or {type, value})";
        return false;
      }
    }
    if (!given.contains("value")) {
      problem = "missing \"value\"";
      return false;
    }
    entry["type"] = given.contains("type") ? given["type"] : json();
    entry["value"] = given["value"];
  } else {
    entry["value"] = given;
  }
  if (entry["type"].is_null()) {
    std::u16string wide;
    const bool utf16 = Utf8ToUtf16(key, wide);
    const CatalogueEntry* known = utf16 ? FindCatalogueEntry(wide) : nullptr;
    if (known != nullptr) {
      entry["type"] = TypeName(known->type);
    } else if (utf16 && DevModeFieldKey(wide)) {
      entry["type"] = TypeName(kValueInteger);  // a field of the DEVMODE, as the tool takes it
    } else if (utf16 && !CheckDevModeKey(wide, problem)) {
      return false;
    } else {
      // A slip of a catalogued key is named, rather than inviting a setting of the wrong key.
      if (const std::optional<std::string> nearest = NearestCatalogueKey(key)) {
        problem = "not a key the module knows; did you mean \"" + *nearest + "\"?";
      } else {
        problem = "not a key the module knows: give it as {type: TYPE, value: VALUE}";
      }
      return false;
    }
  }
  if (entry["type"].is_string()) {
    if (const std::optional<ValueType> type = ParseTypeName(entry["type"].get<std::string>())) {
      entry["value"] = AnsibleValue(entry["value"], *type);
    }
  }
  return ParseSettingEntry(entry, setting, problem);
}

// `settings` given as text, as Ansible's `dict` type takes it (ansible-lint passes it so): a JSON
// object, or KEY=VALUE fields separated by commas or spaces, where quotes keep separators in a
// field and a backslash takes the next character as it is. Each VALUE is a string, which the
// setting's type then converts (an integer setting takes "640").
bool SettingsFromText(const std::string& text, json& mapping, std::string& error) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && text[start] == '{') {
    if (!ParseJson(text, mapping, error)) {
      error = "settings: the text is not a JSON object as the module reads it: " + error;
      return false;
    }
    return true;
  }
  std::vector<std::string> fields;
  std::string field;
  char quote = 0;
  bool escaped = false;
  for (const char c : text) {
    if (escaped) {
      field += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote == 0 && (c == ',' || c == ' ')) {
      if (!field.empty()) {
        fields.push_back(std::move(field));
      }
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) {
    fields.push_back(std::move(field));
  }
  if (fields.empty()) {
    error = "settings: expected a mapping of setting keys to values, found an empty string";
    return false;
  }
  mapping = json::object();
  for (const std::string& each : fields) {
    const size_t equals = each.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "settings: \"" + Excerpt(each) +
              "\" is not KEY=VALUE (settings given as text are KEY=VALUE fields or a JSON object)";
      return false;
    }
    const std::string key = each.substr(0, equals);
    if (mapping.contains(key)) {
      error = "settings \"" + Excerpt(key) + "\": the key is given twice";
      return false;
    }
    mapping[key] = each.substr(equals + 1);
  }
  return true;
}

bool ParseSettingsMapping(const json& given, std::vector<Setting>& settings, std::string& error) {
  json mapping = given;
  if (given.is_string() && !SettingsFromText(given.get<std::string>(), mapping, error)) {
    return false;
  }
  if (!mapping.is_object()) {
    error = "settings: expected a mapping of setting keys to values, found " + ShownJson(mapping);
    return false;
  }
  std::vector<std::string> problems;
  for (const auto& member : mapping.items()) {
    Setting setting;
    std::string problem;
    const auto sameKey = [&](const Setting& other) { return SameKey(other.key, setting.key); };
    if (!ParseSettingMember(member.key(), member.value(), setting, problem)) {
      problems.push_back("settings \"" + Excerpt(member.key()) + "\": " + problem);
    } else if (std::any_of(settings.begin(), settings.end(), sameKey)) {
      problems.push_back("settings \"" + Excerpt(member.key()) +
                         "\": the key is given twice, in another case");
    } else {
      settings.push_back(std::move(setting));
    }
  }
  error = Join(problems, "; ");
  return problems.empty();
}

// Why `file` cannot be read as a file, in the platform's words; empty when it can be opened.
std::string Unreadable(const std::string& file) {
  const std::filesystem::path path(std::u8string(file.begin(), file.end()));
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (status.type() == std::filesystem::file_type::not_found) {
    return "no such file";
  }
  if (code) {
    return code.message();
  }
  if (status.type() == std::filesystem::file_type::directory) {
    return "is a folder, not an export file";
  }
  if (status.type() != std::filesystem::file_type::regular) {
    return "not a regular file";
  }
  errno = 0;
  const std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    // The C runtime's reason, where it gave one (permission denied, mostly).
    return std::generic_category().message(errno != 0 ? errno : EACCES);
  }
  return {};
}

bool ParseSource(const std::string& file, std::vector<Setting>& settings, std::string& error) {
  if (const std::string why = Unreadable(file); !why.empty()) {
    error = "src: " + file + ": " + why;
    return false;
  }
  std::vector<std::string> problems;
  if (ReadSettingsFile(file, settings, problems)) {
    return true;
  }
  error = "src: " + Join(problems, "; ");
  return false;
}

// The document, read as the tool reads all JSON (bounded nesting, no member named twice).
bool ParseDocument(std::string_view text, json& document, std::string& error) {
  if (!ParseJson(text, document, error)) {
    error = "the arguments are not JSON as the module reads it: " + error;
    return false;
  }
  if (!document.is_object()) {
    error = "the arguments must be a JSON object, found " + std::string(document.type_name());
    return false;
  }
  return true;
}

}  // namespace

bool ParseModuleArguments(std::string_view text, ModuleArguments& arguments, std::string& error) {
  if (text.size() > kModuleArgumentsLimit) {
    error = "the arguments are larger than " + std::to_string(kModuleArgumentsLimit) + " bytes";
    return false;
  }
  json document;
  if (!ParseDocument(text, document, error)) {
    return false;
  }
  std::vector<std::string> unknown;
  for (const auto& member : document.items()) {
    const std::string& name = member.key();
    if (name != "printer" && name != "settings" && name != "src" && name != "store" &&
        name != "undo" && name != "journal_message" && name != "journal_limit" && name != kPlay &&
        name != kTask && name.compare(0, kAnsiblePrefix.size(), kAnsiblePrefix) != 0) {
      unknown.push_back(name);
    }
  }
  if (!unknown.empty()) {
    error = "unsupported parameters: " + Join(unknown, ", ") +
            " (supported: " + std::string(kSupported) + ")";
    return false;
  }

  ModuleArguments parsed;
  std::optional<std::string> printer;
  std::optional<std::string> src;
  if (!ParseText(document, "printer", printer, error) ||
      !ParsePath(document, "store", parsed.store, error) ||
      !ParsePath(document, "src", src, error) ||
      !ParseFlag(document, "_ansible_check_mode", parsed.checkMode, error) ||
      !ParseFlag(document, "_ansible_diff", parsed.diff, error) ||
      !ParseText(document, "undo", parsed.undo, error) ||
      !ParseText(document, "journal_message", parsed.message, error)) {
    return false;
  }
  for (const auto& [name, text] :
       {std::pair{kPlay, &parsed.play}, std::pair{kTask, &parsed.task}}) {
    if (const json* given = Given(document, name); given != nullptr && given->is_string()) {
      *text = given->get<std::string>();
    }
  }
  if (const json* limit = Given(document, "journal_limit"); limit != nullptr) {
    const std::optional<int64_t> number =
        limit->is_number_integer()
            ? std::optional<int64_t>(limit->get<int64_t>())
            : (limit->is_string() ? DecimalText(limit->get<std::string>()) : std::nullopt);
    if (!number || *number <= 0) {
      error = "journal_limit: expected a positive number of bytes, found " + ShownJson(*limit);
      return false;
    }
    parsed.journalLimit = static_cast<uint64_t>(*number);
  }
  if (printer) {
    std::u16string name;
    if (!Utf8ToUtf16(*printer, name)) {
      error = "printer: not valid UTF-8";
      return false;
    }
    parsed.printer = std::move(name);
  }
#if defined(_WIN32)
  if (parsed.store) {
    error = "store: only the Linux build keeps simulated printers in a store folder";
    return false;
  }
#endif
  const json* settings = Given(document, "settings");
  const int given = (settings != nullptr ? 1 : 0) + (src ? 1 : 0) + (parsed.undo ? 1 : 0);
  if (given > 1) {
    error = "settings, src, undo: give one of them, not more";
    return false;
  }
  if (given == 0) {
    error = "settings, src, undo: one of them is required";
    return false;
  }
  if (settings != nullptr && !ParseSettingsMapping(*settings, parsed.settings, error)) {
    return false;
  }
  if (src && !ParseSource(*src, parsed.settings, error)) {
    return false;
  }
  arguments = std::move(parsed);
  return true;
}

bool ReadModuleArguments(const std::string& file, ModuleArguments& arguments, std::string& error) {
  std::ifstream stream(std::filesystem::path(std::u8string(file.begin(), file.end())),
                       std::ios::binary);
  if (!stream) {
    error = "cannot open the arguments file " + file;
    return false;
  }
  // One byte past the limit tells a file that is too large without reading all of it.
  std::string text(kModuleArgumentsLimit + 1, '\0');
  stream.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (stream.bad()) {
    error = "cannot read the arguments file " + file;
    return false;
  }
  text.resize(static_cast<size_t>(stream.gcount()));
  return ParseModuleArguments(text, arguments, error);
}

}  // namespace korvane::tool
