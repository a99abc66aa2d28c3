/*
 * Checks the conversion between option keyword strings and typed values in both directions. A
 * keyword is a letter that picks the shape, I, S or B, followed by its payload, or one of the bare
 * words true and false. One table sends each keyword through the three decoders, since a keyword
 * may be readable as more than one type. The encoder tests compare exact text, feed it back to the
 * decoders and probe the length limit, where bytes are cut but text is refused.
 */
#include "sources/option_keyword.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// One option keyword and what each read gives; nullopt means the read fails.
struct DecodeCase {
  std::string option;
  // An engaged but empty vector means the read succeeds and finds no whole element, which differs
  // from nullopt.
  std::optional<std::vector<int32_t>> integers;
  std::optional<ByteArray> bytes;
  std::optional<std::u16string> text;
};

// Numbers stop at the first unusable character and saturate, and an underscore negates afterwards:
// I_2147483648 becomes kMax and then -kMax. In B keywords a character that is no hex digit counts
// as 0, so ff7g gives FF 70, and an odd last digit forms a byte of its own, so 123 gives 12 03.
// Integers take whole groups of four bytes, low byte first, so the fifth byte of 0102030405 is
// dropped.
const DecodeCase kDecodeCases[] = {
    {"I15", {{15}}, std::nullopt, std::nullopt},
    {"I_15", {{-15}}, std::nullopt, std::nullopt},
    {"I-15", {{-15}}, std::nullopt, std::nullopt},
    {"I", {{0}}, std::nullopt, std::nullopt},
    {"Iabc", {{0}}, std::nullopt, std::nullopt},
    {"I  +42x", {{42}}, std::nullopt, std::nullopt},
    {"I99999999999", {{kMax}}, std::nullopt, std::nullopt},
    {"I_-2147483648", {{kMin}}, std::nullopt, std::nullopt},
    {"I_2147483648", {{-kMax}}, std::nullopt, std::nullopt},
    {"S12", {{12}}, std::nullopt, u"12"},
    {"S", {{0}}, std::nullopt, u""},
    {"S-7 apples", {{-7}}, std::nullopt, u"-7 apples"},
    {"B0102030405", {{0x04030201}}, ByteArray{1, 2, 3, 4, 5}, std::nullopt},
    {"B123", {{}}, ByteArray{0x12, 0x03}, std::nullopt},
    {"BzZ", {{}}, ByteArray{0x00}, std::nullopt},
    {"B", {{}}, ByteArray{}, std::nullopt},
    {"Bff7g", {{}}, ByteArray{0xFF, 0x70}, std::nullopt},
    {"B10000080", {{kMin + 16}}, ByteArray{0x10, 0x00, 0x00, 0x80}, std::nullopt},
    {"BFFFFFFFF01000000", {{-1, 1}}, ByteArray{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, std::nullopt},
    {"true", {{1}}, std::nullopt, std::nullopt},
    {"false", {{0}}, std::nullopt, std::nullopt},
    {"True", std::nullopt, std::nullopt, std::nullopt},
    {"TRUE", std::nullopt, std::nullopt, std::nullopt},
    {"tru", std::nullopt, std::nullopt, std::nullopt},
    {"trueish", std::nullopt, std::nullopt, std::nullopt},
    {"fals", std::nullopt, std::nullopt, std::nullopt},
    {"i15", std::nullopt, std::nullopt, std::nullopt},
    {"X1", std::nullopt, std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt, std::nullopt},
};

TEST(OptionKeywordTest, DecodesEveryShape) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE("option keyword \"" + c.option + "\"");

    // Stale contents show what a failed read does: integers and bytes must come back empty, while
    // the text below must keep its old value.
    std::vector<int32_t> integers = {99, 98};
    EXPECT_EQ(DecodeOptionIntegers(c.option, integers), c.integers.has_value());
    EXPECT_EQ(integers, c.integers.value_or(std::vector<int32_t>{}));

    ByteArray bytes = {0xEE};
    EXPECT_EQ(DecodeOptionBytes(c.option, bytes), c.bytes.has_value());
    EXPECT_EQ(bytes, c.bytes.value_or(ByteArray{}));

    std::u16string text = u"untouched";
    EXPECT_EQ(DecodeOptionString(c.option, text), c.text.has_value());
    EXPECT_EQ(text, c.text.value_or(u"untouched"));
  }
}

TEST(OptionKeywordTest, DecodesAnsiText) {
  std::u16string text;
  ASSERT_TRUE(DecodeOptionString("SCaf\xE9 \x80", text));
  EXPECT_EQ(text, u"Caf\u00e9 \u20ac");
}

TEST(OptionKeywordTest, EncodesIntegersAndReadsThemBack) {
  // kMin has no positive counterpart in int32_t, so its digits keep their minus sign behind the
  // underscore.
  const struct {
    int32_t value;
    std::string option;
  } kCases[] = {
      {0, "I0"},
      {15, "I15"},
      {-1, "I_1"},
      {-15, "I_15"},
      {kMax, "I2147483647"},
      {kMin + 1, "I_2147483647"},
      {kMin, "I_-2147483648"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(EncodeOptionInteger(c.value), c.option);
    std::vector<int32_t> read;
    ASSERT_TRUE(DecodeOptionIntegers(c.option, read));
    EXPECT_EQ(read, std::vector<int32_t>{c.value});
  }
}

TEST(OptionKeywordTest, EncodesBytesUpToTheKeywordArea) {
  EXPECT_EQ(EncodeOptionBytes({0x0A, 0xFF}), "B0AFF");
  EXPECT_EQ(EncodeOptionBytes({}), "B");

  // 600 bytes need 1200 digits but only 1022 fit, so the encoder keeps the first 511 bytes and
  // reports nothing.
  ByteArray many(600);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i] = static_cast<uint8_t>(i * 37 + 1);
  }
  const std::string option = EncodeOptionBytes(many);
  ASSERT_EQ(option.size(), 1u + 1022u);
  EXPECT_EQ(option, EncodeOptionBytes(ByteArray(many.begin(), many.begin() + 511)));
  ByteArray read;
  ASSERT_TRUE(DecodeOptionBytes(option, read));
  EXPECT_EQ(read, ByteArray(many.begin(), many.begin() + 511));
}

TEST(OptionKeywordTest, EncodesAnsiTextAndReadsItBack) {
  // The euro text shows that the limit of 1022 counts ANSI bytes, one for each character here.
  const std::u16string kTexts[] = {
      u"",
      u"Caf\u00e9 \u20ac",
      std::u16string(1022, u'a'),
      std::u16string(1022, u'\u20ac'),
  };
  for (const std::u16string& text : kTexts) {
    SCOPED_TRACE(text.size());
    std::string option;
    ASSERT_TRUE(EncodeOptionString(text, option));
    EXPECT_EQ(option.size(), 1 + text.size());
    std::u16string read = u"untouched";
    ASSERT_TRUE(DecodeOptionString(option, read));
    EXPECT_EQ(read, text);
  }
  std::string option;
  ASSERT_TRUE(EncodeOptionString(u"Caf\u00e9 \u20ac", option));
  EXPECT_EQ(option, "SCaf\xE9 \x80");
  // A character without an ANSI form becomes the code page's default character.
  ASSERT_TRUE(EncodeOptionString(u"a\u4e00b", option));
  EXPECT_EQ(option, "Sa?b");
}

TEST(OptionKeywordTest, RefusesTextThatDoesNotFitOrWouldEndTheKeyword) {
  // The first two texts come to 1023 bytes, one past the limit. The explicit length 5 keeps the
  // NUL that would otherwise end the literal after ab.
  const std::u16string kRefused[] = {
      std::u16string(1023, u'a'),   std::u16string(1021, u'a') + u"\u20ac\u20ac",
      std::u16string(100000, u'x'), std::u16string(u"ab\0cd", 5),
      std::u16string(1, u'\0'),
  };
  for (const std::u16string& text : kRefused) {
    SCOPED_TRACE(text.size());
    std::string option = "untouched";
    EXPECT_FALSE(EncodeOptionString(text, option));
    EXPECT_EQ(option, "untouched");
  }
}

}  // namespace
}  // namespace korvane
