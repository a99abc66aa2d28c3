// Settings at fixed offsets of the OEM plug-in's private DEVMODE area.
#ifndef KORVANE_SOURCES_DRIVER_SETTING_OEM_DM_H
#define KORVANE_SOURCES_DRIVER_SETTING_OEM_DM_H

#include <cstdint>

#include "platform/platform.h"
#include "sources/driver_setting_base.h"

namespace korvane {

// The cutter and drawer-kick fields (32-bit little-endian integers) and the layout record kept in
// the OEM area of the engine's DEVMODE copy. Works on that copy only and never calls the spooler.
// Integer, string and one-element array operations name a field by its value name; the layout
// record is named "layout". Every other shape is unsupported.
class CDriverSettingOEMDM : public CDriverSettingBase {
 public:
  using CDriverSettingBase::GetArray;
  using CDriverSettingBase::GetValue;
  using CDriverSettingBase::SetArray;
  using CDriverSettingBase::SetValue;

  // `oemArea` is the first byte of the OEM area, which the owner keeps in place for the store's
  // whole life and which holds at least kOemAreaSize (364) bytes; the store touches only the
  // first 360 of them. It need not be aligned.
  explicit CDriverSettingOEMDM(uint8_t* oemArea);
  ~CDriverSettingOEMDM() override = default;
  CDriverSettingOEMDM(const CDriverSettingOEMDM&) = delete;
  CDriverSettingOEMDM& operator=(const CDriverSettingOEMDM&) = delete;

  // Not supported: false.
  bool GetArray(const WideString& key, std::vector<LayoutRecord>& value) override;
  bool GetArray(const WideString& key, std::vector<IntPair>& value) override;
  bool GetArray(const WideString& key, std::vector<FontSubstitutePair>& value) override;
  bool GetArray(const WideString& key, std::vector<OpaqueRecord>& value) override;
  // Exactly one element, read as GetValue (string) reads it; any other count fails.
  bool GetArray(const WideString& key, std::vector<WideString>& value) override;
  // Not supported: false.
  bool GetArray(const WideString& key, ByteArray& value) override;
  // Exactly one element, read as GetValue (integer) reads it; any other count fails.
  bool GetArray(const WideString& key, std::vector<int32_t>& value) override;

  // Copies the layout record out when the value name is "layout"; true for every key.
  bool GetValue(const WideString& key, LayoutRecord& value) override;
  // Not supported: false.
  bool GetValue(const WideString& key, IntPair& value) override;
  bool GetValue(const WideString& key, FontSubstitutePair& value) override;
  bool GetValue(const WideString& key, OpaqueRecord& value) override;
  // The field's integer as "%d" text.
  bool GetValue(const WideString& key, WideString& value) override;
  // The field's integer; false for a name that is not a field.
  bool GetValue(const WideString& key, int32_t& value) override;

  // Not supported: false.
  bool SetArray(const WideString& key, const std::vector<LayoutRecord>& value) override;
  bool SetArray(const WideString& key, const std::vector<FontSubstitutePair>& value) override;
  bool SetArray(const WideString& key, const std::vector<OpaqueRecord>& value) override;
  // Exactly one element, written as SetValue (string) writes it; any other count fails.
  bool SetArray(const WideString& key, const std::vector<WideString>& value) override;
  // Not supported: false.
  bool SetArray(const WideString& key, const ByteArray& value) override;
  // Exactly one element, written as SetValue (integer) writes it; any other count fails.
  bool SetArray(const WideString& key, const std::vector<int32_t>& value) override;

  // Copies the record into the area when the value name is "layout"; true for every key.
  bool SetValue(const WideString& key, const LayoutRecord& value) override;
  // Not supported: false.
  bool SetValue(const WideString& key, const IntPair& value) override;
  bool SetValue(const WideString& key, const FontSubstitutePair& value) override;
  bool SetValue(const WideString& key, const OpaqueRecord& value) override;
  // Decimal text read as _wtoi reads it (saturating), then written as SetValue (integer).
  bool SetValue(const WideString& key, const WideString& value) override;
  // Writes the field; false for a name that is not a field.
  bool SetValue(const WideString& key, const int32_t& value) override;

 private:
  // The first byte of the field that the key's value name names, or null.
  uint8_t* FindField(const WideString& key) const;
  bool NamesLayout(const WideString& key) const;

  uint8_t* m_oemArea;
};

}  // namespace korvane

#endif  // KORVANE_SOURCES_DRIVER_SETTING_OEM_DM_H
