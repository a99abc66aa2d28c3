// UTF-8 (the console's and the JSON files' text) to and from UTF-16 (the library's strings).
#ifndef KORVANE_TOOLS_CLIENT_TEXT_H
#define KORVANE_TOOLS_CLIENT_TEXT_H

#include <string>
#include <string_view>

namespace korvane::tool {

// False for text that is not well-formed UTF-8 (a bad or truncated sequence, an overlong form, a
// surrogate, a code point past U+10FFFF); `out` is then unspecified.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// False for text holding a lone surrogate, which UTF-8 cannot carry; `out` then shows it as
// U+FFFD.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);

// For messages and listings: lone surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

// For keys and names given on the command line; throws nothing, invalid sequences become U+FFFD.
std::u16string ToUtf16(std::string_view text);

// For messages: at most `maximum` bytes of UTF-8 text, cut at a character's start and followed by
// "..." when cut, so that no message carries unbounded input.
std::string Excerpt(std::string_view text, size_t maximum = 60);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexDigit(char c);

// For human-readable output: each control character (C0, DEL and the C1 range U+0080 to U+009F)
// of UTF-8 text shown as \xHH or \u00HH, and each bidirectional embedding, override or isolate
// (U+202A to U+202E, U+2066 to U+2069) as \uHHHH, so that a name, key or value from a file can
// neither drive the terminal (an escape sequence in a printer's name) nor reorder what is shown;
// all else as it is.
std::string Printable(std::string_view text);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_TEXT_H
