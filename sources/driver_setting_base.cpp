/*
 * Adapts boolean and NUL-terminated string calls to the integer and wide-string overloads, going
 * through Self() so that the concrete store's own overrides do the reading and writing.
 */
#include "sources/driver_setting_base.h"

namespace korvane {

void CDriverSettingBase::SetPrefix(const WideString& prefix) {
  if (&prefix != &m_prefix) {
    m_prefix = prefix;
  }
}

WideString CDriverSettingBase::MakeValueName(const WideString& key) const {
  WideString name;
  name.reserve(m_prefix.size() + key.size());
  name.append(m_prefix).append(key);
  return name;
}

bool CDriverSettingBase::GetArray(const WideString& key, std::vector<bool>& value) {
  std::vector<int32_t> integers;
  const bool result = Self().GetArray(key, integers);
  // Replaces whatever the caller had, even after a failed read; integers {0, 7} become {false,
  // true}.
  value.assign(integers.size(), false);
  for (size_t i = 0; i < integers.size(); ++i) {
    value[i] = integers[i] != 0;
  }
  return result;
}

bool CDriverSettingBase::GetValue(const WideString& key, bool& value) {
  int32_t integer = 0;
  const bool result = Self().GetValue(key, integer);
  value = integer != 0;
  return result;
}

bool CDriverSettingBase::SetArray(const WideString& key, const std::vector<bool>& value) {
  std::vector<int32_t> integers(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    integers[i] = value[i] ? 1 : 0;
  }
  return Self().SetArray(key, integers);
}

bool CDriverSettingBase::SetValue(const WideString& key, const bool& value) {
  // Written as exactly 1 or 0, while reads take every non-zero integer as true, so a stored 2
  // reads as true.
  const int32_t integer = value ? 1 : 0;
  return Self().SetValue(key, integer);
}

bool CDriverSettingBase::SetValue(const WideString& key, const char16_t* value) {
  // Must come before the WideString is built, since constructing one from a null pointer is
  // undefined.
  if (value == nullptr) {
    return false;
  }
  const WideString text(value);
  return Self().SetValue(key, text);
}

}  // namespace korvane
