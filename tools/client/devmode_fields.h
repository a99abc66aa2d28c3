// The cutter and drawer-kick fields of the OEM area in the printer's DEVMODE. The library's
// exports do not reach them (their integer keys read the printer data, and only the layout record
// is served from the OEM area), so a whole printer's export reads them here, from the DEVMODE the
// library would use, and its restore writes them back the way the library writes a layout: the
// DEVMODE, with the field changed, at level 9.
#ifndef KORVANE_TOOLS_CLIENT_DEVMODE_FIELDS_H
#define KORVANE_TOOLS_CLIENT_DEVMODE_FIELDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::tool {

// The key that names a DEVMODE field in an export: "devmode:" and the field's own name, such as
// "devmode:cutter.DocEnd.Mode" (the plain name is the printer-data value the library serves).
inline constexpr std::u16string_view kDevModeFieldPrefix = u"devmode:";

// Whether `key` names one of the fields (the name compared without regard to case); its
// spelling as the export writes it, when it does.
std::optional<std::u16string> DevModeFieldKey(std::u16string_view key);

// Whether `key` begins with kDevModeFieldPrefix, in any case: such keys are the DEVMODE's only.
bool HasDevModePrefix(std::u16string_view key);

// False with `error` saying so, and naming the nearest field, for a key that begins with
// kDevModeFieldPrefix but names no field: written, it would become a printer-data value that
// every whole printer's export would give twice.
bool CheckDevModeKey(std::u16string_view key, std::string& error);

// Every field of the OEM area, in the order of the area, with its key. False with `error` set
// when the printer has no DEVMODE with a usable OEM area (per-user, else global, as the library
// chooses).
bool ReadDevModeFields(void* printer, std::vector<std::pair<std::u16string, int32_t>>& fields,
                       std::string& error);

// The field that `key` names. False with `error` set as ReadDevModeFields, or for another key.
bool ReadDevModeField(void* printer, std::u16string_view key, int32_t& value, std::string& error);

// Writes the field that `key` names into the DEVMODE and sets it as the per-user DEVMODE (level
// 9), as the library writes its layout record. False with `error` set.
bool WriteDevModeField(void* printer, std::u16string_view key, int32_t value, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_DEVMODE_FIELDS_H
