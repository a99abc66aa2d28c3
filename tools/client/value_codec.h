// Values as text and as JSON: integers in decimal, strings as text, records and byte arrays as
// hexadecimal, a font pair as the list [face, device font], arrays as lists.
#ifndef KORVANE_TOOLS_CLIENT_VALUE_CODEC_H
#define KORVANE_TOOLS_CLIENT_VALUE_CODEC_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/client/value.h"
#include "tools/client/value_problem.h"

namespace korvane::tool {

// A value given on the command line: decimal for kValueInteger, the text itself for
// kValueString, hexadecimal digits for kValueRecord, kValueLayout (192 bytes) and kArrayByte
// (blanks between digits are ignored), and JSON for the list shapes (kValueFontPair and the other
// arrays), as in an export file. False with `error` saying what is wrong.
bool ParseValueText(ValueType type, std::string_view text, Value& value, std::string& error);

// One name of a font pair from UTF-8 `text`: `part` 0 is the face name, 1 the device font name
// (the words the messages use, FontNamePart). At most kFontNameMaximum UTF-16 code units, no NUL.
// False with `error` saying what is wrong.
bool ParseFontName(std::string_view text, size_t part, std::u16string& name, std::string& error);
const char* FontNamePart(size_t part);

// The value as `get` prints it: the same forms that ParseValueText reads.
std::string FormatValueText(const Value& value);

// The value in a listing: as FormatValueText, but a string in JSON quotes, so that empty text and
// blanks show.
std::string FormatValueDisplay(const Value& value);

// Nesting of JSON lists and objects deeper than any value or export file needs.
inline constexpr int kJsonDepthMaximum = 64;

// JSON text as the tool reads it everywhere: nesting deeper than kJsonDepthMaximum is refused, and
// so is an object that names a member twice (the JSON library would keep only the last). False
// with `error` saying what is wrong, in bounded length.
bool ParseJson(std::string_view text, nlohmann::ordered_json& json, std::string& error);

// A JSON value for messages: a number, true, false, null or a string (cut short), or only "a list"
// or "an object"; never the whole of an input.
std::string ShownJson(const nlohmann::ordered_json& json);

// The value in an export file. False when a string holds a lone surrogate, which JSON text cannot
// carry.
bool ValueToJson(const Value& value, nlohmann::ordered_json& json, std::string& error);

// The value for showing in a JSON document: as the export file holds it, null when there is none,
// and as `get` prints it when JSON text cannot carry it (never read back then).
nlohmann::ordered_json ShownValueJson(const std::optional<Value>& value);

// A value of `type` from an export file. False with `error` saying what is wrong.
bool ValueFromJson(ValueType type, const nlohmann::ordered_json& json, Value& value,
                   std::string& error);
// The same, with a list's element at fault apart from the words; `error` above is its Said(0).
bool ValueFromJson(ValueType type, const nlohmann::ordered_json& json, Value& value,
                   ValueProblem& problem);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_VALUE_CODEC_H
