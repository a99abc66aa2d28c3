#include "platform/decimal.h"

#include <limits>

namespace korvane {
namespace {

// Narrow text as atoi reads it: the blanks of isspace in the C locale and the ASCII digits.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Wide text as the platform's _wtoi reads it: its white space is the ASCII blanks and the Unicode
// space, line and paragraph separators (not U+0085, U+180E or U+FEFF), and its decimal digits are
// those of the scripts below, each a run of ten from its zero. Signs are ASCII only.
bool IsBlank(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

constexpr char16_t kDigitZeros[] = {
    0x0030,  // ASCII
    0x0660,  // Arabic-Indic
    0x06F0,  // Extended Arabic-Indic
    0x0966,  // Devanagari
    0x09E6,  // Bengali
    0x0A66,  // Gurmukhi
    0x0AE6,  // Gujarati
    0x0B66,  // Oriya
    0x0C66,  // Telugu
    0x0CE6,  // Kannada
    0x0D66,  // Malayalam
    0x0E50,  // Thai
    0x0ED0,  // Lao
    0x0F20,  // Tibetan
    0x1040,  // Myanmar
    0x17E0,  // Khmer
    0x1810,  // Mongolian
    0xFF10,  // full width
};

int DigitValue(char16_t c) {
  for (const char16_t zero : kDigitZeros) {
    if (c >= zero && c < zero + 10) {
      return c - zero;
    }
  }
  return -1;
}

template <typename Char>
int32_t Parse(std::basic_string_view<Char> text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude in 64 bits and stop growing once it passes the 32-bit range.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (int digit = 0; i < text.size() && (digit = DigitValue(text[i])) >= 0; ++i) {
    if (magnitude <= kLimit) {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(-magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(magnitude);
}

template <typename String>
String Format(int32_t value) {
  // Work on the magnitude in 64 bits so the most negative value needs no special case.
  int64_t magnitude = value;
  const bool negative = magnitude < 0;
  if (negative) {
    magnitude = -magnitude;
  }
  typename String::value_type digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<typename String::value_type>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  String text;
  text.reserve(n + 1);
  if (negative) {
    text.push_back('-');
  }
  while (n > 0) {
    text.push_back(digits[--n]);
  }
  return text;
}

}  // namespace

int32_t ParseDecimal(std::u16string_view text) {
  return Parse(text);
}
int32_t ParseDecimal(std::string_view text) {
  return Parse(text);
}

std::u16string FormatDecimal(int32_t value) {
  return Format<std::u16string>(value);
}
std::string FormatDecimalNarrow(int32_t value) {
  return Format<std::string>(value);
}

}  // namespace korvane
