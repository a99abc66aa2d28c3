#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "tests/conformance/decimal_cases.h"

namespace korvane::testing {
namespace {

// Wide text reads as the platform's _wtoi reads it; the Win32 suite checks the same table
// against the C runtime itself.
TEST(DecimalTest, WideTextReadsAsThePlatformReadsIt) {
  for (const conformance::DecimalCase& c : conformance::DecimalCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseDecimal(std::u16string_view(c.text)), c.value);
  }
}

// The parse stops at the view's end, not at a NUL.
TEST(DecimalTest, WideTextEndsAtTheViewsEnd) {
  EXPECT_EQ(ParseDecimal(std::u16string_view(u"12345", 3)), 123);
  EXPECT_EQ(ParseDecimal(std::u16string_view(u"\uFF11\uFF12\uFF13", 2)), 12);
  EXPECT_EQ(ParseDecimal(std::u16string_view(u"1\0002", 3)), 1);
}

// Narrow text keeps atoi's reading: ASCII blanks and digits only, so the bytes of other
// characters end the number (or give 0 before it).
TEST(DecimalTest, NarrowTextReadsAsciiOnly) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    std::string_view text;
    int32_t value;
  } cases[] = {
      {"42", 42},
      {" \t\n\v\f\r-17x", -17},
      {"+-1", 0},
      {"\xA0"
       "12",
       0},                  // a no-break space in Windows-1252
      {"\xEF\xBC\x91", 0},  // a full-width one in UTF-8
      {"1\xEF\xBC\x92", 1},
      {"\xD9\xA3", 0},  // an Arabic-Indic three in UTF-8
      {"2147483648", kMax},
      {"-2147483649", kMin},
      {"99999999999999999999", kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ParseDecimal(c.text), c.value);
  }
}

}  // namespace
}  // namespace korvane::testing
