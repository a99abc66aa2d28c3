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

}  // namespace
}  // namespace korvane::testing
