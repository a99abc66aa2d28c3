#include "tools/client/export_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

#include "platform/registry_case.h"
#include "tools/client/catalogue.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/library_values.h"
#include "tools/client/printer_data.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

// BuildExport writes these two constants and ParseSettings compares against them, so changing
// either makes files exported earlier unreadable. A file that omits "format" or "version" is still
// accepted.
constexpr std::string_view kFormatName = "korvane-settings";
constexpr int kFormatVersion = 1;

std::filesystem::path PathOf(const std::string& utf8) {
  // A path built from char8_t text is taken as UTF-8 on every platform; from plain char, Windows
  // would read it in its narrow code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// One entry of an export file, or a problem (without the file and entry names). The key comes out
// in the catalogue's spelling. Only a whole printer's export may hold the library's own values.
// A list's elements are counted from `first`.
bool ParseEntry(const json& entry, Setting& setting, std::string& problem, bool wholePrinter,
                size_t first) {
  if (!entry.is_object()) {
    problem = "an entry must be an object with \"key\", \"type\" and \"value\"";
    return false;
  }
  for (const auto& member : entry.items()) {
    if (member.key() != "key" && member.key() != "type" && member.key() != "value") {
      problem = "unknown member \"" + Excerpt(member.key()) + "\"";
      return false;
    }
  }
  for (const char* member : {"key", "type", "value"}) {
    if (!entry.contains(member)) {
      problem = std::string("missing \"") + member + "\"";
      return false;
    }
  }
  if (!SettingKeyFromJson(entry["key"], setting.key, problem)) {
    return false;
  }
  ValueType type{};
  if (!SettingTypeFromJson(entry["type"], type, problem)) {
    return false;
  }
  ValueProblem error;
  if (!ValueFromJson(type, entry["value"], setting.value, error)) {
    problem = "\"value\": " + error.Said(first);
    return false;
  }
  if (!CheckWritable(setting.key, setting.value, error, !wholePrinter)) {
    problem = error.Said(first);
    return false;
  }
  return true;
}

}  // namespace

bool SettingKeyFromJson(const json& key, std::u16string& setting, std::string& problem) {
  if (!key.is_string() || !Utf8ToUtf16(key.get_ref<const std::string&>(), setting) ||
      setting.empty() || HasControlCharacter(setting)) {
    problem =
        "\"key\" must be a non-empty string without control or bidirectional formatting "
        "characters";
    return false;
  }
  setting = CatalogueSpelling(setting);
  return true;
}

bool SettingTypeFromJson(const json& name, ValueType& type, std::string& problem) {
  const std::optional<ValueType> named =
      name.is_string() ? ParseTypeName(name.get_ref<const std::string&>()) : std::nullopt;
  if (!named) {
    problem =
        "\"type\" must name a value type (integer ... layout-array), found " + ShownJson(name);
    return false;
  }
  type = *named;
  return true;
}

bool ParseSettingEntry(const json& entry, Setting& setting, std::string& problem) {
  return ParseEntry(entry, setting, problem, false, 0);
}

bool ParseSettings(std::string_view text, const std::string& file, std::vector<Setting>& settings,
                   std::vector<std::string>& problems, size_t first) {
  // An entry as JSON names it, or as a person counts it.
  const auto entryName = [first](size_t i) {
    return first == 0 ? "settings[" + std::to_string(i) + "]"
                      : "entry " + std::to_string(i + first);
  };
  const size_t problemsBefore = problems.size();
  const auto problem = [&](const std::string& what) { problems.push_back(file + ": " + what); };

  json document;
  std::string error;
  if (!ParseJson(text, document, error)) {
    problem(error);
    return false;
  }
  if (!document.is_object() || !document.contains("settings") || !document["settings"].is_array()) {
    problem("not a settings export: expected an object with a \"settings\" list");
    return false;
  }
  for (const auto& member : document.items()) {
    const std::string& name = member.key();
    if (name != "format" && name != "version" && name != "printer" && name != "all" &&
        name != "settings") {
      problem("unknown member \"" + Excerpt(name) + "\"");
    }
  }
  if (document.contains("format") && document["format"] != json(std::string(kFormatName))) {
    problem("\"format\" must be \"" + std::string(kFormatName) + "\"");
  }
  if (document.contains("version") && document["version"] != kFormatVersion) {
    problem("unsupported \"version\" " + ShownJson(document["version"]) + "; this tool reads " +
            std::to_string(kFormatVersion));
  }

  if (document.contains("all") && !document["all"].is_boolean()) {
    problem("\"all\" must be true or false");
  }
  const bool wholePrinter = document.contains("all") && document["all"] == true;

  std::vector<Setting> parsed;
  std::vector<std::string> names;  // of each parsed entry, for messages
  std::map<std::u16string, size_t> seen;
  const json& entries = document["settings"];
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = entryName(i);
    if (entries[i].is_object() && entries[i].contains("key") && entries[i]["key"].is_string()) {
      name += " \"" + Excerpt(entries[i]["key"].get_ref<const std::string&>()) + "\"";
    }
    Setting setting;
    std::string what;
    if (!ParseEntry(entries[i], setting, what, wholePrinter, first)) {
      problem(name + ": " + what);
      continue;
    }
    const auto [earlier, added] = seen.emplace(FoldRegistryName(setting.key), i);
    if (!added) {
      problem(name + ": the key is given twice (also " + entryName(earlier->second) + ")");
      continue;
    }
    parsed.push_back(std::move(setting));
    names.push_back(std::move(name));
  }
  // A whole printer's library values, in the shapes the library reads, and the settings read from
  // them agreeing with them.
  if (wholePrinter && problems.size() == problemsBefore) {
    std::vector<std::string> found;
    CheckLibraryValues(parsed, names, found);
    for (const std::string& what : found) {
      problem(what);
    }
  }
  if (problems.size() != problemsBefore) {
    return false;
  }
  // The library's own values last: written before, they would be overwritten by the settings
  // that are read from them, and a read-back of each checks what they hold at the end.
  std::stable_partition(parsed.begin(), parsed.end(),
                        [](const Setting& setting) { return !IsLibraryValueName(setting.key); });
  settings = std::move(parsed);
  return true;
}

bool HasControlCharacter(std::u16string_view key) {
  return std::any_of(key.begin(), key.end(), [](char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
  });
}

bool ReadTextFile(const std::string& file, std::string& text, std::string& error) {
  // What went wrong in the system's words, not the stream library's (which reads a folder on
  // Linux until it throws).
  const auto failed = [&](const std::error_code& code) {
    // Comparing with std::errc matches by meaning, so system codes and the errno values wrapped
    // below take the same branches.
    if (code == std::errc::no_such_file_or_directory) {
      error = "no such file";
    } else if (code == std::errc::is_a_directory) {
      error = "is a folder";
    } else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
      error = "permission denied";
    } else if (code == std::errc::not_a_directory) {
      error = "a part of its path is not a folder";
    } else {
      error = "cannot read the file: " + code.message();
    }
    return false;
  };
  const std::filesystem::path path = PathOf(file);
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code) {
    return failed(code);
  }
  if (std::filesystem::is_directory(status)) {
    return failed(std::make_error_code(std::errc::is_a_directory));
  }
  // Opening a stream need not set errno. Cleared first, a nonzero value afterwards comes from this
  // attempt and not from an older call; the fallbacks EACCES and EIO keep a failure from being
  // reported as code 0, which means success.
  errno = 0;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    return failed(std::error_code(errno != 0 ? errno : EACCES, std::generic_category()));
  }
  try {
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The iterators read the buffer directly, so an exception from it leaves the stream's state
    // unchanged; setting badbit sends this case through the same check as other read errors.
    stream.setstate(std::ios::badbit);
  }
  if (stream.bad()) {
    return failed(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  return true;
}

bool ReadSettingsFile(const std::string& file, std::vector<Setting>& settings,
                      std::vector<std::string>& problems) {
  std::string text;
  std::string error;
  if (!ReadTextFile(file, text, error)) {
    problems.push_back(file + ": " + error);
    return false;
  }
  return ParseSettings(text, file, settings, problems);
}

json BuildExport(Session& session, std::vector<std::pair<std::u16string, std::string>>& leftOut,
                 bool all) {
  json document;
  document["format"] = kFormatName;
  document["version"] = kFormatVersion;
  document["printer"] = ToUtf8(session.printer);
  if (all) {
    document["all"] = true;  // a whole printer: its import may restore the library's own values
  }
  document["settings"] = json::array();
  const auto add = [&](std::u16string_view key, const Value& value) {
    json item;
    item["key"] = ToUtf8(key);
    item["type"] = TypeName(value.type);
    std::string error;
    if (!ValueToJson(value, item["value"], error)) {
      leftOut.emplace_back(key, error);
      return;
    }
    document["settings"].push_back(std::move(item));
  };
  if (!all) {
    for (const CatalogueEntry& entry : Catalogue()) {
      if (const std::optional<Value> value = ReadSetting(session, entry.key, entry.type)) {
        add(entry.key, *value);
      }
    }
    return document;
  }
  std::vector<RawValue> values;
  std::string error;
  if (!EnumeratePrinterData(session.handle, values, error)) {
    leftOut.emplace_back(std::u16string(), error);
    return document;
  }
  // The library's own values as its import holds them: one that it would refuse (a size that is
  // not its value's length, a value not in the library's shape) is left out, by name, so that
  // the rest of the file restores.
  std::vector<Setting> library;
  std::vector<std::string> libraryNames;
  for (const RawValue& raw : values) {
    Value value;
    if (IsLibraryValueName(raw.name) && SettingOfRawValue(raw, value, error)) {
      library.push_back(Setting{CatalogueSpelling(raw.name), value});
      libraryNames.push_back(ToUtf8(raw.name));
    }
  }
  std::vector<std::string> refused;
  CheckLibraryValues(library, libraryNames, refused);
  const auto refusal = [&](std::u16string_view name) -> const std::string* {
    const std::string prefix = ToUtf8(name) + ": ";
    const auto found = std::find_if(refused.begin(), refused.end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    });
    return found != refused.end() ? &*found : nullptr;
  };
  for (const RawValue& raw : values) {
    Value value;
    if (const std::string* why = IsLibraryValueName(raw.name) ? refusal(raw.name) : nullptr) {
      leftOut.emplace_back(
          raw.name, why->substr(ToUtf8(raw.name).size() + 2) + "; an import would refuse it");
      continue;
    }
    // Names that an import refuses, or takes for a field of the DEVMODE, would make the whole
    // file unrestorable; they are left out, by name, as values that cannot be written back are.
    if (HasDevModePrefix(raw.name)) {
      leftOut.emplace_back(raw.name,
                           "a printer-data value named like a field of the DEVMODE (\"devmode:\" "
                           "keys are the DEVMODE's), which an import would not write back here; "
                           "rename it to keep it");
      continue;
    }
    if (HasControlCharacter(raw.name)) {
      leftOut.emplace_back(raw.name,
                           "its name holds a control or bidirectional formatting character, "
                           "which no key of an import may hold");
      continue;
    }
    if (!SettingOfRawValue(raw, value, error)) {
      leftOut.emplace_back(raw.name, error);
      continue;
    }
    add(raw.name, value);
  }
  // What the DEVMODE holds, when the printer has one with an OEM area: the layout record, through
  // the library, and the fields the library's exports do not reach.
  if (const std::optional<Value> layout = ReadSetting(session, u"layout", kValueLayout)) {
    add(u"layout", *layout);
  }
  std::vector<std::pair<std::u16string, int32_t>> fields;
  if (ReadDevModeFields(session.handle, fields, error)) {
    for (const auto& [key, number] : fields) {
      Value value;
      value.integer = number;
      add(key, value);
    }
  }
  return document;
}

std::string JsonText(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace korvane::tool
