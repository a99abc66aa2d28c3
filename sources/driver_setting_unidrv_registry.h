// Settings kept as option keywords of the driver's "FeatureKeyword" value: each served setting
// key stands for one driver feature, whose selected option carries the value.
#ifndef KORVANE_SOURCES_DRIVER_SETTING_UNIDRV_REGISTRY_H
#define KORVANE_SOURCES_DRIVER_SETTING_UNIDRV_REGISTRY_H

#include <string>

#include "platform/platform.h"
#include "sources/driver_setting_base.h"

namespace korvane {

class CDriverSettingUnidrvRegistry : public CDriverSettingBase {
 public:
  using CDriverSettingBase::GetArray;
  using CDriverSettingBase::GetValue;
  using CDriverSettingBase::SetArray;
  using CDriverSettingBase::SetValue;

  // Borrows the caller's open printer handle, which it never closes, and reads "FeatureKeyword"
  // once; a printer without the value (or whose value could not be read) still gives a store,
  // whose reads all fail and whose first write reads the value again.
  explicit CDriverSettingUnidrvRegistry(HANDLE printer);
  ~CDriverSettingUnidrvRegistry() override = default;
  CDriverSettingUnidrvRegistry(const CDriverSettingUnidrvRegistry&) = delete;
  CDriverSettingUnidrvRegistry& operator=(const CDriverSettingUnidrvRegistry&) = delete;

  bool GetArray(const WideString& key, std::vector<LayoutRecord>& value) override;
  bool GetArray(const WideString& key, std::vector<IntPair>& value) override;
  bool GetArray(const WideString& key, std::vector<FontSubstitutePair>& value) override;
  bool GetArray(const WideString& key, std::vector<OpaqueRecord>& value) override;
  bool GetArray(const WideString& key, std::vector<WideString>& value) override;
  bool GetArray(const WideString& key, ByteArray& value) override;
  bool GetArray(const WideString& key, std::vector<int32_t>& value) override;
  bool GetValue(const WideString& key, LayoutRecord& value) override;
  bool GetValue(const WideString& key, IntPair& value) override;
  bool GetValue(const WideString& key, FontSubstitutePair& value) override;
  bool GetValue(const WideString& key, OpaqueRecord& value) override;
  bool GetValue(const WideString& key, WideString& value) override;
  bool GetValue(const WideString& key, int32_t& value) override;
  bool SetArray(const WideString& key, const std::vector<LayoutRecord>& value) override;
  bool SetArray(const WideString& key, const std::vector<FontSubstitutePair>& value) override;
  bool SetArray(const WideString& key, const std::vector<OpaqueRecord>& value) override;
  bool SetArray(const WideString& key, const std::vector<WideString>& value) override;
  bool SetArray(const WideString& key, const ByteArray& value) override;
  bool SetArray(const WideString& key, const std::vector<int32_t>& value) override;
  bool SetValue(const WideString& key, const LayoutRecord& value) override;
  bool SetValue(const WideString& key, const IntPair& value) override;
  bool SetValue(const WideString& key, const FontSubstitutePair& value) override;
  bool SetValue(const WideString& key, const OpaqueRecord& value) override;
  bool SetValue(const WideString& key, const WideString& value) override;
  bool SetValue(const WideString& key, const int32_t& value) override;

 private:
  // Fills the keyword buffer from the registry if it is empty: the value's bytes and two guard
  // bytes 0x00, so every keyword ends inside the buffer. A read whose fill keeps failing leaves
  // the buffer empty (not loaded), as a missing value does.
  bool LoadFeatureKeyword();
  // The option keyword of the key's feature in the buffer as it is; never loads.
  bool FindFeatureOption(const WideString& key, std::string& option) const;
  // Loads if needed, replaces the option keyword of the key's feature and writes "FeatureKeyword"
  // (with the type it was read with) and then "FeatureKeywordSize". When the value's write (or
  // its reopen and retry) fails, the buffer goes back to what it was; once the value is written
  // it keeps the new option, even if the size's write then fails. No feature is ever added, and
  // a record whose separator is a byte other than 0x0A is not rewritten (false, nothing written).
  bool ReplaceFeatureOption(const WideString& key, const std::string& option);
  // Writes one REG_DWORD value under "PrinterDriverData" through a wrapper of its own; one retry
  // with full access after ERROR_ACCESS_DENIED.
  bool SetDriverDataDword(const WideString& valueName, DWORD value);

  ByteArray m_featureKeyword;
  DWORD m_featureKeywordType = REG_NONE;
  HANDLE m_printer;
};

}  // namespace korvane

#endif  // KORVANE_SOURCES_DRIVER_SETTING_UNIDRV_REGISTRY_H
