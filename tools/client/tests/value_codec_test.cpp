// Values as command-line text and as JSON, for every value type code, and what is refused.
#include "tools/client/value_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/client/catalogue.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

std::string Hex192(const char* pair) {
  std::string text;
  for (size_t i = 0; i < kRecordSize; ++i) {
    text += pair;
  }
  return text;
}

TEST(ValueCodecTest, TextFormsOfEveryTypeReadBackAsTheyArePrinted) {
  const struct {
    ValueType type;
    std::string text;
    std::string printed;  // empty: as given
  } cases[] = {
      {kValueInteger, "42", ""},
      {kValueInteger, "-2147483648", ""},
      {kValueInteger, "+7", "7"},
      {kValueString,
       "K\xC3\xBC"
       "che \"1\"",
       ""},
      {kValueString, "", ""},
      {kValueRecord, Hex192("ab"), ""},
      {kValueLayout, Hex192("0F"), Hex192("0f")},
      {kValueFontPair, R"(["Arial", "Font A"])", R"(["Arial","Font A"])"},
      {kArrayInteger, "[1, -2, 2147483647]", "[1,-2,2147483647]"},
      {kArrayInteger, "[]", ""},
      {kArrayByte, "1b 70 00", "1b7000"},
      {kArrayByte, "", ""},
      {kArrayString, R"(["a", "", "\u00e9"])", "[\"a\",\"\",\"\xC3\xA9\"]"},
      {kArrayRecord, "[\"" + Hex192("01") + "\"]", ""},
      {kArrayLayout, "[]", ""},
      {kArrayFontPair, R"([["Arial","A"],["Courier New","B"]])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.type)) + " " + c.text);
    Value value;
    std::string error;
    ASSERT_TRUE(ParseValueText(c.type, c.text, value, error)) << error;
    EXPECT_EQ(value.type, c.type);
    const std::string printed = FormatValueText(value);
    EXPECT_EQ(printed, c.printed.empty() ? c.text : c.printed);
    Value again;
    ASSERT_TRUE(ParseValueText(c.type, printed, again, error)) << error;
    EXPECT_EQ(again, value);
    // The JSON form reads back as the same value, too.
    json document;
    ASSERT_TRUE(ValueToJson(value, document, error)) << error;
    Value fromJson;
    ASSERT_TRUE(ValueFromJson(c.type, json::parse(document.dump()), fromJson, error)) << error;
    EXPECT_EQ(fromJson, value);
  }
}

TEST(ValueCodecTest, RefusesTextThatIsNotOfTheType) {
  const struct {
    ValueType type;
    std::string text;
    const char* message;
  } cases[] = {
      {kValueInteger, "12abc", "decimal integer"},
      {kValueInteger, "", "decimal integer"},
      {kValueInteger, " 1", "decimal integer"},
      {kValueInteger, "+-1", "decimal integer"},
      {kValueInteger, "0x10", "decimal integer"},
      {kValueInteger, "2147483648", "32-bit range"},
      {kValueString, "\xC3", "UTF-8"},
      {kValueString, "\xED\xA0\x80", "UTF-8"},  // an encoded surrogate
      {kValueRecord, "abcd", "384 hexadecimal digits"},
      {kValueLayout, Hex192("zz"), "hexadecimal digits"},
      {kArrayByte, "abc", "odd number"},
      {kValueFontPair, R"(["only one"])", "two strings"},
      {kValueFontPair, R"(["Arial", 5])", "device font name"},
      {kValueFontPair, R"(["12345678901234567890123456789012", "A"])", "longer than 31"},
      {kValueFontPair, R"(["A\u0000B", "A"])", "NUL"},
      {kArrayInteger, "[1, 2.5]", "element 1: expected an integer"},
      {kArrayInteger, "[4294967296]", "32-bit range"},
      {kArrayInteger, "1,2", "expected JSON"},
      {kArrayInteger, "{}", "expected a list"},
      {kArrayString, "[\"a\", 1]", "element 1"},
      {kArrayRecord, "[\"00\"]", "element 0: expected 384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.type)) + " " + c.text);
    Value value;
    value.integer = 99;
    std::string error;
    EXPECT_FALSE(ParseValueText(c.type, c.text, value, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(value.integer, 99);  // untouched
  }
}

TEST(ValueCodecTest, JsonValuesMustBeOfTheirType) {
  Value value;
  std::string error;
  EXPECT_FALSE(ValueFromJson(kValueInteger, json("5"), value, error));
  EXPECT_FALSE(ValueFromJson(kValueInteger, json(true), value, error));
  EXPECT_FALSE(ValueFromJson(kValueInteger, json(-2147483649LL), value, error));
  EXPECT_FALSE(ValueFromJson(kValueString, json(5), value, error));
  EXPECT_FALSE(ValueFromJson(kArrayByte, json::array({1, 2}), value, error));
  EXPECT_TRUE(ValueFromJson(kValueInteger, json(-2147483648LL), value, error));
  EXPECT_EQ(value.integer, INT32_MIN);
}

std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Nesting deeper than any value needs is refused while it is read, and no message carries more
// than a bounded excerpt of the input.
TEST(ValueCodecTest, JsonIsReadWithinBounds) {
  json document;
  std::string error;
  EXPECT_TRUE(ParseJson(Nested(kJsonDepthMaximum), document, error)) << error;
  for (const size_t depth : {size_t{kJsonDepthMaximum} + 1, size_t{40000}}) {
    EXPECT_FALSE(ParseJson(Nested(depth), document, error));
    EXPECT_EQ(error, "lists and objects are nested deeper than 64 levels");
  }
  EXPECT_FALSE(ParseJson(R"({"a":1,"a":2})", document, error));
  EXPECT_EQ(error, "the member \"a\" appears twice in one object");

  const std::string huge(100000, 'x');
  const struct {
    ValueType type;
    std::string text;
  } cases[] = {
      {kValueInteger, huge},
      {kArrayInteger, "[\"" + huge + "\"]"},
      {kArrayInteger, "[[" + Nested(60, huge) + "]]"},
      {kArrayByte, "[" + huge},
      {kValueFontPair, "[\"" + huge + "\", \"A\"]"},
      {kArrayString, Nested(40000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.type)) + " " + c.text.substr(0, 20));
    Value value;
    EXPECT_FALSE(ParseValueText(c.type, c.text, value, error));
    EXPECT_LT(error.size(), 300u) << error.substr(0, 300);
  }
}

TEST(ValueCodecTest, AStringUtf8CannotCarryIsNotExported) {
  Value value;
  value.type = kValueString;
  value.text = u"a\xD800";
  json document;
  std::string error;
  EXPECT_FALSE(ValueToJson(value, document, error));
  EXPECT_NE(error.find("lone surrogate"), std::string::npos);
  EXPECT_EQ(FormatValueText(value), "a\xEF\xBF\xBD");  // shown, as U+FFFD
}

TEST(ValueCodecTest, TypeNamesInBothForms) {
  for (ValueType type : kAllTypes) {
    EXPECT_EQ(ParseTypeName(TypeName(type)), type);
    EXPECT_EQ(ParseTypeName(ShortTypeName(type)), type);
  }
  EXPECT_EQ(ParseTypeName("kArrayLayout"), kArrayLayout);
  EXPECT_EQ(ParseTypeName("int-array"), kArrayInteger);
  EXPECT_FALSE(ParseTypeName("Integer"));
  EXPECT_FALSE(ParseTypeName("kValueBool"));
}

TEST(ValueCodecTest, Utf8ConversionIsChecked) {
  std::u16string text;
  EXPECT_TRUE(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", text));
  EXPECT_EQ(text, u"a\u00e9\u20ac\U0001F600");
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE2\x82", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad, text)) << bad;
  }
  std::string utf8;
  EXPECT_TRUE(Utf16ToUtf8(u"\U0001F600", utf8));
  EXPECT_EQ(utf8, "\xF0\x9F\x98\x80");
  EXPECT_FALSE(Utf16ToUtf8(u"\xDC00", utf8));
}

TEST(CatalogueTest, KnowsEveryKeyOnceWithItsType) {
  for (const CatalogueEntry& entry : Catalogue()) {
    EXPECT_EQ(FindCatalogueEntry(entry.key), &entry) << ToUtf8(entry.key);
    // A store takes only some types: the layout record is kept in the OEM area whatever its key,
    // the feature options are integers, the substitution table is a list of font pairs.
    const bool fits = entry.store == KeyStore::kOemArea             ? entry.type == kValueLayout
                      : entry.store == KeyStore::kFeatureOptions    ? entry.type == kValueInteger
                      : entry.store == KeyStore::kSubstitutionTable ? entry.type == kArrayFontPair
                                                                    : entry.type != kValueLayout;
    EXPECT_TRUE(fits) << ToUtf8(entry.key);
  }
  EXPECT_EQ(FindCatalogueEntry(u"layout")->type, kValueLayout);
  EXPECT_EQ(FindCatalogueEntry(u"font.TTFSubstitutes")->store, KeyStore::kSubstitutionTable);
  EXPECT_EQ(FindCatalogueEntry(u"layout.ScalingMode")->store, KeyStore::kFeatureOptions);
  EXPECT_EQ(FindCatalogueEntry(u"command.cut.0")->type, kArrayByte);
  EXPECT_EQ(FindCatalogueEntry(u"TestPrintMode")->store, KeyStore::kPrinterData);
  // Value names ignore case, so keys do; the library is given the catalogue's spelling.
  EXPECT_EQ(FindCatalogueEntry(u"testPrintMode"), FindCatalogueEntry(u"TestPrintMode"));
  EXPECT_EQ(CatalogueSpelling(u"LAYOUT.scalingmode"), u"layout.ScalingMode");
  EXPECT_EQ(CatalogueSpelling(u"featurekeyword"), u"FeatureKeyword");
  EXPECT_EQ(CatalogueSpelling(u"Custom.Key"), u"Custom.Key");
}

TEST(CatalogueTest, RefusesWritesTheLibraryWouldMisplace) {
  std::string error;
  Value layout;
  layout.type = kValueLayout;
  layout.bytes.assign(kRecordSize, 0);
  EXPECT_TRUE(CheckWritable(u"layout", layout, error));
  EXPECT_FALSE(CheckWritable(u"other", layout, error));
  Value table;
  table.type = kArrayFontPair;
  table.pairs = {{u"Arial", u"A"}, {u"Courier", u""}};
  EXPECT_FALSE(CheckWritable(u"font.TTFSubstitutes", table, error));
  EXPECT_NE(error.find("pair 1"), std::string::npos);
  EXPECT_TRUE(CheckWritable(u"some.binary.pairs", table, error));
  EXPECT_TRUE(CheckWritable(u"LAYOUT", layout, error));

  // The library's own values are no settings, in any case; a whole printer's restore writes them.
  Value text;
  text.type = kValueString;
  text.text = u"zzz";
  for (const char16_t* name :
       {u"FeatureKeyword", u"featurekeywordsize", u"TTFONTSUBTABLE", u"TTFontSubTableSize"}) {
    EXPECT_FALSE(CheckWritable(name, text, error)) << ToUtf8(name);
    EXPECT_NE(error.find("is where the library keeps"), std::string::npos) << error;
    EXPECT_TRUE(CheckWritable(name, text, error, false)) << ToUtf8(name);
  }
  EXPECT_TRUE(CheckSettingKey(u"FeatureKeywords", error));
}

}  // namespace
}  // namespace korvane::tool
