// The TrueType font substitution table as an array of font substitution pairs.
//
// The table lives under "PrinterDriverData" in two values: "TTFontSubTable", a REG_MULTI_SZ of
// face name, device font name, face name, ... and "TTFontSubTableSize", its length in bytes. The
// store works on the caller's printer handle as it is: it never reopens it, and a write the
// handle has no right to make fails.
#ifndef KORVANE_SOURCES_DRIVER_SETTING_TTF_SUBSTITUTES_H
#define KORVANE_SOURCES_DRIVER_SETTING_TTF_SUBSTITUTES_H

#include "platform/platform.h"
#include "sources/driver_setting_base.h"

namespace korvane {

class CDriverSettingTTFSubstitutes : public CDriverSettingBase {
 public:
  using CDriverSettingBase::GetArray;
  using CDriverSettingBase::GetValue;
  using CDriverSettingBase::SetArray;
  using CDriverSettingBase::SetValue;

  // The handle stays the caller's: it is borrowed, never closed.
  explicit CDriverSettingTTFSubstitutes(HANDLE printer);
  ~CDriverSettingTTFSubstitutes() override = default;
  CDriverSettingTTFSubstitutes(const CDriverSettingTTFSubstitutes&) = delete;
  CDriverSettingTTFSubstitutes& operator=(const CDriverSettingTTFSubstitutes&) = delete;

  // Only the key "font.TTFSubstitutes": appends the table's pairs to `value`. A last face name
  // without a partner gives a pair with an empty device font; names are cut to 31 code units.
  bool GetArray(const WideString& key, std::vector<FontSubstitutePair>& value) override;
  // A REG_MULTI_SZ value as its strings up to the first empty one; REG_SZ and REG_EXPAND_SZ as
  // one string (not expanded). Any other type fails.
  bool GetArray(const WideString& key, std::vector<WideString>& value) override;
  // Always false: the store keeps no integer arrays.
  bool GetArray(const WideString& key, std::vector<int32_t>& value) override;
  // The first element of the integer array, so always false here.
  bool GetValue(const WideString& key, int32_t& value) override;
  // Only the key "font.TTFSubstitutes": writes the table, then its size after the table is in
  // place. A name with no NUL in its field (32 code units, which would read back cut to 31) fails
  // and writes nothing; so does an empty name (it would end the table there), except the last
  // pair's device font: that pair is stored as its face alone and reads back as it was given.
  bool SetArray(const WideString& key, const std::vector<FontSubstitutePair>& value) override;
  // Writes a REG_MULTI_SZ value; a list holding an empty string or a string holding a NUL fails
  // and writes nothing, since it would read back as another list.
  bool SetArray(const WideString& key, const std::vector<WideString>& value) override;
  // Writes a REG_DWORD value, whatever the key.
  bool SetValue(const WideString& key, const int32_t& value) override;
  // Not supported here, unlike the base's adaptor: always false.
  bool SetValue(const WideString& key, const char16_t* value) override;

  // Unsupported shapes: false, nothing touched.
  bool GetArray(const WideString& key, std::vector<LayoutRecord>& value) override;
  bool GetArray(const WideString& key, std::vector<IntPair>& value) override;
  bool GetArray(const WideString& key, std::vector<OpaqueRecord>& value) override;
  bool GetArray(const WideString& key, ByteArray& value) override;
  bool GetValue(const WideString& key, LayoutRecord& value) override;
  bool GetValue(const WideString& key, IntPair& value) override;
  bool GetValue(const WideString& key, FontSubstitutePair& value) override;
  bool GetValue(const WideString& key, OpaqueRecord& value) override;
  bool GetValue(const WideString& key, WideString& value) override;
  bool SetArray(const WideString& key, const std::vector<LayoutRecord>& value) override;
  bool SetArray(const WideString& key, const std::vector<OpaqueRecord>& value) override;
  bool SetArray(const WideString& key, const ByteArray& value) override;
  bool SetArray(const WideString& key, const std::vector<int32_t>& value) override;
  bool SetValue(const WideString& key, const LayoutRecord& value) override;
  bool SetValue(const WideString& key, const IntPair& value) override;
  bool SetValue(const WideString& key, const FontSubstitutePair& value) override;
  bool SetValue(const WideString& key, const OpaqueRecord& value) override;
  bool SetValue(const WideString& key, const WideString& value) override;

 private:
  HANDLE m_printer;
};

}  // namespace korvane

#endif  // KORVANE_SOURCES_DRIVER_SETTING_TTF_SUBSTITUTES_H
