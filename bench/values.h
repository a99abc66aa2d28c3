// The keys and values the benchmarks read and write, and the stored forms of those values.
#ifndef KORVANE_BENCH_VALUES_H
#define KORVANE_BENCH_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_printer.h"
#include "korvane/korvane.h"

namespace korvane::bench {

// Printer-data keys: one to read, another to write, for each shape.
inline constexpr char16_t kIntegerKey[] = u"printer.Density";
inline constexpr char16_t kIntegerWriteKey[] = u"printer.Darkness";
inline constexpr char16_t kStringKey[] = u"printer.Description";
inline constexpr char16_t kStringWriteKey[] = u"printer.Location";
inline constexpr char16_t kRecordKey[] = u"printer.LogoRecord";
inline constexpr char16_t kRecordWriteKey[] = u"printer.HeaderRecord";
inline constexpr char16_t kIntegerArrayKey[] = u"printer.TabStops";
inline constexpr char16_t kIntegerArrayWriteKey[] = u"printer.ColumnWidths";
inline constexpr char16_t kStringArrayKey[] = u"printer.HeaderLines";
inline constexpr char16_t kStringArrayWriteKey[] = u"printer.FooterLines";

inline constexpr int32_t kIntegerValue = 7;
inline constexpr char16_t kStringValue[] = u"Front counter, receipt printer on the left";
inline constexpr size_t kIntegerArrayCount = 16;
inline constexpr size_t kStringArrayCount = 4;

// The OEM store's layout record and the feature store's setting.
inline constexpr char16_t kLayoutKey[] = u"layout";
inline constexpr char16_t kFeatureKey[] = u"font.TTFSEnabled";
inline constexpr char kFeatureName[] = "font_TTFSEnabled";
inline constexpr int32_t kFeatureValue = 1;
// Records of the "FeatureKeyword" value the routes use, as a driver writes about that many.
inline constexpr size_t kFeatureRecords = 24;

inline constexpr char16_t kSubstitutionKey[] = u"font.TTFSubstitutes";
inline constexpr size_t kSubstitutionPairs = 8;

Bytes DwordBytes(uint32_t value);
Bytes Utf16Bytes(std::u16string_view text);
// Each string and its NUL, then one more NUL.
Bytes MultiStringBytes(const std::vector<std::u16string>& strings);

OpaqueRecord MakeRecord(uint8_t seed);
LayoutRecord MakeLayout();
// The bench DEVMODE with MakeLayout() in its layout record.
Bytes DevModeWithLayout(const std::u16string& deviceName);

// `count` little-endian integers.
Bytes IntegerArrayBytes(size_t count);
std::vector<std::u16string> StringList();

// A "FeatureKeyword" value of `records` records with the bench feature among them, its
// option the integer kFeatureValue.
Bytes FeatureKeywordValue(size_t records);
// A "FeatureKeyword" value of `bytes` bytes (give or take one record) whose last record is the
// bench feature, so a find walks all of it.
Bytes FeatureKeywordOfSize(size_t bytes);
// REG_MULTI_SZ data of `bytes` bytes (give or take one string) of 15-character strings.
Bytes MultiStringOfSize(size_t bytes);

std::vector<FontSubstitutePair> SubstitutionPairs();
// The table's strings: face name and device font of each pair in turn.
std::vector<std::u16string> SubstitutionStrings();

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_VALUES_H
