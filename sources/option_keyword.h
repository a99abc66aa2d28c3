// The option keywords of the driver's "FeatureKeyword" value as values: the first character tells
// the shape ("B" hexadecimal bytes, "I" / "I_" a decimal number or its negation, "S" ANSI text,
// the words "true" and "false"), the rest is the value.
#ifndef KORVANE_SOURCES_OPTION_KEYWORD_H
#define KORVANE_SOURCES_OPTION_KEYWORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sources/value_shapes.h"

namespace korvane {

// Most converted text an "S" keyword carries, and most bytes a "B" keyword carries: the driver's
// keyword area is 1024 bytes, the shape letter and a terminator included.
inline constexpr size_t kMaxOptionTextBytes = 1022;
inline constexpr size_t kMaxOptionBytes = 511;

// Empties `values`, then reads the keyword as integers: a "B" keyword gives one little-endian
// integer per four whole bytes (a shorter tail is ignored), "I", "I_" and "S" one decimal number,
// "true" 1 and "false" 0. False for an empty keyword or any other shape.
bool DecodeOptionIntegers(std::string_view option, std::vector<int32_t>& values);

// Empties `bytes`, then reads a "B" keyword: digit pairs make bytes, high half first, a lone last
// digit makes a byte of its own, and a character that is no hexadecimal digit counts as 0. False
// for any other shape.
bool DecodeOptionBytes(std::string_view option, ByteArray& bytes);

// Reads an "S" keyword's text from the ANSI code page. False, and `text` untouched, for any other
// shape or when the text does not convert.
bool DecodeOptionString(std::string_view option, WideString& text);

// "I" and the value in decimal; "I_" and its negation for a negative value (the most negative
// value, which has no negation, as itself).
std::string EncodeOptionInteger(int32_t value);

// "B" and two uppercase hexadecimal digits per byte; bytes after the first kMaxOptionBytes are
// dropped.
std::string EncodeOptionBytes(const ByteArray& bytes);

// "S" and the text in the ANSI code page (characters without an ANSI form become the code page's
// default character). False, and `option` untouched, when the converted text would exceed
// kMaxOptionTextBytes, when the text holds a NUL (which would end the keyword early), or when it
// does not convert.
bool EncodeOptionString(const WideString& text, std::string& option);

}  // namespace korvane

#endif  // KORVANE_SOURCES_OPTION_KEYWORD_H
