// Values as command-line text, as JSON and from the page's editors' fields, for every value type
// code, and what is refused.
#include "tools/client/value_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/client/catalogue.h"
#include "tools/client/text.h"
#include "tools/client/value_fields.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

// Repeats a two-digit `pair` once for each byte of a record, so "ab" gives 192 bytes as 384
// characters. The pair isn't checked: "zz" makes a text of the right length whose digits are
// wrong, which lets a test reach the digit check behind the length check.
std::string Hex192(const char* pair) {
  std::string text;
  for (size_t i = 0; i < kRecordSize; ++i) {
    text += pair;
  }
  return text;
}

// Each row goes round twice: text to value to printed text and back, then value to JSON and back.
// The printed form is the normal one (no "+", lower-case hexadecimal digits, no blanks between
// bytes or list elements), so input such as "+7" differs from its print "7" while both must parse
// to equal values.
TEST(ValueCodecTest, TextFormsOfEveryTypeReadBackAsTheyArePrinted) {
  const struct {
    ValueType type;
    std::string text;
    // Since empty stands for "as given", a row can't expect an empty print from a text that isn't
    // empty.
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
    // The ASSERT leaves the whole test at the first failing row, because the checks after it would
    // compare a value that was never filled.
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
    // Dumping and parsing again sends the JSON through its written form, so that escaping is
    // tested too: the quotes in the string row must survive as \" in the text.
    ASSERT_TRUE(ValueFromJson(c.type, json::parse(document.dump()), fromJson, error)) << error;
    EXPECT_EQ(fromJson, value);
  }
}

// Each `message` is a fragment that must occur in the error, so the rows pin which check refuses
// the text and not its full wording. "2147483648" is one past the largest 32-bit integer and must
// be reported as a range problem, unlike "12abc", which isn't a number at all.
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
    // A mark to detect writes: a refused parse must leave the caller's value as it was. 99 appears
    // in no row, so a parser that reset or partly filled the integer before failing would show.
    value.integer = 99;
    std::string error;
    EXPECT_FALSE(ParseValueText(c.type, c.text, value, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(value.integer, 99);  // untouched
  }
}

// JSON types aren't converted into one another: the string "5" and `true` are no integers, and 5
// is no string. Bytes are written in JSON as one string of hexadecimal digits, so a list of
// numbers is refused for them.
TEST(ValueCodecTest, JsonValuesMustBeOfTheirType) {
  Value value;
  std::string error;
  EXPECT_FALSE(ValueFromJson(kValueInteger, json("5"), value, error));
  EXPECT_FALSE(ValueFromJson(kValueInteger, json(true), value, error));
  EXPECT_FALSE(ValueFromJson(kValueInteger, json(-2147483649LL), value, error));
  EXPECT_FALSE(ValueFromJson(kValueString, json(5), value, error));
  EXPECT_FALSE(ValueFromJson(kArrayByte, json::array({1, 2}), value, error));
  // The lowest 32-bit integer is accepted, while the number one below it, tried above, is refused;
  // together they fix the lower bound exactly.
  EXPECT_TRUE(ValueFromJson(kValueInteger, json(-2147483648LL), value, error));
  EXPECT_EQ(value.integer, INT32_MIN);
}

// Wraps `inner` in `depth` lists: Nested(2, "x") is "[[x]]". With nothing inside, the innermost
// list is empty and the text is valid JSON, so its depth is the only ground for refusing it.
std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Nesting deeper than any value needs is refused while it is read, and no message carries more
// than a bounded excerpt of the input.
TEST(ValueCodecTest, JsonIsReadWithinBounds) {
  json document;
  std::string error;
  // The limit itself is allowed: 64 nested lists are read and 65 are refused. The far deeper input
  // must end in the same message and not exhaust the stack.
  EXPECT_TRUE(ParseJson(Nested(kJsonDepthMaximum), document, error)) << error;
  for (const size_t depth : {size_t{kJsonDepthMaximum} + 1, size_t{40000}}) {
    EXPECT_FALSE(ParseJson(Nested(depth), document, error));
    EXPECT_EQ(error, "lists and objects are nested deeper than 64 levels");
  }
  // Parsed plainly, the JSON library would silently keep one of the two members, and a value would
  // be lost without a word.
  EXPECT_FALSE(ParseJson(R"({"a":1,"a":2})", document, error));
  EXPECT_EQ(error, "the member \"a\" appears twice in one object");

  // The rows put oversized input in different places, since each error path makes its own excerpt:
  // a bare number, a list element, text that doesn't parse, a font name. The nested row is 2 + 60
  // = 62 levels deep, within the limit of 64, so it is refused for the text inside and not for its
  // depth.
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
    // Only the start of the text goes into the trace, which would otherwise print 100000
    // characters on a failure.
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
  // Export refuses where display substitutes: a replaced character in exported JSON would read
  // back as a different string, while printed text only has to be legible.
  EXPECT_FALSE(ValueToJson(value, document, error));
  EXPECT_NE(error.find("lone surrogate"), std::string::npos);
  EXPECT_EQ(FormatValueText(value), "a\xEF\xBF\xBD");  // shown, as U+FFFD
}

TEST(ValueCodecTest, TypeNamesInBothForms) {
  // Going back from name to type also shows that no two types share a name, as one of them would
  // then come back as the other.
  for (ValueType type : kAllTypes) {
    EXPECT_EQ(ParseTypeName(TypeName(type)), type);
    EXPECT_EQ(ParseTypeName(ShortTypeName(type)), type);
  }
  EXPECT_EQ(ParseTypeName("kArrayLayout"), kArrayLayout);
  EXPECT_EQ(ParseTypeName("int-array"), kArrayInteger);
  // Names are matched by case: the short name is "integer", and "Integer" is not taken for it.
  EXPECT_FALSE(ParseTypeName("Integer"));
  EXPECT_FALSE(ParseTypeName("kValueBool"));
}

TEST(ValueCodecTest, Utf8ConversionIsChecked) {
  std::u16string text;
  // One character each of one, two, three and four bytes. The last lies outside the basic plane
  // and becomes two UTF-16 code units, a surrogate pair.
  EXPECT_TRUE(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", text));
  EXPECT_EQ(text, u"a\u00e9\u20ac\U0001F600");
  // In order: a continuation byte with no lead, an overlong form of "/", a sequence cut short, a
  // code point above U+10FFFF, and a byte that UTF-8 never uses.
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
    // Comparing addresses, not contents, proves that a key occurs once: for a second entry with
    // the same key, even in other case, the lookup would return the first entry's address.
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
  // A key the catalogue doesn't know comes back exactly as typed, so custom keys keep their case.
  EXPECT_EQ(CatalogueSpelling(u"Custom.Key"), u"Custom.Key");
}

TEST(CatalogueTest, RefusesWritesTheLibraryWouldMisplace) {
  std::string error;
  Value layout;
  layout.type = kValueLayout;
  layout.bytes.assign(kRecordSize, 0);
  EXPECT_TRUE(CheckWritable(u"layout", layout, error));
  // The type alone doesn't decide: a layout written under another key would still overwrite the
  // printer's layout record.
  EXPECT_FALSE(CheckWritable(u"other", layout, error));
  Value table;
  table.type = kArrayFontPair;
  // An empty name ends the substitution table where it stands, so this second pair is refused
  // there, reported as "pair 1" because this message counts from 0. Under an ordinary key the same
  // pairs are accepted.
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
    // The last argument, when false, lifts the refusal of the library's own names.
    EXPECT_TRUE(CheckWritable(name, text, error, false)) << ToUtf8(name);
  }
  // Names are compared whole: one letter more than a reserved name makes an ordinary key.
  EXPECT_TRUE(CheckSettingKey(u"FeatureKeywords", error));
}

// An editor's fields make the value that the command line's text forms make, checked as a write;
// a problem names the list's element (counted from 1 in its words, from 0 apart) and the pair's
// name that it is about, so that the page marks those fields.
TEST(ValueFieldsTest, FieldsMakeTheValueOrAProblemNamingItsElement) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  // Eight emoji and sixteen letters are 8 * 2 + 16 = 32 code units, one over the limit of 31, but
  // only 24 characters. A check that counted characters would let the name through.
  std::string longName;
  for (int i = 0; i < 8; ++i) {
    longName += emoji;
  }
  longName += std::string(16, 'x');  // 32 code units in all
  const struct {
    std::u16string key;
    ValueType type;
    // Fields arrive as strings, even for numbers. Lists of pairs are spelled with json::array
    // because a braced list of two-element lists that start with a string would become a JSON
    // object, and empty braces would become null.
    json fields;
    json value;           // null: refused
    std::string problem;  // as the page shows it
    std::optional<size_t> element;
    // 0 is the face name and 1 the device font name; empty when the problem isn't about one name
    // of a pair.
    std::optional<size_t> part;
  } cases[] = {
      {u"printer.width", kValueInteger, "-12", -12, "", {}, {}},
      {u"printer.width",
       kValueInteger,
       "12e",
       nullptr,
       "expected a decimal integer, found \"12e\"",
       {},
       {}},
      {u"font.placeholder", kValueString, " a b ", " a b ", "", {}, {}},
      {u"layout",
       kValueLayout,
       "0A " + Hex192("0b").substr(2) + "\n",
       "0a" + Hex192("0b").substr(2),
       "",
       {},
       {}},
      {u"command.cut.0", kArrayByte, "1D 56\t00", "1d5600", "", {}, {}},
      {u"command.cut.0",
       kArrayByte,
       " ",
       nullptr,
       "an empty byte-array is stored as a value of no bytes, which reads back as not set",
       {},
       {}},
      {u"custom.pair", kValueFontPair, {"Arial", "Font A"}, {"Arial", "Font A"}, "", {}, {}},
      {u"custom.pair",
       kValueFontPair,
       {"Arial", longName},
       nullptr,
       "the device font name \"" + longName + "\" is longer than 31 UTF-16 code units",
       {},
       1},
      {u"udp.Options", kArrayInteger, {"1", "+2"}, {1, 2}, "", {}, {}},
      {u"udp.Options",
       kArrayInteger,
       {"1", "2", " 3"},
       nullptr,
       "element 3: expected a decimal integer, found \" 3\"",
       2,
       {}},
      {u"udp.Options",
       kArrayInteger,
       json::array(),
       nullptr,
       "an empty int-array is stored as a value of no bytes, which reads back as not set",
       {},
       {}},
      {u"custom.names",
       kArrayString,
       {"a", ""},
       nullptr,
       "element 2 is empty; a stored list ends at its first empty string, so it and the elements "
       "after it would be lost",
       1,
       {}},
      {u"custom.records",
       kArrayRecord,
       {Hex192("01"), "00"},
       nullptr,
       "record 2: expected 384 hexadecimal digits (192 bytes), found 2",
       1,
       {}},
      {u"font.TTFSubstitutes", kArrayFontPair,
       json::array({json::array({"Arial", "A"}), json::array({"Courier", ""})}), nullptr,
       "pair 2 has an empty name, which would end the substitution table there", 1, 1},
      {u"font.TTFSubstitutes", kArrayFontPair,
       json::array(
           {json::array({"Arial", "A"}), json::array({"B", "C"}), json::array({longName, "D"})}),
       nullptr, "pair 3: the face name \"" + longName + "\" is longer than 31 UTF-16 code units", 2,
       0},
      {u"custom.pairs",
       kArrayFontPair,
       json::array({json::array({"Arial", ""})}),
       json::array({json::array({"Arial", ""})}),
       "",
       {},
       {}},
      {u"printer.width",
       kValueString,
       "640",
       nullptr,
       "the key \"printer.width\" is integer, not string",
       {},
       {}},
      {u"custom.layout",
       kValueLayout,
       Hex192("00"),
       nullptr,
       "a layout is kept only under the key \"layout\"; under any other key the library would "
       "still overwrite the printer's layout record",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.key) + " " + c.fields.dump());
    FieldsCheck check;
    std::string malformed;
    // True means only that the fields have the shape the type's editor sends. A value that is
    // refused still returns true here, with `check.value` empty and the reason in `check.problem`.
    ASSERT_TRUE(CheckFields(c.key, c.type, c.fields, check, malformed)) << malformed;
    if (c.value.is_null()) {
      ASSERT_FALSE(check.value);
      // The argument is the number the wording counts from, and `element` stays counted from 0:
      // the bad third integer reads "element 3" while `element` is 2.
      EXPECT_EQ(check.problem.Said(1), c.problem);
      EXPECT_EQ(check.problem.element, c.element);
      EXPECT_EQ(check.problem.part, c.part);
      continue;
    }
    ASSERT_TRUE(check.value) << check.problem.Said(1);
    json value;
    std::string error;
    ASSERT_TRUE(ValueToJson(*check.value, value, error)) << error;
    EXPECT_EQ(value, c.value);
    Value fromJson;
    ASSERT_TRUE(ValueFromJson(c.type, c.value, fromJson, error)) << error;
    EXPECT_EQ(*check.value, fromJson);  // no member of another type filled
  }
}

// Fields that no editor of the type sends are refused apart from the value's problems.
TEST(ValueFieldsTest, RefusesFieldsOfAnotherShape) {
  // The key is the same for each row, so the type alone picks the expected shape. A flat pair is
  // right for one font pair but wrong for a list of them, which needs a list of two-name lists.
  const struct {
    ValueType type;
    json fields;
  } cases[] = {
      {kValueInteger, 640},
      {kValueString, json::array({"a"})},
      {kValueFontPair, json::array({"Arial"})},
      {kValueFontPair, json::array({"Arial", 1})},
      {kArrayInteger, "1, 2"},
      {kArrayString, json::array({"a", nullptr})},
      {kArrayFontPair, json::array({"Arial", "A"})},
      {kArrayFontPair, json::array({json::array({"Arial", "A", "B"})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ShortTypeName(c.type)) + " " + c.fields.dump());
    FieldsCheck check;
    std::string malformed;
    EXPECT_FALSE(CheckFields(u"custom.key", c.type, c.fields, check, malformed));
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the type's short name in its fixed phrase.
    EXPECT_EQ(malformed.rfind("the fields of " + std::string(ShortTypeName(c.type)) + " are ", 0),
              0u)
        << malformed;
  }
}

}  // namespace
}  // namespace korvane::tool
