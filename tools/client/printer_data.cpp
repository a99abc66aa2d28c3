/*
 * Fetches a printer's stored values, all at once or one by name, and turns their bytes into typed
 * settings. SettingOfRawValue is the strict conversion, refusing what could not be written back
 * exactly; ValueAsStored uses it without the key's name and falls back to plain bytes.
 * StoredOtherwiseOf compares the stored registry type with the type asked for, FindStoredOtherwise
 * fetches the value for that comparison, and CheckStoredType words the outcome for the user. Both
 * fetching functions ask for the size first and try up to four times while the data keeps growing.
 */
#include "tools/client/printer_data.h"

#include <algorithm>

#include "platform/platform.h"
#include "tools/client/catalogue.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/library_values.h"

namespace korvane::tool {
namespace {

// UTF-16LE code units of whole pairs of bytes.
std::u16string Units(const Bytes& data, size_t from, size_t to) {
  std::u16string text;
  // An odd last byte is dropped: 41 00 42 gives the single unit 0x0041. Callers that need whole
  // units check the length themselves.
  for (size_t i = from; i + 1 < to; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  return text;
}

bool Refuse(std::string& error, const std::string& why) {
  error = why;
  return false;
}

std::string RegistryTypeName(uint32_t type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    default:
      return "registry type " + std::to_string(type);
  }
}

// Whether the library reads a value of `registryType` as `type` from what it holds, rather than
// by another reading of its bytes.
bool ReadsAsItself(uint32_t registryType, ValueType type) {
  const bool text = registryType == REG_SZ || registryType == REG_EXPAND_SZ;
  switch (type) {
    case kValueInteger:
      return registryType == REG_DWORD;
    case kArrayInteger:
      // An integer array may be held as one REG_DWORD or as binary, so both count as its own form.
      return registryType == REG_DWORD || registryType == REG_BINARY;
    case kValueString:
      return text;
    case kArrayString:
      return text || registryType == REG_MULTI_SZ;
    default:
      return registryType == REG_BINARY;
  }
}

}  // namespace

// `values` is replaced only once a full list has been fetched or the key proves empty. If a
// malformed entry stops the loop, it holds the entries read before that one.
bool EnumeratePrinterData(void* printer, std::vector<RawValue>& values, std::string& error) {
  const std::u16string key(kPrinterDriverDataKey);
  // Sized by asking first; the values may grow between the two calls, so ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    DWORD count = 0;
    DWORD status = ::EnumPrinterDataExW(static_cast<HANDLE>(printer), AsWide(key.c_str()), nullptr,
                                        0, &needed, &count);
    if (status == ERROR_FILE_NOT_FOUND) {
      values.clear();  // the printer has no printer data at all
      return true;
    }
    // The key exists but holds nothing, which is a success with an empty list.
    if (status == ERROR_SUCCESS && needed == 0) {
      values.clear();
      return true;
    }
    if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) {
      error = "cannot enumerate the printer's values (error " + std::to_string(status) + ")";
      return false;
    }
    // Aligned for the structures the spooler lays at the buffer's start.
    std::vector<PRINTER_ENUM_VALUESW> buffer(needed / sizeof(PRINTER_ENUM_VALUESW) + 1);
    // The extra element covers the remainder of the division: with 32-byte entries, 100 needed
    // bytes give 3 + 1 elements, so 128 bytes are offered.
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(PRINTER_ENUM_VALUESW));
    const auto bytes = reinterpret_cast<LPBYTE>(buffer.data());
    status = ::EnumPrinterDataExW(static_cast<HANDLE>(printer), AsWide(key.c_str()), bytes, size,
                                  &needed, &count);
    // The list grew after it was sized, so the next round asks for the size again.
    if (status == ERROR_MORE_DATA) {
      continue;
    }
    if (status != ERROR_SUCCESS) {
      error = "cannot enumerate the printer's values (error " + std::to_string(status) + ")";
      return false;
    }
    values.clear();
    // The length is compared with the size first, so that `size - length` cannot wrap. In a
    // 128-byte buffer, 8 bytes may start at offset 120 at the latest.
    const auto inBuffer = [&](const void* at, size_t length) {
      const auto* start = static_cast<const uint8_t*>(at);
      return start >= bytes && length <= size &&
             start - bytes <= static_cast<ptrdiff_t>(size - length);
    };
    // The second condition keeps each entry read inside the buffer even if `count` claims more:
    // 128 bytes hold at most four 32-byte entries.
    for (DWORD i = 0; i < count && (i + 1) * sizeof(PRINTER_ENUM_VALUESW) <= size; ++i) {
      const PRINTER_ENUM_VALUESW& entry = buffer[i];
      if (entry.pValueName == nullptr || entry.cbValueName < sizeof(WCHAR) ||
          !inBuffer(entry.pValueName, entry.cbValueName) ||
          (entry.cbData > 0 && (entry.pData == nullptr || !inBuffer(entry.pData, entry.cbData)))) {
        error = "the spooler's list of the printer's values is malformed";
        return false;
      }
      RawValue value;
      const auto* name = FromWide(entry.pValueName);
      value.name.assign(name, entry.cbValueName / sizeof(WCHAR));
      // The byte count may include the terminator, so the name is cut at its first NUL. Without
      // one, find gives npos and the minimum keeps the whole name.
      value.name.resize(std::min(value.name.size(), value.name.find(u'\0')));
      value.type = entry.dwType;
      if (entry.cbData > 0) {
        value.data.assign(entry.pData, entry.pData + entry.cbData);
      }
      values.push_back(std::move(value));
    }
    return true;
  }
  error = "cannot enumerate the printer's values: they kept changing";
  return false;
}

// `value` is cleared first, but a refusal can leave it partly filled, so it is meaningful only
// when this returns true.
bool SettingOfRawValue(const RawValue& raw, Value& value, std::string& error) {
  const CatalogueEntry* known = FindCatalogueEntry(raw.name);
  value = Value{};
  const Bytes& data = raw.data;
  switch (raw.type) {
    case REG_BINARY:
      if (data.empty()) {
        return Refuse(error, "an empty binary value, which the library cannot write");
      }
      // Eight bytes under such a key become two integers. Six bytes fall through to kArrayByte and
      // are then refused below, because that is not the key's catalogued type.
      if (known != nullptr && known->type == kArrayInteger && data.size() % 4 == 0) {
        value.type = kArrayInteger;
        for (size_t i = 0; i < data.size(); i += 4) {
          value.integers.push_back(static_cast<int32_t>(
              static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
              static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24));
        }
        return true;
      }
      value.type = kArrayByte;
      value.bytes = data;
      break;
    case REG_DWORD:
      if (data.size() != 4) {
        return Refuse(error, "a REG_DWORD value of " + std::to_string(data.size()) + " bytes");
      }
      value.type = kValueInteger;
      // The bytes are little-endian and are widened to unsigned before shifting, so the top byte
      // does not shift into a sign bit; FF FF FF FF becomes -1.
      value.integer = static_cast<int32_t>(
          static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
      break;
    case REG_SZ: {
      const std::u16string text = Units(data, 0, data.size());
      // The first NUL must also be the last unit: "A" with its NUL passes, a second string after
      // it does not. A lone NUL passes as the empty string.
      if (data.size() % 2 != 0 || text.empty() || text.back() != u'\0' ||
          text.find(u'\0') != text.size() - 1) {
        return Refuse(error, "a REG_SZ value that is not one string ended by its NUL");
      }
      value.type = kValueString;
      value.text = text.substr(0, text.size() - 1);
      break;
    }
    case REG_MULTI_SZ: {
      // Each string ended by its NUL, then one more NUL: as the library writes a list.
      const std::u16string units = Units(data, 0, data.size());
      // Two NULs alone would be an empty list, which is refused, so at least one character must
      // come before the closing pair.
      if (data.size() % 2 != 0 || units.size() < 2 || units.back() != u'\0' ||
          units[units.size() - 2] != u'\0' || units.size() == 2) {
        return Refuse(error, "a REG_MULTI_SZ value that is not a list of non-empty strings");
      }
      value.type = kArrayString;
      size_t start = 0;
      // Stops at the closing NUL. For A, NUL, B, NUL, NUL the starts are 0 and 2; at 4 the
      // condition fails, leaving "A" and "B". The search finds an end each time, since the last
      // unit is a NUL.
      while (start + 1 < units.size()) {
        const size_t end = units.find(u'\0', start);
        if (end == start) {
          return Refuse(error, "a REG_MULTI_SZ value with an empty string inside");
        }
        value.texts.push_back(units.substr(start, end - start));
        start = end + 1;
      }
      break;
    }
    // REG_EXPAND_SZ lands here too: it can be read as text, but would not be written back under
    // its own type.
    default:
      return Refuse(error, "a value of registry type " + std::to_string(raw.type) +
                               ", which the library does not write");
  }
  // A catalogued key must come out in its catalogued type; an unknown key keeps whatever shape its
  // registry type gave.
  if (known != nullptr && known->type != value.type) {
    return Refuse(error, "stored as " + std::string(ShortTypeName(value.type)) +
                             ", not as the key's own type " +
                             std::string(ShortTypeName(known->type)));
  }
  return true;
}

Value ValueAsStored(const RawValue& raw) {
  RawValue unnamed{std::u16string(), raw.type, raw.data};  // read as no catalogued key
  Value value;
  std::string error;
  if (!SettingOfRawValue(unnamed, value, error)) {
    // Starts afresh, as the refused conversion may have left parts behind. A REG_DWORD of three
    // bytes, for example, ends up here as an array of those three bytes.
    value = Value{};
    value.type = kArrayByte;
    value.bytes = raw.data;
  }
  return value;
}

bool ReadFromPrinterData(std::u16string_view key, ValueType type) {
  if (type == kValueLayout || DevModeFieldKey(key)) {
    return false;
  }
  // Only integer reads of an option key go elsewhere; a string read of the same key still comes
  // from the printer data.
  if (IsFeatureOptionKey(key) && (type == kValueInteger || type == kArrayInteger)) {
    return false;
  }
  if (SameKey(key, u"udp.Options") && type == kValueInteger) {
    return false;  // integer reads of it go to the feature options
  }
  return !(SameKey(key, kSubstitutesKey) && type == kArrayFontPair);
}

std::optional<StoredOtherwise> StoredOtherwiseOf(const RawValue& raw, ValueType type) {
  // Reports only a real mismatch: a REG_SZ "wide" asked for as an integer gives "REG_SZ" and the
  // string "wide", while a REG_DWORD gives nothing.
  if (!ReadFromPrinterData(raw.name, type) || ReadsAsItself(raw.type, type)) {
    return std::nullopt;
  }
  return StoredOtherwise{RegistryTypeName(raw.type), ValueAsStored(raw)};
}

std::optional<StoredOtherwise> FindStoredOtherwise(void* printer, std::u16string_view key,
                                                   ValueType type) {
  if (!ReadFromPrinterData(key, type)) {
    return std::nullopt;
  }
  const std::u16string keyName(kPrinterDriverDataKey);
  const std::u16string valueName(key);
  RawValue raw;
  raw.name = valueName;
  DWORD registryType = REG_NONE;
  DWORD needed = 0;
  DWORD status = ::GetPrinterDataExW(static_cast<HANDLE>(printer), AsWide(keyName.c_str()),
                                     AsWide(valueName.c_str()), &registryType, nullptr, 0, &needed);
  // The size query also gives the registry type, so a value already stored as `type` reads it is
  // never fetched. ERROR_MORE_DATA is the expected answer to an empty buffer.
  if ((status != ERROR_SUCCESS && status != ERROR_MORE_DATA) || ReadsAsItself(registryType, type)) {
    return std::nullopt;
  }
  // Only a value of another type is read whole; it may change in between, so ask a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A call that finds the buffer too small updates `needed`, so the next round allocates the new
    // size.
    raw.data.assign(needed, 0);
    status = ::GetPrinterDataExW(static_cast<HANDLE>(printer), AsWide(keyName.c_str()),
                                 AsWide(valueName.c_str()), &registryType, raw.data.data(), needed,
                                 &needed);
    if (status == ERROR_SUCCESS) {
      // The value may have shrunk since it was sized, so the unused tail is cut off.
      raw.data.resize(std::min<size_t>(raw.data.size(), needed));
      raw.type = registryType;
      // The type may have changed between the calls as well, so the comparison is made again with
      // what was fetched.
      return StoredOtherwiseOf(raw, type);
    }
    if (status != ERROR_MORE_DATA) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// True means that no mismatch was found, which includes a value that is absent or could not be
// fetched.
bool CheckStoredType(void* printer, std::u16string_view key, ValueType type, std::string& error) {
  const std::optional<StoredOtherwise> stored = FindStoredOtherwise(printer, key, type);
  if (!stored) {
    return true;
  }
  // The remedy depends on the catalogue: a known key should be rewritten as its own type, while
  // for an unknown one the caller can name another type.
  if (const CatalogueEntry* entry = FindCatalogueEntry(key)) {
    error = "stored as " + stored->registryType + ", not as the key's own type " +
            std::string(ShortTypeName(entry->type)) +
            ", so the library reads something it does not " +
            "hold; set or import the key to write it as its type";
    return false;
  }
  error = "stored as " + stored->registryType + ", which is not read as " +
          std::string(ShortTypeName(type)) + "; give the --type that it is";
  return false;
}

}  // namespace korvane::tool
