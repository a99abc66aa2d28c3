// The tool's reading of the library's own values against the library's: each feature option the
// tool reads as an integer is what the feature store reads under that key, and a substitution
// table the tool takes reads back from the library as the same pairs.
#include "tools/client/library_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sources/driver_setting_ttf_substitutes.h"
#include "sources/driver_setting_unidrv_registry.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::tool {
namespace {

class LibraryValuesTest : public testing::SimTest {};

TEST_F(LibraryValuesTest, FeatureOptionsReadAsTheLibraryReadsThem) {
  AddPrinter();
  const char* const options[] = {"I5",        "I_5",      "I-3",     "S12",       "S x",
                                 "B01020304", "B0102030", "B010203", "Bzz010203", "true",
                                 "false",     "True",     "",        "X7",        "I99999999999"};
  for (const char* option : options) {
    SCOPED_TRACE(option);
    std::string text = "Orientation";
    text += '\0';
    text += "PORTRAIT";
    text += '\0';
    text += '\n';
    text += "layout_ScalingMode";
    text += '\0';
    text += option;
    text += '\0';
    text += '\n';
    const Bytes bytes(text.begin(), text.end());
    Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"FeatureKeyword",
                   sim::RegistryValue{REG_BINARY, bytes});
    HANDLE printer = Open();
    CDriverSettingUnidrvRegistry store(printer);
    int32_t read = 0;
    const bool found = store.GetValue(u"layout.ScalingMode", read);

    std::vector<FeatureRecord> records;
    std::string error;
    ASSERT_TRUE(ParseFeatureRecords(bytes, records, error)) << error;
    const std::optional<int32_t> tool = FeatureOptionInteger(records, u"layout.ScalingMode");
    EXPECT_EQ(tool.has_value(), found);
    if (found && tool) {
      EXPECT_EQ(*tool, read);
    }
  }
}

TEST_F(LibraryValuesTest, ATableTheToolTakesReadsBackAsItsPairs) {
  AddPrinter();
  // The last name alone: the library's form of a last pair with an empty device font.
  const std::vector<std::u16string> strings = {u"Arial", u"Font A", std::u16string(31, u'x'), u"B",
                                               u"Courier"};
  std::vector<FontPair> pairs;
  std::string error;
  ASSERT_TRUE(ParseSubstitutionTable(strings, pairs, error)) << error;
  Bytes bytes;
  for (const std::u16string& text : strings) {
    for (const char16_t c : text + u'\0') {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  bytes.insert(bytes.end(), {0, 0});
  EXPECT_EQ(StoredListBytes(strings), bytes.size());
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"TTFontSubTable",
                 sim::RegistryValue{REG_MULTI_SZ, bytes});
  HANDLE printer = Open();
  CDriverSettingTTFSubstitutes store(printer);
  std::vector<FontSubstitutePair> read;
  ASSERT_TRUE(store.GetArray(u"font.TTFSubstitutes", read));
  ASSERT_EQ(read.size(), pairs.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(std::u16string(read[i].trueTypeFace), pairs[i].face);
    EXPECT_EQ(std::u16string(read[i].deviceFont), pairs[i].device);
  }
  // Names the library would cut or pair otherwise are refused.
  EXPECT_FALSE(ParseSubstitutionTable({u"Arial", u""}, pairs, error));
  EXPECT_FALSE(ParseSubstitutionTable({u"Arial", std::u16string(32, u'x')}, pairs, error));
}

}  // namespace
}  // namespace korvane::tool
