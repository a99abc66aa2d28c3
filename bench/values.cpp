/*
 * Builds the sample data the bench stores and reads back, as raw bytes, fixed-size records or
 * string lists. DwordBytes and Utf16Bytes are the basic encoders, and the array and multi-string
 * builders append their output piece by piece. Both FeatureKeyword builders go through
 * AppendRecord, so they share one record layout. No function here keeps state between calls.
 */
#include "bench/values.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace korvane::bench {
namespace {

// A record is name, NUL, option, NUL, line feed: "Orientation" with "PORTRAIT" takes 11 + 8 + 3 =
// 22 bytes. Neither text may contain a NUL, as that would end its field early.
void AppendRecord(Bytes& value, std::string_view feature, std::string_view option) {
  value.insert(value.end(), feature.begin(), feature.end());
  value.push_back(0x00);
  value.insert(value.end(), option.begin(), option.end());
  value.push_back(0x00);
  value.push_back(0x0A);
}

std::string FeatureOption() {
  std::string option = "I";
  option += std::to_string(kFeatureValue);
  return option;
}

// Features of the sort a receipt printer's driver records, beside the one the bench reads.
constexpr std::string_view kDriverFeatures[][2] = {
    {"Orientation", "PORTRAIT"},
    {"PaperSize", "ROLL_80_297"},
    {"InputBin", "AUTO"},
    {"Resolution", "Option1"},
    {"MediaType", "RECEIPT"},
    {"Halftoning", "HT_PATSIZE_AUTO"},
    {"PrintQuality", "NORMAL"},
    {"layout_ScalingMode", "I0"},
    {"font_AliasEnabled", "I1"},
    {"command_Speed", "I3"},
    {"command_cut_0", "B1B6941"},
    {"command_dk_0", "B1B700019FA"},
    {"printer_width", "I576"},
    {"bc_SpeedControl", "false"},
    {"gpd_MasterUnit_x", "I180"},
    {"gpd_MasterUnit_y", "I180"},
    {"command_Layout_normal", "B1D2850"},
    {"command_FeedToStartPos", "true"},
};

}  // namespace

// Shifting fixes the byte order whatever the host's: 0x12345678 becomes 78 56 34 12.
Bytes DwordBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Utf16Bytes(std::u16string_view text) {
  Bytes bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Bytes MultiStringBytes(const std::vector<std::u16string>& strings) {
  Bytes bytes;
  for (const std::u16string& text : strings) {
    const Bytes one = Utf16Bytes(text);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  // An empty list gives these two bytes alone.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

OpaqueRecord MakeRecord(uint8_t seed) {
  OpaqueRecord record;
  for (size_t i = 0; i < sizeof(record.bytes); ++i) {
    // The cast wraps modulo 256. Two different seeds give records that differ in every byte.
    record.bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  }
  return record;
}

LayoutRecord MakeLayout() {
  LayoutRecord record;
  for (size_t i = 0; i < sizeof(record.bytes); ++i) {
    record.bytes[i] = static_cast<uint8_t>(0xA0 ^ i);
  }
  return record;
}

// The copy is unchecked: MakeDevMode's result must hold at least kOemAreaSize bytes, and that area
// at least 156 + 192 = 348.
Bytes DevModeWithLayout(const std::u16string& deviceName) {
  Bytes devMode = MakeDevMode(deviceName);
  const LayoutRecord layout = MakeLayout();
  // The layout record is the 192 bytes at offset 156 of the OEM area, which ends the DEVMODE.
  std::memcpy(devMode.data() + (devMode.size() - kOemAreaSize + 156), &layout, sizeof(layout));
  return devMode;
}

Bytes IntegerArrayBytes(size_t count) {
  Bytes bytes;
  bytes.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) {
    // Gives 8, 56, 104 and so on.
    const Bytes one = DwordBytes(static_cast<uint32_t>(i * 48 + 8));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

std::vector<std::u16string> StringList() {
  return {u"Thank you for your visit", u"Opening hours 8am to 8pm", u"Receipt printer bench",
          u"Have a nice day"};
}

// With 24 records the target is 16, so the bench feature replaces table entry 16, and records 18
// to 23 get generated names such as "command_dk_18". One record gives the bench feature alone,
// zero an empty value.
Bytes FeatureKeywordValue(size_t records) {
  Bytes value;
  const size_t known = std::size(kDriverFeatures);
  // The bench feature two thirds of the way in, as in a driver's value where it is neither
  // first nor last.
  const size_t target = records * 2 / 3;
  for (size_t i = 0; i < records; ++i) {
    if (i == target) {
      AppendRecord(value, kFeatureName, FeatureOption());
    } else if (i < known) {
      AppendRecord(value, kDriverFeatures[i][0], kDriverFeatures[i][1]);
    } else {
      AppendRecord(value, "command_dk_" + std::to_string(i), "B1B70" + std::to_string(i));
    }
  }
  return value;
}

Bytes FeatureKeywordOfSize(size_t bytes) {
  Bytes value;
  value.reserve(bytes + 64);
  // The closing record's size, 16 + 2 + 3 = 21 bytes, is counted in the loop so that filler stops
  // in time.
  const size_t last = std::string_view(kFeatureName).size() + FeatureOption().size() + 3;
  for (size_t i = 0; value.size() + last < bytes; ++i) {
    // Starting at 100000 keeps six digits, so each filler record is 31 bytes. For 100 bytes, three
    // fillers and the closing record make 114.
    const std::string number = std::to_string(100000 + i);
    AppendRecord(value, "command_filler_" + number, "I" + number);
  }
  AppendRecord(value, kFeatureName, FeatureOption());
  return value;
}

// Rounds down: 100 bytes gives three strings and the final NUL, 98 in all. Below 34 only the final
// NUL remains.
Bytes MultiStringOfSize(size_t bytes) {
  std::vector<std::u16string> strings;
  // 15 characters and a NUL make 32 bytes.
  for (size_t i = 0; (strings.size() + 1) * 32 + 2 <= bytes; ++i) {
    std::u16string text = u"header line ";
    const std::string number = std::to_string(1000 + i % 1000);
    text.append(number.begin(), number.end());
    // The prefix has 12 characters and the number four, so the cut drops the last digit and ten
    // strings in a row are equal.
    strings.push_back(text.substr(0, 15));
  }
  return MultiStringBytes(strings);
}

std::vector<FontSubstitutePair> SubstitutionPairs() {
  const std::vector<std::u16string> strings = SubstitutionStrings();
  // Strings alternate face and device font, so 16 make 8 pairs. The copies below check no bounds:
  // each name must fit its array.
  std::vector<FontSubstitutePair> pairs(strings.size() / 2);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::u16string& face = strings[2 * i];
    const std::u16string& device = strings[2 * i + 1];
    std::copy(face.begin(), face.end(), pairs[i].trueTypeFace);
    std::copy(device.begin(), device.end(), pairs[i].deviceFont);
  }
  return pairs;
}

// Keep the count even and at twice kSubstitutionPairs. Device fonts repeat, but face names do not.
std::vector<std::u16string> SubstitutionStrings() {
  return {u"Arial",       u"Font A",        u"Arial Black",     u"Font A Bold",
          u"Courier New", u"Font B",        u"Times New Roman", u"Font A",
          u"Verdana",     u"Font B",        u"Tahoma",          u"Font C",
          u"Consolas",    u"Font B Narrow", u"Segoe UI",        u"Font A"};
}

}  // namespace korvane::bench
