// The settings the tool knows by name, each with the value type it is read and written as.
#ifndef KORVANE_TOOLS_CLIENT_CATALOGUE_H
#define KORVANE_TOOLS_CLIENT_CATALOGUE_H

#include <span>
#include <string>
#include <string_view>

#include "tools/client/value.h"

namespace korvane::tool {

struct CatalogueEntry {
  std::u16string_view key;
  ValueType type;
};

// Every known key once, in the order `list` and `export` show them: the layout record and the
// cutter and drawer-kick keys, the driver's feature keys, the font substitution table, and
// "udp.Options".
std::span<const CatalogueEntry> Catalogue();

// The entry of `key` (compared exactly, as the library compares keys), or null.
const CatalogueEntry* FindCatalogueEntry(std::u16string_view key);

// False, with `error` naming the key's own type, when `key` is catalogued with a type other than
// `type`: read or written as another type it reaches a form the driver does not use.
bool CheckType(std::u16string_view key, ValueType type, std::string& error);

// A value that the tool refuses to write under `key`, before anything is written: a catalogued key
// given another type (CheckType), a value the library would store in another form than it was
// given (an empty array of a binary type, a NUL inside a string, an empty string or a NUL inside a
// string list), or one it would store somewhere else or cut short. False with `error` saying why.
bool CheckWritable(std::u16string_view key, const Value& value, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_CATALOGUE_H
