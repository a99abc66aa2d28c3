/*
 * Picks one printer out of a parsed registry export and, separately, the name of the user's
 * default printer. DescribePrinter goes over the keys twice: the first pass settles the printer's
 * name through PrinterOfPath, the second asks RoleOf where each key belongs and takes its values
 * as a DEVMODE or as printer data. Two passes are needed because the per-user DEVMODE is
 * recognised by the printer's name and may stand before the printer's own keys. No state is kept
 * between calls.
 */
#include "platform/sim/reg_printer.h"

#include <string>
#include <utility>

#include "platform/registry_limits.h"

namespace korvane::sim {
namespace {

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;

bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && SameRegistryName(text.substr(0, prefix.size()), prefix);
}

// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a
// temporary string.
std::string Quoted(std::u16string_view text) {
  std::string quoted(1, '"');
  quoted += MessageText(text);
  quoted += '"';
  return quoted;
}

}  // namespace

std::u16string_view PrinterOfPath(std::u16string_view path) {
  // The trailing backslash keeps the printers key itself, and a sibling such as "...\PrintersOld",
  // from matching.
  const std::u16string prefix = std::u16string(kPrintersKeyPath) + u"\\";
  if (!StartsWithFolded(path, prefix)) {
    return {};
  }
  const std::u16string_view rest = path.substr(prefix.size());
  // "Office\PrinterDriverData" gives "Office"; without a backslash find returns npos, which takes
  // the whole rest. The result is a view into the caller's path.
  return rest.substr(0, rest.find(u'\\'));
}

std::u16string PrinterKeyPath(std::u16string_view printer) {
  return std::u16string(kPrintersKeyPath) + u"\\" + std::u16string(printer);
}

KeyRole RoleOf(std::u16string_view path, std::u16string_view printer) {
  if (SameRegistryName(path, kDevModePerUserKeyPath)) {
    return {KeyRole::kDevModePerUser, {}};
  }
  const std::u16string key = PrinterKeyPath(printer);
  if (SameRegistryName(path, key)) {
    return {KeyRole::kPrinter, {}};
  }
  // The length test turns away a path that ends right after the backslash, so kPrinterSubkey never
  // comes with an empty subkey.
  if (StartsWithFolded(path, key + u"\\") && path.size() > key.size() + 1) {
    return {KeyRole::kPrinterSubkey, std::u16string(path.substr(key.size() + 1))};
  }
  return {};
}

bool DescribePrinter(const RegFile& file, PrinterDescription& printer, std::string& error) {
  std::u16string name;
  for (const RegFileKey& key : file.Keys()) {
    const std::u16string_view found = PrinterOfPath(key.path);
    if (found.empty()) {
      continue;
    }
    if (name.empty()) {
      name = found;
    } else if (!SameRegistryName(name, found)) {
      error = "holds more than one printer: " + Quoted(name) + " and " + Quoted(found) +
              "; keep one printer per file";
      return false;
    }
  }
  if (name.empty()) {
    error = "holds no printer: no key [" + MessageText(kPrintersKeyPath) + "\\NAME]";
    return false;
  }

  PrinterDescription description;
  description.name = name;
  for (const RegFileKey& key : file.Keys()) {
    const KeyRole role = RoleOf(key.path, name);
    for (const RegFileValue& value : key.values) {
      // Tested before the role matters, so an overlong name in a foreign key fails the file too.
      if (value.name.size() > kMaximumValueNameLength) {
        error = "a value name of [" + MessageText(key.path) + "] is " +
                std::to_string(value.name.size()) +
                " characters long; the registry takes at most " +
                std::to_string(kMaximumValueNameLength);
        return false;
      }
      const bool globalDevMode =
          role.kind == KeyRole::kPrinter && SameRegistryName(value.name, kDefaultDevModeName);
      const bool userDevMode =
          role.kind == KeyRole::kDevModePerUser && SameRegistryName(value.name, name);
      if ((globalDevMode || userDevMode) && value.type != kRegBinary) {
        error = "the DEVMODE " + Quoted(value.name) + " of [" + MessageText(key.path) +
                "] must be binary data (hex:)";
        return false;
      }
      // A repeated DEVMODE overwrites the earlier one, while subkey values are all kept in order.
      // Other values are dropped.
      if (globalDevMode) {
        description.globalDevMode = value.data;
      } else if (userDevMode) {
        description.userDevMode = value.data;
      } else if (role.kind == KeyRole::kPrinterSubkey) {
        description.data.push_back(PrinterDataValue{role.subkey, value});
      }
    }
  }
  printer = std::move(description);
  return true;
}

std::optional<std::u16string> DefaultPrinterOf(const RegFile& file) {
  for (const RegFileKey& key : file.Keys()) {
    if (!SameRegistryName(key.path, kDefaultPrinterKeyPath)) {
      continue;
    }
    for (const RegFileValue& value : key.values) {
      if (value.type != kRegSz || !SameRegistryName(value.name, kDefaultPrinterValueName)) {
        continue;
      }
      std::u16string text;
      // Joins two bytes, the low one first, so 4F 00 becomes "O"; an odd last byte is left out.
      // "Office,winspool,Ne00:" gives "Office".
      for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8);
        if (unit == u'\0' || unit == u',') {
          break;
        }
        text.push_back(unit);
      }
      // An empty name does not end the search, as a later matching value may still supply one.
      if (!text.empty()) {
        return text;
      }
    }
  }
  return std::nullopt;
}

}  // namespace korvane::sim
