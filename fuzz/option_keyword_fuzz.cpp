// The option keyword decoding: arbitrary bytes as an option keyword, read as integers, bytes and
// text, and each decoded value written back as a keyword that must read as the same value. The
// input also serves as UTF-16 text for the text encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sources/option_keyword.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  const std::string_view option(reinterpret_cast<const char*>(data), size);

  std::vector<int32_t> integers = {7};
  if (DecodeOptionIntegers(option, integers)) {
    FUZZ_CHECK(!option.empty());
    if (option[0] == 'I' || option[0] == 'S' || option[0] == 't' || option[0] == 'f') {
      FUZZ_CHECK(integers.size() == 1);
      std::vector<int32_t> again;
      FUZZ_CHECK(DecodeOptionIntegers(EncodeOptionInteger(integers[0]), again));
      FUZZ_CHECK(again == integers);
    }
  } else {
    FUZZ_CHECK(integers.empty());
  }

  ByteArray bytes = {7};
  if (DecodeOptionBytes(option, bytes)) {
    FUZZ_CHECK(option[0] == 'B');
    FUZZ_CHECK(bytes.size() == option.size() / 2);  // digit pairs, a lone last digit its own byte
    std::vector<int32_t> words;
    FUZZ_CHECK(DecodeOptionIntegers(option, words) && words.size() == bytes.size() / 4);
    if (bytes.size() <= kMaxOptionBytes) {
      ByteArray again;
      FUZZ_CHECK(DecodeOptionBytes(EncodeOptionBytes(bytes), again));
      FUZZ_CHECK(again == bytes);
    }
  } else {
    FUZZ_CHECK(bytes.empty());
  }

  WideString text = u"unchanged";
  if (DecodeOptionString(option, text)) {
    FUZZ_CHECK(option[0] == 'S');
    // The ANSI code page has one character per byte.
    FUZZ_CHECK(text.size() == option.size() - 1);
    std::string encoded;
    if (EncodeOptionString(text, encoded)) {
      FUZZ_CHECK(encoded == option);
    } else {
      // Refused only for a NUL, which ends a keyword, or a text too long for the driver.
      FUZZ_CHECK(text.find(u'\0') != WideString::npos || text.size() > kMaxOptionTextBytes);
    }
  } else {
    FUZZ_CHECK(text == u"unchanged");
  }

  // Any text: what is written reads back with each ASCII character as it was.
  const std::u16string units = Units(Bytes(data, data + size));
  std::string encoded = "unchanged";
  if (EncodeOptionString(units, encoded)) {
    FUZZ_CHECK(encoded.size() == units.size() + 1 && encoded[0] == 'S');
    WideString decoded;
    FUZZ_CHECK(DecodeOptionString(encoded, decoded));
    FUZZ_CHECK(decoded.size() == units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      FUZZ_CHECK(units[i] >= 0x80 || decoded[i] == units[i]);
    }
  } else {
    FUZZ_CHECK(encoded == "unchanged");
    FUZZ_CHECK(units.find(u'\0') != std::u16string::npos || units.size() > kMaxOptionTextBytes);
  }
  return 0;
}
