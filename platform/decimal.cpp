#include "platform/decimal.h"

#include <limits>

namespace korvane {
namespace {

// The characters the C runtime's isspace and iswspace accept in the C locale.
template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= kLimit) {
      magnitude = magnitude * 10 + (text[i] - '0');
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
