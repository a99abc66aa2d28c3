// The library's wide decimal parse against the C runtime's _wtoi, over the table the native suite
// runs too: the runtime must give the table's values (so the table says what the platform does)
// and the library must give the runtime's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/decimal.h"
#include "tests/conformance/decimal_cases.h"

namespace korvane::testing {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a 16-bit code unit");

TEST(DecimalTest, TheLibraryReadsWideTextAsTheRuntimesWtoi) {
  for (const conformance::DecimalCase& c : conformance::DecimalCases()) {
    SCOPED_TRACE(c.what);
    const std::wstring wide(c.text.begin(), c.text.end());
    const int runtime = _wtoi(wide.c_str());
    EXPECT_EQ(runtime, c.value) << "the C runtime reads it otherwise";
    EXPECT_EQ(ParseDecimal(std::u16string_view(c.text)), runtime);
  }
}

// Every code unit but NUL, in front of a digit (where a blank is skipped and a digit counts) and
// behind one (where a digit counts), read by the library as the runtime reads it; and every byte
// likewise for the narrow parse and atoi. The table above names the ranges; this finds a code unit
// that it leaves out.
TEST(DecimalTest, EveryCodeUnitReadsAsTheRuntimeReadsIt) {
  int differences = 0;
  for (unsigned unit = 1; unit <= 0xFFFF && differences < 10; ++unit) {
    const auto u = static_cast<char16_t>(unit);
    for (const std::u16string& text : {std::u16string{u, u'7'}, std::u16string{u'7', u}}) {
      const std::wstring wide(text.begin(), text.end());
      const int runtime = _wtoi(wide.c_str());
      if (ParseDecimal(std::u16string_view(text)) != runtime) {
        ADD_FAILURE() << "U+" << std::hex << unit << " (_wtoi gives " << std::dec << runtime << ")";
        ++differences;
      }
    }
  }
  for (unsigned byte = 1; byte <= 0xFF; ++byte) {
    const char b = static_cast<char>(byte);
    for (const std::string& text : {std::string{b, '7'}, std::string{'7', b}}) {
      EXPECT_EQ(ParseDecimal(std::string_view(text)), std::atoi(text.c_str()))
          << "byte 0x" << std::hex << byte;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
