// The settings the tool knows by name, each with the value type it is read and written as.
#ifndef KORVANE_TOOLS_KORVANE_CATALOGUE_H
#define KORVANE_TOOLS_KORVANE_CATALOGUE_H

#include <span>
#include <string>
#include <string_view>

#include "tools/korvane/value.h"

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

// A value that the tool refuses to write under `key` because the library would store it somewhere
// else or lose part of it; false with `error` saying why.
bool CheckWritable(std::u16string_view key, const Value& value, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_KORVANE_CATALOGUE_H
