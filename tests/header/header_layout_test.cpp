// A C caller and a C++ caller see the same interface: the constants have the same values and
// the records the same sizes and field offsets in both readings of the public header.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "korvane/korvane.h"

// Checks the C++ compiler's figures for the public header against those a C function writes into a
// vector, then holds three font pair offsets to fixed numbers. The C linkage lets the linker find
// the function under its C name. Linking does not compare parameter types, so this declaration
// must be kept in step with the C definition by hand.
extern "C" size_t KorvaneCLayout(size_t* values, size_t capacity);

namespace korvane {
namespace {

TEST(HeaderLayoutTest, CAndCppReadingsAgree) {
  const std::vector<size_t> cpp = {kValueInteger,
                                   kValueString,
                                   kValueRecord,
                                   kValueFontPair,
                                   kValueLayout,
                                   kArrayInteger,
                                   kArrayByte,
                                   kArrayString,
                                   kArrayRecord,
                                   kArrayFontPair,
                                   kArrayLayout,
                                   static_cast<size_t>(kStatusOk + 10000),
                                   static_cast<size_t>(kStatusMissingArgument + 10000),
                                   sizeof(ValueType),
                                   sizeof(KorvaneChar),
                                   sizeof(OpaqueRecord),
                                   sizeof(LayoutRecord),
                                   sizeof(IntPair),
                                   offsetof(IntPair, second),
                                   sizeof(FontSubstitutePair),
                                   offsetof(FontSubstitutePair, trueTypeFace),
                                   offsetof(FontSubstitutePair, reserved1),
                                   offsetof(FontSubstitutePair, reserved2),
                                   offsetof(FontSubstitutePair, deviceFont),
                                   offsetof(FontSubstitutePair, reserved3),
                                   sizeof(StringBuffer),
                                   offsetof(StringBuffer, capacity),
                                   offsetof(StringBuffer, required)};
  // One slot more than the 28 expected; a longer C list is cut off at 29 but still shows in the
  // returned count.
  std::vector<size_t> c(cpp.size() + 1, 0);
  // Fatal on a mismatch, since lists of different lengths no longer pair up by position.
  ASSERT_EQ(KorvaneCLayout(c.data(), c.size()), cpp.size());
  // Drops the spare slot, because vector equality compares sizes too.
  c.resize(cpp.size());
  // A differing index names the entry: 18 is the offset of second in IntPair.
  EXPECT_EQ(c, cpp);
}

// Agreement alone would survive a change that moved a field in both languages, so these offsets
// are literal.
TEST(HeaderLayoutTest, FontPairFieldsLieWhereTheTableKeepsThem) {
  EXPECT_EQ(offsetof(FontSubstitutePair, trueTypeFace), 4u);
  EXPECT_EQ(offsetof(FontSubstitutePair, deviceFont), 76u);
  EXPECT_EQ(offsetof(FontSubstitutePair, reserved3), 140u);
}

}  // namespace
}  // namespace korvane
