// The base of every settings source: value-name building and the shapes no store keeps natively
// (booleans, carried as integers, and NUL-terminated strings, carried as wide strings).
#ifndef KORVANE_SOURCES_DRIVER_SETTING_BASE_H
#define KORVANE_SOURCES_DRIVER_SETTING_BASE_H

#include "sources/i_driver_setting.h"

namespace korvane {

class CDriverSettingBase : public virtual IDriverSetting {
 public:
  using IDriverSetting::GetArray;
  using IDriverSetting::GetValue;
  using IDriverSetting::SetArray;
  using IDriverSetting::SetValue;

  ~CDriverSettingBase() override = default;

  void SetPrefix(const WideString& prefix) override;

  // Reads the integer array; the output holds one flag per integer left in it, whatever the
  // integer read returned.
  bool GetArray(const WideString& key, std::vector<bool>& value) override;
  // Reads the integer (starting from 0); the output is set whatever the integer read returned.
  bool GetValue(const WideString& key, bool& value) override;
  bool SetArray(const WideString& key, const std::vector<bool>& value) override;
  bool SetValue(const WideString& key, const bool& value) override;
  bool SetValue(const WideString& key, const char16_t* value) override;

  // The name under which a setting is stored: the prefix followed by the key.
  virtual WideString MakeValueName(const WideString& key) const;

 protected:
  CDriverSettingBase() = default;

  // This object as the interface, so calls between overloads reach the final overrider.
  IDriverSetting& Self() { return *this; }

  WideString m_prefix;
};

}  // namespace korvane

#endif  // KORVANE_SOURCES_DRIVER_SETTING_BASE_H
