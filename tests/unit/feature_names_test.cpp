#include "sources/feature_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace std::string_literals;

// The keys of the key table, each with whether it is one of the driver's feature names.
const struct {
  std::u16string key;
  bool feature;
} kTable[] = {
#define KORVANE_KEY(key, type, store) {key, false},
#define KORVANE_FEATURE_KEY(key, type, store) {key, true},
#include "keys/setting_keys.inc"
};

std::string DotsToUnderscores(const std::u16string& key) {
  std::string name;
  for (char16_t c : key) {
    name.push_back(c == u'.' ? '_' : static_cast<char>(c));
  }
  return name;
}

TEST(FeatureNamesTest, TheKeyTablesFeatureKeysMapByTheDotRuleAndNoOtherKeyDoes) {
  for (const auto& row : kTable) {
    SCOPED_TRACE(DotsToUnderscores(row.key));
    EXPECT_EQ(MakeFeatureName(row.key), row.feature ? DotsToUnderscores(row.key) : "");
  }
}

TEST(FeatureNamesTest, Examples) {
  const struct {
    std::u16string key;
    std::string name;
  } kCases[] = {
      {u"font.TTFSEnabled", "font_TTFSEnabled"},
      {u"command.Image.KVX_IMGCMDCTL_FRACTION_ADD_TOP",
       "command_Image_KVX_IMGCMDCTL_FRACTION_ADD_TOP"},
      {u"PrintingControl", "PrintingControl"},
      {u"ImageControl", "ImageControl"},
      {u"layout.PrintableWidth.82.5", "layout_PrintableWidth_82_5"},
      {u"inputbin.lock.reducedPaper.Type", "inputbin_lock_reducedPaper_Type"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeFeatureName(c.key), c.name);
  }
}

TEST(FeatureNamesTest, OnlyExactKeysAreAccepted) {
  const std::u16string kRejected[] = {
      u"font.ttfsEnabled",   // one letter's case
      u"Font.TTFSEnabled",   // one letter's case
      u"printingcontrol",    // case of a key without dots
      u"font.TTFSEnabled ",  // trailing blank
      u" font.TTFSEnabled",  // leading blank
      u"font.TTFS",          // proper prefix
      u"font",               // proper prefix
      u"font.TTFSEnabledX",  // a key with more after it
      u"font_TTFSEnabled",   // feature names given as keys
      u"layout_PrintableWidth_82_5",
      u"font.TTFSEnabled\0"s,  // an embedded NUL counts as a character
      u"",                     // empty key
      u"udp.Options",          // served elsewhere, not by a feature
      u"xfont.TTFSEnabled",    // a prefix in front of a key
  };

  for (const std::u16string& key : kRejected) {
    SCOPED_TRACE(DotsToUnderscores(key));
    EXPECT_EQ(MakeFeatureName(key), "");
  }
}

}  // namespace
}  // namespace korvane
