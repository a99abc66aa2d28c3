// Every value under a printer's "PrinterDriverData" key, found with EnumPrinterDataExW (on Linux
// the simulated spooler's), and each typed as the setting it can be written back as: what
// `export --all` writes, so that importing it onto another printer gives the same values.
#ifndef KORVANE_TOOLS_CLIENT_PRINTER_DATA_H
#define KORVANE_TOOLS_CLIENT_PRINTER_DATA_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/client/value.h"

namespace korvane::tool {

// One value as the spooler holds it.
struct RawValue {
  std::u16string name;
  uint32_t type = 0;  // the registry type
  Bytes data;
};

// The values of the printer's "PrinterDriverData" key, in the spooler's order. False with
// `error` set when the spooler cannot enumerate them.
bool EnumeratePrinterData(void* printer, std::vector<RawValue>& values, std::string& error);

// The setting that writes `raw` back byte for byte through the library: binary data as
// kArrayByte (kArrayInteger for a key catalogued so), a 4-byte REG_DWORD as kValueInteger, a
// terminated REG_SZ as kValueString, a REG_MULTI_SZ list as kArrayString. False with `error`
// saying why for a value the library could not write back exactly as it is (another registry
// type, an unterminated string, an empty string in a list, an empty binary value).
bool SettingOfRawValue(const RawValue& raw, Value& value, std::string& error);

// The same without the catalogue's say: every registry type the library writes, each as the one
// shape that reads it back as it is; kArrayByte of the bytes for any other value (which then
// would not be written back exactly).
Value ValueAsStored(const RawValue& raw);

// Whether the library reads `key` as `type` from the printer-data value of that name, rather
// than from the DEVMODE, the driver's feature options or the font substitution table.
bool ReadFromPrinterData(std::u16string_view key, ValueType type);

// A value that is read as `type` but stored in a registry type that `type` does not read as
// itself: the library reads a REG_SZ as an integer by its digits, so "wide" reads as 0, and a
// REG_BINARY as no string.
struct StoredOtherwise {
  std::string registryType;  // "REG_SZ", ...
  Value stored;              // what it holds, as ValueAsStored gives it
};
std::optional<StoredOtherwise> StoredOtherwiseOf(const RawValue& raw, ValueType type);
// The same for the value of `key` on the printer; nothing when it is not stored, is stored as
// `type` reads it, or is not read from the printer data (ReadFromPrinterData).
std::optional<StoredOtherwise> FindStoredOtherwise(void* printer, std::u16string_view key,
                                                   ValueType type);

// False, with `error` naming the stored registry type, when the value of `key` is stored
// otherwise than `type` reads it (FindStoredOtherwise): for a key the tool does not know, give
// the --type it is; for a catalogued key, it reads as something it does not hold.
bool CheckStoredType(void* printer, std::u16string_view key, ValueType type, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_PRINTER_DATA_H
