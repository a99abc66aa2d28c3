#include "tools/client/value.h"

namespace korvane::tool {
namespace {

// The value types, one row each: the one table of their names and the form a value takes on the
// command line (export files hold the same forms as JSON values).
struct TypeNames {
  ValueType type;
  std::string_view name;
  std::string_view shortName;
  std::string_view form;
};

// The forms of the records below name their size in words.
static_assert(kRecordSize == 192, "say the records' new size in kTypeNames' forms");

constexpr TypeNames kTypeNames[] = {
    {kValueInteger, "kValueInteger", "integer", "decimal: 42, -1"},
    {kValueString, "kValueString", "string", "the text itself"},
    {kValueRecord, "kValueRecord", "record", "192 bytes as 384 hexadecimal digits"},
    {kValueFontPair, "kValueFontPair", "font-pair",
     "JSON list: '[\"Arial\",\"Font A\"]' (face, device font)"},
    {kValueLayout, "kValueLayout", "layout",
     "192 bytes as 384 hexadecimal digits; key \"layout\" only"},
    {kArrayInteger, "kArrayInteger", "int-array", "JSON list: '[1,2,3]'"},
    {kArrayByte, "kArrayByte", "byte-array", "hexadecimal digits: 1b7000"},
    {kArrayString, "kArrayString", "string-array", "JSON list: '[\"a\",\"b\"]'"},
    {kArrayRecord, "kArrayRecord", "record-array", "JSON list of hexadecimal strings"},
    {kArrayFontPair, "kArrayFontPair", "font-pair-array",
     "JSON list of pairs: '[[\"Arial\",\"Font A\"]]'"},
    {kArrayLayout, "kArrayLayout", "layout-array", "JSON list of hexadecimal strings"},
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

std::string_view TypeForm(ValueType type) {
  return NamesOf(type).form;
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
