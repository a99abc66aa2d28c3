// The interface of every settings source. The engine holds each source through it alone, and a
// source that uses another of its own operations calls it through it, so the final overrider runs.
#ifndef KORVANE_SOURCES_I_DRIVER_SETTING_H
#define KORVANE_SOURCES_I_DRIVER_SETTING_H

#include <vector>

#include "sources/value_shapes.h"

namespace korvane {

// Every operation but SetPrefix takes the setting key and one value and returns true when done;
// false means unsupported, unknown key, no stored value, a value of the wrong kind, or a failed
// write, with no reason given. Reads replace the value only on success unless a source says
// otherwise. The order below is the order of the virtual function table.
class IDriverSetting {
 public:
  virtual ~IDriverSetting() = default;

  virtual void SetPrefix(const WideString& prefix) = 0;

  virtual bool GetArray(const WideString& key, std::vector<LayoutRecord>& value) = 0;
  virtual bool GetArray(const WideString& key, std::vector<IntPair>& value) = 0;
  virtual bool GetArray(const WideString& key, std::vector<FontSubstitutePair>& value) = 0;
  virtual bool GetArray(const WideString& key, std::vector<OpaqueRecord>& value) = 0;
  virtual bool GetArray(const WideString& key, std::vector<WideString>& value) = 0;
  virtual bool GetArray(const WideString& key, ByteArray& value) = 0;
  virtual bool GetArray(const WideString& key, std::vector<bool>& value) = 0;
  virtual bool GetArray(const WideString& key, std::vector<int32_t>& value) = 0;

  virtual bool GetValue(const WideString& key, LayoutRecord& value) = 0;
  virtual bool GetValue(const WideString& key, IntPair& value) = 0;
  virtual bool GetValue(const WideString& key, FontSubstitutePair& value) = 0;
  virtual bool GetValue(const WideString& key, OpaqueRecord& value) = 0;
  virtual bool GetValue(const WideString& key, WideString& value) = 0;
  virtual bool GetValue(const WideString& key, bool& value) = 0;
  virtual bool GetValue(const WideString& key, int32_t& value) = 0;

  virtual bool SetArray(const WideString& key, const std::vector<LayoutRecord>& value) = 0;
  virtual bool SetArray(const WideString& key, const std::vector<FontSubstitutePair>& value) = 0;
  virtual bool SetArray(const WideString& key, const std::vector<OpaqueRecord>& value) = 0;
  virtual bool SetArray(const WideString& key, const std::vector<WideString>& value) = 0;
  virtual bool SetArray(const WideString& key, const ByteArray& value) = 0;
  virtual bool SetArray(const WideString& key, const std::vector<bool>& value) = 0;
  virtual bool SetArray(const WideString& key, const std::vector<int32_t>& value) = 0;

  virtual bool SetValue(const WideString& key, const LayoutRecord& value) = 0;
  virtual bool SetValue(const WideString& key, const IntPair& value) = 0;
  virtual bool SetValue(const WideString& key, const FontSubstitutePair& value) = 0;
  virtual bool SetValue(const WideString& key, const OpaqueRecord& value) = 0;
  virtual bool SetValue(const WideString& key, const WideString& value) = 0;
  virtual bool SetValue(const WideString& key, const bool& value) = 0;
  // A NUL-terminated string; a null pointer fails.
  virtual bool SetValue(const WideString& key, const char16_t* value) = 0;
  virtual bool SetValue(const WideString& key, const int32_t& value) = 0;
};

}  // namespace korvane

#endif  // KORVANE_SOURCES_I_DRIVER_SETTING_H
