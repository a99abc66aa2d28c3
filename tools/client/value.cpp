/*
 * Maps value type codes to a long and a short name and back, all through one table, so a new type
 * code needs a row here as well as a place in kAllTypes.
 */
#include "tools/client/value.h"

namespace korvane::tool {
namespace {

struct TypeNames {
  ValueType type;
  std::string_view name;
  std::string_view shortName;
};

constexpr TypeNames kTypeNames[] = {
    {kValueInteger, "kValueInteger", "integer"},
    {kValueString, "kValueString", "string"},
    {kValueRecord, "kValueRecord", "record"},
    {kValueFontPair, "kValueFontPair", "font-pair"},
    {kValueLayout, "kValueLayout", "layout"},
    {kArrayInteger, "kArrayInteger", "int-array"},
    {kArrayByte, "kArrayByte", "byte-array"},
    {kArrayString, "kArrayString", "string-array"},
    {kArrayRecord, "kArrayRecord", "record-array"},
    {kArrayFontPair, "kArrayFontPair", "font-pair-array"},
    {kArrayLayout, "kArrayLayout", "layout-array"},
};

const TypeNames& NamesOf(ValueType type) {
  for (const TypeNames& names : kTypeNames) {
    if (names.type == type) {
      return names;
    }
  }
  // A code without a row gets the first row's names, so a message can still be built from it.
  return kTypeNames[0];
}

}  // namespace

std::string_view TypeName(ValueType type) {
  return NamesOf(type).name;
}

std::string_view ShortTypeName(ValueType type) {
  return NamesOf(type).shortName;
}

std::optional<ValueType> ParseTypeName(std::string_view name) {
  for (const TypeNames& names : kTypeNames) {
    // Both forms are matched exactly, case included, so one loop accepts "kArrayByte" and
    // "byte-array" alike.
    if (name == names.name || name == names.shortName) {
      return names.type;
    }
  }
  return std::nullopt;
}

}  // namespace korvane::tool
