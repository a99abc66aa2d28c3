// A setting's value in one of the shapes that the value type codes name.
#ifndef KORVANE_TOOLS_CLIENT_VALUE_H
#define KORVANE_TOOLS_CLIENT_VALUE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/korvane.h"

namespace korvane::tool {

using Bytes = std::vector<uint8_t>;

// Size of OpaqueRecord and LayoutRecord.
inline constexpr size_t kRecordSize = 192;
// Code units a font name holds, its NUL not counted.
inline constexpr size_t kFontNameMaximum = 31;

struct FontPair {
  std::u16string face;    // TrueType face name
  std::u16string device;  // device font name
  bool operator==(const FontPair& other) const = default;
};

// Only the member that `type` names is used; the others stay empty, so values compare whole.
struct Value {
  ValueType type = kValueInteger;
  int32_t integer = 0;                // kValueInteger
  std::u16string text;                // kValueString
  Bytes bytes;                        // kValueRecord, kValueLayout (192 bytes), kArrayByte
  FontPair pair;                      // kValueFontPair
  std::vector<int32_t> integers;      // kArrayInteger
  std::vector<std::u16string> texts;  // kArrayString
  std::vector<Bytes> records;         // kArrayRecord, kArrayLayout (192 bytes each)
  std::vector<FontPair> pairs;        // kArrayFontPair

  bool operator==(const Value& other) const = default;
};

// The library's code of `type`, "kValueInteger" ... "kArrayLayout": what JSON output and export
// files carry, and what a developer reads in the header.
std::string_view TypeName(ValueType type);
// The name people read and type: "integer", "string", "record", "font-pair", "layout", "int-array",
// "byte-array", "string-array", "record-array", "font-pair-array", "layout-array".
std::string_view ShortTypeName(ValueType type);
// The form a value of `type` takes on the command line, in a few words ("decimal: 42, -1").
std::string_view TypeForm(ValueType type);
// Either name; nothing for any other text.
std::optional<ValueType> ParseTypeName(std::string_view name);

inline constexpr ValueType kAllTypes[] = {
    kValueInteger, kValueString, kValueRecord, kValueFontPair, kValueLayout, kArrayInteger,
    kArrayByte,    kArrayString, kArrayRecord, kArrayFontPair, kArrayLayout};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_VALUE_H
