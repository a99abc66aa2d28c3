// Every setting as one named value under the printer's "PrinterDriverData" key. A write whose
// stored form could not hold the value (a string holding a NUL, a string list holding an empty
// string or a NUL) fails and writes nothing: it would read back as another value.
#ifndef KORVANE_SOURCES_DRIVER_SETTING_PRINTER_DATA_H
#define KORVANE_SOURCES_DRIVER_SETTING_PRINTER_DATA_H

#include "platform/platform.h"
#include "sources/driver_setting_base.h"

namespace korvane {

class CDriverSettingPrinterData : public CDriverSettingBase {
 public:
  using CDriverSettingBase::GetArray;
  using CDriverSettingBase::GetValue;
  using CDriverSettingBase::SetArray;
  using CDriverSettingBase::SetValue;

  explicit CDriverSettingPrinterData(HANDLE printer);
  ~CDriverSettingPrinterData() override = default;
  CDriverSettingPrinterData(const CDriverSettingPrinterData&) = delete;
  CDriverSettingPrinterData& operator=(const CDriverSettingPrinterData&) = delete;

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
  // The characters up to the NUL, stored as a string; a null pointer fails.
  bool SetValue(const WideString& key, const char16_t* value) override;
  bool SetValue(const WideString& key, const int32_t& value) override;

 private:
  // Fetches the value stored for `key` afresh. False when it is missing, has length zero, or
  // changed size between the size query and the read.
  bool ReadDriverData(const WideString& key, DWORD& type, ByteArray& data);
  // Stores `data` as the value for `key`; a denied write is retried once with full access.
  bool WriteDriverData(const WideString& key, DWORD type, const ByteArray& data);

  HANDLE m_printer;  // the caller's handle, borrowed: never closed, never written through directly
};

}  // namespace korvane

#endif  // KORVANE_SOURCES_DRIVER_SETTING_PRINTER_DATA_H
