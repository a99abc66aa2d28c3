/*
 * Converts between UTF-8 and UTF-16 and prepares text for messages. One strict decoder,
 * NextCodePoint, serves both ways into UTF-16: Utf8ToUtf16 stops at the first ill-formed sequence,
 * while ToUtf16 puts U+FFFD in its place and goes on. The way back rests on the platform's
 * converter. Excerpt and Printable work on the UTF-8 bytes directly, and nothing here keeps state
 * between calls.
 */
#include "tools/client/text.h"

#include <cstdint>

#include "platform/utf8.h"

namespace korvane::tool {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(char32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

// Decodes one code point at `at`, advancing past it; false for an ill-formed sequence, after
// which `at` has moved past its first byte.
bool NextCodePoint(std::string_view text, size_t& at, char32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at++);
  if (lead < 0x80) {
    code = lead;
    return true;
  }
  size_t length = 0;
  // Smallest code point that needs this many bytes; a lower result is an overlong form, such as E0
  // 80 80, which decodes to 0 but must reach 0x800.
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1;
    minimum = 0x80;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2;
    minimum = 0x800;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3;
    minimum = 0x10000;
    code = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() - at < length) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return false;
    }
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Only a sequence with all its continuation bytes is passed whole, so ToUtf16 turns the
  // surrogate ED A0 80 into one U+FFFD but resumes a broken sequence at its second byte.
  at += length;
  return code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  // UTF-16 never takes more units than UTF-8 takes bytes: one for up to three bytes, two for four.
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    if (!NextCodePoint(text, at, code)) {
      return false;
    }
    AppendUtf16(code, out);
  }
  return true;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    AppendUtf16(NextCodePoint(text, at, code) ? code : kReplacement, out);
  }
  return out;
}

bool Utf16ToUtf8(std::u16string_view text, std::string& out) {
  // The qualification matters: the bare name would find this function and recurse.
  return korvane::Utf16ToUtf8(text, out);
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

std::string Excerpt(std::string_view text, size_t maximum) {
  if (text.size() <= maximum) {
    return std::string(text);
  }
  // text[end] exists, since the text is longer than `maximum`. The dots come on top of the limit.
  size_t end = maximum;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) {
    --end;  // a continuation byte: back to the start of its character
  }
  return std::string(text.substr(0, end)) + "...";
}

std::string Printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               (static_cast<uint8_t>(text[i + 1]) & 0xE0) == 0x80) {
      const auto code = static_cast<uint8_t>(text[++i]);  // U+0080 ... U+009F
      out += "\\u00";
      out += kDigits[code >> 4];
      out += kDigits[code & 0xF];
    } else if (byte == 0xE2 && i + 2 < text.size() &&
               (static_cast<uint8_t>(text[i + 1]) == 0x80 ||
                static_cast<uint8_t>(text[i + 1]) == 0x81)) {
      // U+2000 ... U+207F: the bidirectional embeddings, overrides and isolates are escaped.
      const unsigned code = 0x2000 | (static_cast<unsigned>(text[i + 1]) & 0x3F) << 6 |
                            (static_cast<unsigned>(text[i + 2]) & 0x3F);
      // E2 80 AE gives 0x202E and is escaped; for other characters only the lead byte is copied
      // here, and the next two follow on their own turns.
      if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
          out += kDigits[(code >> shift) & 0xF];
        }
        i += 2;
      } else {
        out += text[i];
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace korvane::tool
