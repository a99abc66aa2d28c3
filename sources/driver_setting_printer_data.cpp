#include "sources/driver_setting_printer_data.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/decimal.h"
#include "printer/printer_handle.h"
#include "printer/spooler_io.h"

namespace korvane {
namespace {

// Binary values hold their elements in the registry's little-endian order, which is the order of
// every platform the library is built for, so elements are copied as they lie in memory.
static_assert(std::endian::native == std::endian::little, "stored values are little-endian");

// As many whole elements as the data holds; a trailing part element is dropped.
template <typename T>
std::vector<T> DecodeElements(const ByteArray& data) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<T> elements(data.size() / sizeof(T));
  if (!elements.empty()) {
    std::memcpy(elements.data(), data.data(), elements.size() * sizeof(T));
  }
  return elements;
}

template <typename T>
ByteArray EncodeElements(const T* elements, size_t count) {
  static_assert(std::is_trivially_copyable_v<T>);
  ByteArray bytes(count * sizeof(T));
  if (count != 0) {
    std::memcpy(bytes.data(), elements, bytes.size());
  }
  return bytes;
}

// Record-like shapes live only in REG_BINARY values.
template <typename T>
bool DecodeBinary(DWORD type, const ByteArray& data, std::vector<T>& value) {
  if (type != REG_BINARY) {
    return false;
  }
  value = DecodeElements<T>(data);
  return true;
}

// A REG_DWORD value: its first 4 bytes; a shorter value is its bytes, zero-extended.
int32_t DecodeDword(const ByteArray& data) {
  uint32_t value = 0;
  for (size_t i = 0; i < data.size() && i < 4; ++i) {
    value |= static_cast<uint32_t>(data[i]) << (8 * i);
  }
  return static_cast<int32_t>(value);
}

// UTF-16LE code units of the data; an odd trailing byte is no whole unit and is ignored.
size_t UnitCount(const ByteArray& data) {
  return data.size() / 2;
}

char16_t UnitAt(const ByteArray& data, size_t index) {
  return static_cast<char16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

// The first NUL code unit at or after `from`, or UnitCount(data) when there is none.
size_t FindNul(const ByteArray& data, size_t from) {
  const size_t units = UnitCount(data);
  while (from < units && UnitAt(data, from) != 0) {
    ++from;
  }
  return from;
}

// `length` code units from unit `from`, copied at once (the data is little-endian, as the
// platform is).
WideString TextAt(const ByteArray& data, size_t from, size_t length) {
  WideString text(length, u'\0');
  if (length != 0) {
    std::memcpy(text.data(), data.data() + 2 * from, 2 * length);
  }
  return text;
}

// The text of a REG_SZ or REG_EXPAND_SZ value: up to the first NUL, or the whole data without
// one. Nothing is expanded.
WideString DecodeText(const ByteArray& data) {
  return TextAt(data, 0, FindNul(data, 0));
}

// The strings of a REG_MULTI_SZ value, each ended by its NUL. The list ends at the first empty
// string or at the end of the data; a last string cut off without its NUL still counts. One walk
// over the data: counting the strings first, to size the list, cost more than the list's growth.
std::vector<WideString> DecodeMultiText(const ByteArray& data) {
  std::vector<WideString> list;
  const size_t units = UnitCount(data);
  size_t start = 0;
  while (start < units) {
    const size_t end = FindNul(data, start);
    if (end == start) {
      break;
    }
    list.push_back(TextAt(data, start, end - start));
    start = end + 1;
  }
  return list;
}

bool IsText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

bool HasNul(const WideString& text) {
  return text.find(u'\0') != WideString::npos;
}

// Every character of the text, then one closing NUL.
void AppendText(ByteArray& bytes, const WideString& text) {
  const size_t at = bytes.size();
  bytes.resize(at + (text.size() + 1) * 2, 0);
  if (!text.empty()) {
    std::memcpy(bytes.data() + at, text.data(), text.size() * 2);
  }
}

// A single value is the first element of the matching array read; a read that yields no
// element fails and leaves the value as it was.
template <typename T>
bool ReadFirstElement(IDriverSetting& self, const WideString& key, T& value) {
  std::vector<T> elements;
  if (!self.GetArray(key, elements) || elements.empty()) {
    return false;
  }
  value = std::move(elements.front());
  return true;
}

}  // namespace

CDriverSettingPrinterData::CDriverSettingPrinterData(HANDLE printer) : m_printer(printer) {}

bool CDriverSettingPrinterData::ReadDriverData(const WideString& key, DWORD& type,
                                               ByteArray& data) {
  const WideString name = MakeValueName(key);
  const CPrinterHandle printer(m_printer);
  return QueryPrinterData(printer.GetHandle(), name, SizeRule::kNeededSize, type, data) ==
         ReadResult::kOk;
}

bool CDriverSettingPrinterData::WriteDriverData(const WideString& key, DWORD type,
                                                const ByteArray& data) {
  const WideString name = MakeValueName(key);
  if (!IsValueName(name)) {
    return false;
  }
  // A handle reopened for a denied write is closed with the wrapper, so full access lasts for
  // this one write.
  CPrinterHandle printer(m_printer);
  return printer.SetDriverData(name.c_str(), type, data);
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, std::vector<LayoutRecord>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  return ReadDriverData(key, type, data) && DecodeBinary(type, data, value);
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, std::vector<IntPair>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  return ReadDriverData(key, type, data) && DecodeBinary(type, data, value);
}

bool CDriverSettingPrinterData::GetArray(const WideString& key,
                                         std::vector<FontSubstitutePair>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  return ReadDriverData(key, type, data) && DecodeBinary(type, data, value);
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, std::vector<OpaqueRecord>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  return ReadDriverData(key, type, data) && DecodeBinary(type, data, value);
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, std::vector<WideString>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  if (!ReadDriverData(key, type, data)) {
    return false;
  }
  if (IsText(type)) {
    value.assign(1, DecodeText(data));
    return true;
  }
  if (type == REG_MULTI_SZ) {
    value = DecodeMultiText(data);
    return true;
  }
  return false;
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, ByteArray& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  if (!ReadDriverData(key, type, data) || type != REG_BINARY) {
    return false;
  }
  value = std::move(data);
  return true;
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, std::vector<int32_t>& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  if (!ReadDriverData(key, type, data)) {
    return false;
  }
  if (IsText(type)) {
    value.assign(1, ParseDecimal(DecodeText(data)));
    return true;
  }
  if (type == REG_DWORD) {
    value.assign(1, DecodeDword(data));
    return true;
  }
  return DecodeBinary(type, data, value);
}

bool CDriverSettingPrinterData::GetValue(const WideString& key, LayoutRecord& value) {
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::GetValue(const WideString& key, IntPair& value) {
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::GetValue(const WideString& key, FontSubstitutePair& value) {
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::GetValue(const WideString& key, OpaqueRecord& value) {
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::GetValue(const WideString& key, WideString& value) {
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::GetValue(const WideString& key, int32_t& value) {
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::SetArray(const WideString& key,
                                         const std::vector<LayoutRecord>& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(value.data(), value.size()));
}

bool CDriverSettingPrinterData::SetArray(const WideString& key,
                                         const std::vector<FontSubstitutePair>& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(value.data(), value.size()));
}

bool CDriverSettingPrinterData::SetArray(const WideString& key,
                                         const std::vector<OpaqueRecord>& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(value.data(), value.size()));
}

bool CDriverSettingPrinterData::SetArray(const WideString& key,
                                         const std::vector<WideString>& value) {
  // An empty string would end the stored list there and a NUL split a string in two: the list
  // would read back as another list, so it is not written.
  size_t units = 1;
  for (const WideString& text : value) {
    if (text.empty() || HasNul(text)) {
      return false;
    }
    units += text.size() + 1;
  }
  ByteArray bytes;
  bytes.reserve(units * 2);
  for (const WideString& text : value) {
    AppendText(bytes, text);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return WriteDriverData(key, REG_MULTI_SZ, bytes);
}

bool CDriverSettingPrinterData::SetArray(const WideString& key, const ByteArray& value) {
  return WriteDriverData(key, REG_BINARY, value);
}

bool CDriverSettingPrinterData::SetArray(const WideString& key, const std::vector<int32_t>& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(value.data(), value.size()));
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const LayoutRecord& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(&value, 1));
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const IntPair& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(&value, 1));
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const FontSubstitutePair& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(&value, 1));
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const OpaqueRecord& value) {
  return WriteDriverData(key, REG_BINARY, EncodeElements(&value, 1));
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const WideString& value) {
  // The text reads back only up to its first NUL, so a text holding one is not written.
  if (HasNul(value)) {
    return false;
  }
  ByteArray bytes;
  AppendText(bytes, value);
  return WriteDriverData(key, REG_SZ, bytes);
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const char16_t* value) {
  if (value == nullptr) {
    return false;
  }
  const WideString text(value);
  return Self().SetValue(key, text);
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const int32_t& value) {
  return WriteDriverData(key, REG_DWORD, EncodeElements(&value, 1));
}

}  // namespace korvane
