// Every value under a printer's "PrinterDriverData" key, found with EnumPrinterDataExW (on Linux
// the simulated spooler's), and each typed as the setting it can be written back as: what
// `export --all` writes, so that importing it onto another printer gives the same values.
#ifndef KORVANE_TOOLS_CLIENT_PRINTER_DATA_H
#define KORVANE_TOOLS_CLIENT_PRINTER_DATA_H

#include <cstdint>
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

// False, with `error` naming the stored registry type, when the value `key` is stored as under
// "PrinterDriverData" is not one that `type` reads as itself (the library reads a REG_SZ as an
// integer by its digits, so "wide" reads as 0, and a REG_BINARY as no string). True for a key the
// catalogue knows (its type is fixed), for a layout record (kept in the DEVMODE) and for a value
// that is not stored.
bool CheckStoredType(void* printer, std::u16string_view key, ValueType type, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_PRINTER_DATA_H
