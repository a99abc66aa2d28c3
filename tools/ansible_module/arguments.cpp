#include "tools/ansible_module/arguments.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/client/catalogue.h"
#include "tools/client/export_file.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kSupported = "printer, settings, src, store";
// Ansible adds arguments of its own, all named so; the module reads two of them.
constexpr std::string_view kAnsiblePrefix = "_ansible_";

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

bool ParseText(const json& arguments, const char* name, std::optional<std::string>& text,
               std::string& error) {
  const json* value = Given(arguments, name);
  if (value == nullptr) {
    return true;
  }
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    error = std::string(name) + ": expected a non-empty string, found " + ShownJson(*value);
    return false;
  }
  text = value->get<std::string>();
  return true;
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

// One member of `settings`: KEY: VALUE for a key the tool knows, else KEY: {type, value}. The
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
    const CatalogueEntry* known = Utf8ToUtf16(key, wide) ? FindCatalogueEntry(wide) : nullptr;
    if (known == nullptr) {
      problem = "not a key the module knows: give it as {type: TYPE, value: VALUE}";
      return false;
    }
    entry["type"] = TypeName(known->type);
  }
  return ParseSettingEntry(entry, setting, problem);
}

bool ParseSettingsMapping(const json& mapping, std::vector<Setting>& settings, std::string& error) {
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

bool ParseSource(const std::string& file, std::vector<Setting>& settings, std::string& error) {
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
        name.compare(0, kAnsiblePrefix.size(), kAnsiblePrefix) != 0) {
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
      !ParseText(document, "store", parsed.store, error) ||
      !ParseText(document, "src", src, error) ||
      !ParseFlag(document, "_ansible_check_mode", parsed.checkMode, error) ||
      !ParseFlag(document, "_ansible_diff", parsed.diff, error)) {
    return false;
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
  if (settings != nullptr && src) {
    error = "settings, src: give one of them, not both";
    return false;
  }
  if (settings == nullptr && !src) {
    error = "settings, src: one of them is required";
    return false;
  }
  if (settings != nullptr ? !ParseSettingsMapping(*settings, parsed.settings, error)
                          : !ParseSource(*src, parsed.settings, error)) {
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
