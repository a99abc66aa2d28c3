#include "sources/driver_setting_ttf_substitutes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "printer/spooler_io.h"
#include "sources/registry_text.h"

namespace korvane {

namespace {

constexpr char16_t kSubstitutesKey[] = u"font.TTFSubstitutes";
constexpr char16_t kTableName[] = u"TTFontSubTable";
constexpr char16_t kTableSizeName[] = u"TTFontSubTableSize";

// A name field of a pair holds 32 code units: at most 31 of the name and a NUL.
constexpr size_t kNameField = 32;
using NameField = char16_t[kNameField];

// Fills a pair's name field: at most 31 code units of `name`, then zeroes to the field's end.
void StoreName(const WideString& name, NameField& field) {
  const size_t length = std::min(name.size(), kNameField - 1);
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(name.begin(), length, std::begin(field));
}

// A given pair's name: the field up to its NUL. A field without one holds a name of 32 code units,
// which the table would read back cut to 31: none.
std::optional<WideString> LoadName(const NameField& field) {
  const char16_t* end = std::find(std::begin(field), std::end(field), u'\0');
  if (end == std::end(field)) {
    return std::nullopt;
  }
  return WideString(std::begin(field), end);
}

}  // namespace

CDriverSettingTTFSubstitutes::CDriverSettingTTFSubstitutes(HANDLE printer) : m_printer(printer) {}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString& key,
                                            std::vector<FontSubstitutePair>& value) {
  // The raw key, not the value name: the table answers to this one setting only.
  if (key != kSubstitutesKey) {
    return false;
  }
  std::vector<WideString> strings;
  if (!Self().GetArray(WideString(kTableName), strings)) {
    return false;
  }
  value.reserve(value.size() + (strings.size() + 1) / 2);
  for (size_t i = 0; i < strings.size(); i += 2) {
    FontSubstitutePair pair{};
    StoreName(strings[i], pair.trueTypeFace);
    if (i + 1 < strings.size()) {
      StoreName(strings[i + 1], pair.deviceFont);
    }
    value.push_back(pair);
  }
  return true;
}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString& key, std::vector<WideString>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  // Only ERROR_MORE_DATA from the size query means there is data: a missing value and one of
  // zero bytes both fail.
  if (QueryPrinterData(m_printer, MakeValueName(key), SizeRule::kMoreData, type, data) !=
      ReadResult::kOk) {
    return false;
  }
  return DecodeTextValueAsList(type, data, value);
}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString&, std::vector<int32_t>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetValue(const WideString& key, int32_t& value) {
  std::vector<int32_t> integers;
  if (!Self().GetArray(key, integers) || integers.empty()) {
    return false;
  }
  value = integers.front();
  return true;
}

bool CDriverSettingTTFSubstitutes::SetArray(const WideString& key,
                                            const std::vector<FontSubstitutePair>& value) {
  if (key != kSubstitutesKey) {
    return false;
  }
  std::vector<WideString> strings;
  strings.reserve(value.size() * 2);
  for (const FontSubstitutePair& pair : value) {
    for (const NameField* field : {&pair.trueTypeFace, &pair.deviceFont}) {
      std::optional<WideString> name = LoadName(*field);
      if (!name) {
        return false;
      }
      strings.push_back(std::move(*name));
    }
  }
  // The last pair's empty device font is the one empty name the table holds: stored as its face
  // alone, it reads back as the same pair. Any other empty name would end the table there and
  // lose the pairs after it, so the string list's write refuses it.
  if (!strings.empty() && strings.back().empty()) {
    strings.pop_back();
  }
  uint64_t tableBytes = 2;  // the list's final NUL
  for (const WideString& name : strings) {
    tableBytes += 2 * (name.size() + 1);
  }
  // The size is stored as a signed 32-bit integer; a table it cannot describe is not written.
  if (tableBytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  if (!Self().SetArray(WideString(kTableName), strings)) {
    return false;
  }
  // Written only once the table is in place; nothing undoes the table when this write fails.
  const int32_t size = static_cast<int32_t>(tableBytes);
  return Self().SetValue(WideString(kTableSizeName), size);
}

bool CDriverSettingTTFSubstitutes::SetArray(const WideString& key,
                                            const std::vector<WideString>& value) {
  ByteArray data;
  return EncodeTextList(value, data) &&
         WritePrinterData(m_printer, MakeValueName(key), REG_MULTI_SZ, data) == ERROR_SUCCESS;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString& key, const int32_t& value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  const ByteArray data = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  return WritePrinterData(m_printer, MakeValueName(key), REG_DWORD, data) == ERROR_SUCCESS;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString&, const char16_t*) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString&, std::vector<LayoutRecord>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString&, std::vector<IntPair>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString&, std::vector<OpaqueRecord>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetArray(const WideString&, ByteArray&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetValue(const WideString&, LayoutRecord&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetValue(const WideString&, IntPair&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetValue(const WideString&, FontSubstitutePair&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetValue(const WideString&, OpaqueRecord&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::GetValue(const WideString&, WideString&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetArray(const WideString&, const std::vector<LayoutRecord>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetArray(const WideString&, const std::vector<OpaqueRecord>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetArray(const WideString&, const ByteArray&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetArray(const WideString&, const std::vector<int32_t>&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString&, const LayoutRecord&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString&, const IntPair&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString&, const FontSubstitutePair&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString&, const OpaqueRecord&) {
  return false;
}

bool CDriverSettingTTFSubstitutes::SetValue(const WideString&, const WideString&) {
  return false;
}

}  // namespace korvane
