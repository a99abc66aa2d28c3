// The settings the tool knows by name, each with the value type it is read and written as.
#ifndef KORVANE_TOOLS_CLIENT_CATALOGUE_H
#define KORVANE_TOOLS_CLIENT_CATALOGUE_H

#include <span>
#include <string>
#include <string_view>

#include "tools/client/value.h"
#include "tools/client/value_problem.h"

namespace korvane::tool {

// Where the library keeps a catalogued key's value (keys/setting_keys.inc).
enum class KeyStore {
  kPrinterData,        // a named value under "PrinterDriverData"
  kFeatureOptions,     // an option of the driver's "FeatureKeyword"
  kSubstitutionTable,  // the font substitution table, "TTFontSubTable"
  kOemArea,            // the layout record in the OEM area of the DEVMODE
};

struct CatalogueEntry {
  std::u16string_view key;
  ValueType type;
  KeyStore store;
};

// Every known key once, in the order `list` and `export` show them: the layout record and the
// cutter and drawer-kick keys, the driver's feature keys, the font substitution table, and
// "udp.Options".
std::span<const CatalogueEntry> Catalogue();

// The entry of `key`, or null. Keys are compared without regard to case, as the registry compares
// value names (SameKey): "PRINTER.WIDTH" is the value "printer.width", and must be written as its
// type.
const CatalogueEntry* FindCatalogueEntry(std::u16string_view key);

// `key` in the catalogue's spelling when it is catalogued, else as given. The library compares
// keys exactly (it sends "layout.ScalingMode" to the feature options, "LAYOUT.SCALINGMODE" to the
// printer data), so a request reaches it only in this spelling.
std::u16string CatalogueSpelling(std::u16string_view key);

// Whether two keys name one value: equal but for case, as the registry compares value names
// (platform/registry_case.h).
bool SameKey(std::u16string_view a, std::u16string_view b);

// Whether `key` is one of the value names the library keeps its own data in ("FeatureKeyword",
// "FeatureKeywordSize", "TTFontSubTable", "TTFontSubTableSize"), in any case.
bool IsLibraryValueName(std::u16string_view key);

// False, with `error` naming the catalogued settings that hold it, for a key that is one of the
// library's own value names: written as a setting it would replace what those settings read. Only
// a whole printer's export (`export --all`) carries them, as the raw values they are.
bool CheckSettingKey(std::u16string_view key, std::string& error);

// False, with `error` naming the key's own type, when `key` is catalogued with a type other than
// `type`: read or written as another type it reaches a form the driver does not use. Also false
// for a "devmode:" key that names no field of the DEVMODE (CheckDevModeKey).
bool CheckType(std::u16string_view key, ValueType type, std::string& error);

// A value that the tool refuses to write under `key`, before anything is written: a key longer
// than the registry takes as a value name, a catalogued key given another type (CheckType), a value
// the library would store in another form than it was given (an empty array of a binary type, a NUL
// inside a string, an empty string or a NUL inside a string list), or one it would store somewhere
// else or cut short; with `settingKey`, also a key that CheckSettingKey refuses. False with `error`
// saying why.
bool CheckWritable(std::u16string_view key, const Value& value, std::string& error,
                   bool settingKey = true);
// The same, with the problem's element (a string list's element, a substitution table's pair and
// its empty name) apart from its words; `error` above is its Said(0).
bool CheckWritable(std::u16string_view key, const Value& value, ValueProblem& problem,
                   bool settingKey = true);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_CATALOGUE_H
