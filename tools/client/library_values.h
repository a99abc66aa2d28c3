// The library's own values under "PrinterDriverData", read as the library reads them, without its
// inside (a test holds the two readings together):
// - "FeatureKeyword", the driver's feature options: records of a feature keyword, 0x00, its
//   option keyword, 0x00, 0x0A; the library serves three integer settings from them, each key
//   with its dots made underscores as the feature keyword. "FeatureKeywordSize" holds its length.
// - "TTFontSubTable", the font substitution table: a string list of TrueType face and device font
//   names in turn, which the library serves as the pairs of "font.TTFSubstitutes".
//   "TTFontSubTableSize" holds its length in bytes.
// A whole printer's export carries these as they are stored; this is what its import holds them
// to, and how a change of one is shown as the settings that change inside it.
#ifndef KORVANE_TOOLS_CLIENT_LIBRARY_VALUES_H
#define KORVANE_TOOLS_CLIENT_LIBRARY_VALUES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/client/apply.h"
#include "tools/client/value.h"

namespace korvane::tool {

inline constexpr std::u16string_view kFeatureKeywordName = u"FeatureKeyword";
inline constexpr std::u16string_view kFeatureKeywordSizeName = u"FeatureKeywordSize";
inline constexpr std::u16string_view kSubstitutionTableName = u"TTFontSubTable";
inline constexpr std::u16string_view kSubstitutionTableSizeName = u"TTFontSubTableSize";
inline constexpr std::u16string_view kSubstitutesKey = u"font.TTFSubstitutes";

// Whether the library reads `key` as an integer from the feature options: a catalogued key of
// that store ("layout.ScalingMode", "font.AliasEnabled", "font.TTFSEnabled").
bool IsFeatureOptionKey(std::u16string_view key);

struct FeatureRecord {
  std::string feature;  // the feature keyword, such as "layout_ScalingMode"
  std::string option;   // its option keyword, such as "I2"
  bool operator==(const FeatureRecord& other) const = default;
};

// The records of a "FeatureKeyword" value. False with `error` saying why unless every byte is in
// a whole record: a non-empty feature keyword, its terminator, its option keyword, its terminator
// and the separator; a feature keyword given twice is refused too (the library reads only the
// first).
bool ParseFeatureRecords(const Bytes& bytes, std::vector<FeatureRecord>& records,
                         std::string& error);

// The integer that the library reads for `key` (IsFeatureOptionKey) from its record's
// option: "I" and decimal digits, "I_" and the negation, "S" and digits, "B" and at least four
// bytes in hexadecimal, "true" or "false". Nothing when there is no record or no such option.
std::optional<int32_t> FeatureOptionInteger(const std::vector<FeatureRecord>& records,
                                            std::u16string_view key);

// The pairs of a "TTFontSubTable" string list. False with `error` saying why unless every name is
// one the library reads back as given (1 to 31 code units); an odd last name is a last pair whose
// device font is empty, as the library reads it.
bool ParseSubstitutionTable(const std::vector<std::u16string>& strings,
                            std::vector<FontPair>& pairs, std::string& error);

// The bytes a string list takes stored (REG_MULTI_SZ): each string and its NUL, then one NUL.
uint64_t StoredListBytes(const std::vector<std::u16string>& strings);

// The checks of a whole printer's file on the library's values and the settings read from them,
// made before anything is written; `names[i]` names `settings[i]` in messages. Each value must
// have the type and shape that `export --all` writes (the records or pairs above, each size
// value an integer equal to its value's length, given with it), and a setting read from a value
// that the file also holds must be what that value gives. One line per problem in `problems`.
void CheckLibraryValues(const std::vector<Setting>& settings, const std::vector<std::string>& names,
                        std::vector<std::string>& problems);

// A change as people read it: a change of "FeatureKeyword" as the feature options that change
// (each by its key, or as "FeatureKeyword:" and the feature keyword when no key names it, with its
// option keyword as text), a change of "TTFontSubTable" as the pairs of "font.TTFSubstitutes";
// any other change, or one whose values are not of those shapes, as it is.
struct ShownChange {
  std::u16string key;
  ValueType type = kValueInteger;
  std::optional<Value> before;  // nothing when not set
  std::optional<Value> after;
};
std::vector<ShownChange> ShowChange(const PlannedChange& change);

// The settings inside a change as JSON, [{key, type, from, to}] (types as the library's codes),
// when ShowChange shows it other than as it is; null otherwise.
nlohmann::ordered_json ShownChangeJson(const PlannedChange& change);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_LIBRARY_VALUES_H
