/*
 * Converts between typed setting values and the driver's option keywords, in both directions.
 * Decoding picks a shape by the first character and hands hexadecimal digits to one helper shared
 * by the integer and byte readers; encoding writes the same shape letters back. The integer and
 * byte decoders empty their output before they look at the keyword, while the two text functions
 * change theirs only on success.
 */
#include "sources/option_keyword.h"

#include <climits>
#include <utility>

#include "platform/decimal.h"
#include "platform/platform.h"

namespace korvane {
namespace {

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<uint8_t>(c - 'A' + 10);
  }
  return 0;
}

void DecodeHexBytes(std::string_view digits, ByteArray& bytes) {
  bytes.reserve(digits.size() / 2 + 1);
  size_t i = 0;
  // Written as i + 1 < size because size - 1 would wrap around for an empty string. For "0AF" the
  // loop makes 0x0A and stops with i at 2; the lone F then becomes 0x0F, not 0xF0.
  for (; i + 1 < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>((HexDigitValue(digits[i]) << 4) | HexDigitValue(digits[i + 1])));
  }
  if (i < digits.size()) {
    bytes.push_back(HexDigitValue(digits[i]));
  }
}

// Negation that wraps instead of overflowing: the most negative value stays itself.
int32_t Negate(int32_t value) {
  // The subtraction is unsigned because negating the most negative int32_t overflows, which is
  // undefined for signed numbers.
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

}  // namespace

bool DecodeOptionIntegers(std::string_view option, std::vector<int32_t>& values) {
  values.clear();
  if (option.empty()) {
    return false;
  }
  switch (option[0]) {
    case 'B': {
      ByteArray bytes;
      DecodeHexBytes(option.substr(1), bytes);
      values.reserve(bytes.size() / 4);
      // "B01000000FF" gives the single integer 1 and leaves its fifth byte unused. "B01" gives no
      // integer and still returns true, so success does not promise an element.
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const uint32_t word = uint32_t{bytes[i]} | (uint32_t{bytes[i + 1]} << 8) |
                              (uint32_t{bytes[i + 2]} << 16) | (uint32_t{bytes[i + 3]} << 24);
        values.push_back(static_cast<int32_t>(word));
      }
      return true;
    }
    case 'I':
      // The length test guards option[1] for a bare "I". "I_15" parses 15 and negates it.
      if (option.size() >= 2 && option[1] == '_') {
        values.push_back(Negate(ParseDecimal(option.substr(2))));
      } else {
        values.push_back(ParseDecimal(option.substr(1)));
      }
      return true;
    case 'S':
      values.push_back(ParseDecimal(option.substr(1)));
      return true;
    case 't':
      if (option == "true") {
        values.push_back(1);
        return true;
      }
      return false;
    case 'f':
      if (option == "false") {
        values.push_back(0);
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool DecodeOptionBytes(std::string_view option, ByteArray& bytes) {
  bytes.clear();
  if (option.empty() || option[0] != 'B') {
    return false;
  }
  DecodeHexBytes(option.substr(1), bytes);
  return true;
}

bool DecodeOptionString(std::string_view option, WideString& text) {
  if (option.empty() || option[0] != 'S') {
    return false;
  }
  const std::string_view ansi = option.substr(1);
  if (ansi.empty()) {
    // The conversion refuses an empty input; there is nothing to convert.
    text.clear();
    return true;
  }
  if (ansi.size() > static_cast<size_t>(INT_MAX)) {
    return false;
  }
  const int length = static_cast<int>(ansi.size());
  // This first call only asks for the length. It is given the exact input size, so the input needs
  // no terminator and the count includes none.
  const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  WideString converted(static_cast<size_t>(needed), u'\0');
  const int written =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, AsWide(converted.data()), needed);
  if (written <= 0 || written > needed) {
    return false;
  }
  converted.resize(static_cast<size_t>(written));
  text = std::move(converted);
  return true;
}

std::string EncodeOptionInteger(int32_t value) {
  // Appended rather than concatenated: GCC 12 misreports "literal" + string at -O3.
  std::string option = value >= 0 ? "I" : "I_";
  option += FormatDecimalNarrow(value >= 0 ? value : Negate(value));
  return option;
}

std::string EncodeOptionBytes(const ByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // 511 bytes make 1 + 2 * 511 = 1023 characters, which with the terminator fill the 1024-byte
  // area.
  const size_t count = bytes.size() < kMaxOptionBytes ? bytes.size() : kMaxOptionBytes;
  std::string option;
  option.reserve(1 + 2 * count);
  option.push_back('B');
  for (size_t i = 0; i < count; ++i) {
    option.push_back(kDigits[bytes[i] >> 4]);
    option.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return option;
}

bool EncodeOptionString(const WideString& text, std::string& option) {
  if (text.find(u'\0') != WideString::npos) {
    return false;
  }
  if (text.empty()) {
    option.assign(1, 'S');
    return true;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, AsWide(text.data()), length, nullptr, 0, nullptr, nullptr);
  // The limit applies to converted bytes, not characters, as one character may take several bytes
  // in the ANSI code page. 1022 bytes pass and 1023 fail, before the result is allocated.
  if (needed <= 0 || static_cast<size_t>(needed) > kMaxOptionTextBytes) {
    return false;
  }
  // The extra byte holds the S, so the conversion writes from offset 1 and the final resize adds 1
  // again.
  std::string converted(1 + static_cast<size_t>(needed), '\0');
  converted[0] = 'S';
  const int written = WideCharToMultiByte(CP_ACP, 0, AsWide(text.data()), length,
                                          converted.data() + 1, needed, nullptr, nullptr);
  if (written <= 0 || written > needed) {
    return false;
  }
  converted.resize(1 + static_cast<size_t>(written));
  option = std::move(converted);
  return true;
}

}  // namespace korvane
