/*
 * Keeps settings as driver data of a spooler printer, converting between C++ shapes and registry
 * value types. A read builds the prefixed name, fetches type and bytes together, and decodes them
 * only if the type suits the requested shape. Single-value reads take the first element of the
 * matching array read, so both accept the same stored types. Writes encode to bytes first and
 * reach the spooler only if that succeeds. Each operation wraps the printer handle afresh and
 * caches nothing, so each read asks the spooler again.
 */
#include "sources/driver_setting_printer_data.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/decimal.h"
#include "printer/printer_handle.h"
#include "printer/spooler_io.h"
#include "sources/registry_text.h"

namespace korvane {
namespace {

// Binary values hold their elements in the registry's little-endian order, which is the order of
// every platform the library is built for, so elements are copied as they lie in memory.
static_assert(std::endian::native == std::endian::little, "stored values are little-endian");

// As many whole elements as the data holds; a trailing part element is dropped.
template <typename T>
std::vector<T> DecodeElements(const ByteArray& data) {
  // Copying raw bytes over an object is only defined for trivially copyable types.
  static_assert(std::is_trivially_copyable_v<T>);
  // Integer division drops the remainder: 10 bytes read as int32_t give 2 elements, and the last 2
  // bytes are ignored.
  std::vector<T> elements(data.size() / sizeof(T));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!elements.empty()) {
    std::memcpy(elements.data(), data.data(), elements.size() * sizeof(T));
  }
  return elements;
}

// The reverse of DecodeElements: the elements' bytes as they lie in memory, so three int32_t give
// 12 bytes. A count of 0 gives an empty array without reading the pointer, which may then be null.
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
  // Checked before the assignment, so a value of another type leaves the caller's vector alone.
  if (type != REG_BINARY) {
    return false;
  }
  value = DecodeElements<T>(data);
  return true;
}

// A REG_DWORD value: its first 4 bytes; a shorter value is its bytes, zero-extended.
int32_t DecodeDword(const ByteArray& data) {
  uint32_t value = 0;
  // Bytes 01 02 give 0x0201, which is 513; with 6 bytes the last two are ignored.
  for (size_t i = 0; i < data.size() && i < 4; ++i) {
    value |= static_cast<uint32_t>(data[i]) << (8 * i);
  }
  return static_cast<int32_t>(value);
}

// A single value is the first element of the matching array read; a read that yields no
// element fails and leaves the value as it was.
template <typename T>
bool ReadFirstElement(IDriverSetting& self, const WideString& key, T& value) {
  // Reading into a local vector is what protects the caller's value on failure. The call goes
  // through the interface, so the store's final override for this element type runs.
  std::vector<T> elements;
  if (!self.GetArray(key, elements) || elements.empty()) {
    return false;
  }
  value = std::move(elements.front());
  return true;
}

}  // namespace

// The handle stays the caller's and must remain open for as long as the store is used.
CDriverSettingPrinterData::CDriverSettingPrinterData(HANDLE printer) : m_printer(printer) {}

bool CDriverSettingPrinterData::ReadDriverData(const WideString& key, DWORD& type,
                                               ByteArray& data) {
  const WideString name = MakeValueName(key);
  // Borrows m_printer, so destroying the wrapper leaves it open. Reads never reopen the printer
  // with more access.
  const CPrinterHandle printer(m_printer);
  // A value of length zero fails just as a missing one does, because a needed size of 0 counts as
  // no data.
  return QueryPrinterData(printer.GetHandle(), name, SizeRule::kNeededSize, type, data) ==
         ReadResult::kOk;
}

bool CDriverSettingPrinterData::WriteDriverData(const WideString& key, DWORD type,
                                                const ByteArray& data) {
  const WideString name = MakeValueName(key);
  // SetDriverData takes a NUL-terminated name, so an embedded NUL has to be caught while the
  // length is still known; otherwise "A", NUL, "B" would write to the value "A".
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
  // Data shorter than one record succeeds here with an empty vector, which the single-value read
  // then turns into a failure.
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
  return DecodeTextValueAsList(type, data, value);
}

bool CDriverSettingPrinterData::GetArray(const WideString& key, ByteArray& value) {
  DWORD type = REG_NONE;
  ByteArray data;
  // The bytes are returned whole, so unlike the record shapes no trailing part is dropped.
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
  // Integers are accepted in three stored forms. Text and REG_DWORD each give exactly one element,
  // replacing whatever the vector held.
  if (IsSingleText(type)) {
    value.assign(1, ParseDecimal(DecodeText(data)));
    return true;
  }
  if (type == REG_DWORD) {
    value.assign(1, DecodeDword(data));
    return true;
  }
  // A 12-byte REG_BINARY value gives three integers; the types not handled above fail here.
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
  // Inherits the three forms of the array read, so a binary value holding several integers yields
  // its first.
  return ReadFirstElement(Self(), key, value);
}

bool CDriverSettingPrinterData::SetArray(const WideString& key,
                                         const std::vector<LayoutRecord>& value) {
  // An empty vector is still written, as a value of size 0.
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
  ByteArray bytes;
  // A list that cannot be encoded stops here, before any spooler call, so the stored value stays.
  return EncodeTextList(value, bytes) && WriteDriverData(key, REG_MULTI_SZ, bytes);
}

bool CDriverSettingPrinterData::SetArray(const WideString& key, const ByteArray& value) {
  return WriteDriverData(key, REG_BINARY, value);
}

bool CDriverSettingPrinterData::SetArray(const WideString& key, const std::vector<int32_t>& value) {
  // Stored as REG_BINARY even for one element, whereas the single-integer write uses REG_DWORD;
  // the integer array read accepts both.
  return WriteDriverData(key, REG_BINARY, EncodeElements(value.data(), value.size()));
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const LayoutRecord& value) {
  // Gives the same bytes as a one-element array and replaces the whole value, so an array stored
  // under this name is reduced to one record.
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
  ByteArray bytes;
  return EncodeText(value, bytes) && WriteDriverData(key, REG_SZ, bytes);
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const char16_t* value) {
  // Refused before the WideString constructor would read through the pointer.
  if (value == nullptr) {
    return false;
  }
  const WideString text(value);
  return Self().SetValue(key, text);
}

bool CDriverSettingPrinterData::SetValue(const WideString& key, const int32_t& value) {
  // One int32_t encodes to the 4 bytes a REG_DWORD holds: 300 becomes 2C 01 00 00, which
  // DecodeDword turns back into 300.
  return WriteDriverData(key, REG_DWORD, EncodeElements(&value, 1));
}

}  // namespace korvane
