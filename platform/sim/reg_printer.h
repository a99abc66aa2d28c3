// What a registry export says of one printer, read without a spooler: the store fills the
// simulated spooler from it, and the Win32 sample-printer program Windows' spooler. Portable
// C++ (no platform header), so both builds share it.
//
// A printer's file holds the keys under which the system keeps that printer:
//
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Printers\NAME]
//   "Default DevMode"=hex:...        the global DEVMODE (GetPrinterW level 8), REG_BINARY
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Printers\NAME\PrinterDriverData]
//   "FeatureKeyword"=hex:...         the printer-data values, any type
//   [HKEY_LOCAL_MACHINE\...\Printers\NAME\OTHER]    further keys of the printer, likewise
//   [HKEY_CURRENT_USER\Printers\DevModePerUser]
//   "NAME"=hex:...                   the per-user DEVMODE (level 9), REG_BINARY; optional
//
// Key paths and value names compare without regard to ASCII letter case, as the registry's do.
#ifndef KORVANE_PLATFORM_SIM_REG_PRINTER_H
#define KORVANE_PLATFORM_SIM_REG_PRINTER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/reg_file.h"

namespace korvane::sim {

inline constexpr char16_t kPrintersKeyPath[] =
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
inline constexpr char16_t kDevModePerUserKeyPath[] = u"HKEY_CURRENT_USER\\Printers\\DevModePerUser";
inline constexpr char16_t kDefaultDevModeName[] = u"Default DevMode";
// Where the system names the user's default printer: "Device"="NAME,winspool,PORT".
inline constexpr char16_t kDefaultPrinterKeyPath[] =
    u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
inline constexpr char16_t kDefaultPrinterValueName[] = u"Device";

// Where a key of the file belongs, seen from the printer `printer`.
struct KeyRole {
  enum Kind { kForeign, kPrinter, kPrinterSubkey, kDevModePerUser } kind = kForeign;
  std::u16string subkey;  // for kPrinterSubkey: the path below the printer's key
};
KeyRole RoleOf(std::u16string_view path, std::u16string_view printer);

// The printer named by a path below the printers key, or empty.
std::u16string_view PrinterOfPath(std::u16string_view path);

// The registry path of the printer's own key.
std::u16string PrinterKeyPath(std::u16string_view printer);

// One value under a key below the printer's key.
struct PrinterDataValue {
  std::u16string key;  // the path below the printer's key, e.g. "PrinterDriverData"
  RegFileValue value;
};

struct PrinterDescription {
  std::u16string name;
  std::optional<std::vector<uint8_t>> globalDevMode;
  std::optional<std::vector<uint8_t>> userDevMode;
  std::vector<PrinterDataValue> data;  // in file order; a later value of a name replaces an earlier
};

// The printer a registry export describes. False with `error` set when the file holds no printer,
// more than one, or a DEVMODE that is not binary data; `printer` is then left as it was.
bool DescribePrinter(const RegFile& file, PrinterDescription& printer, std::string& error);

// The printer that the file names as the user's default (the text of the "Device" value before
// its first comma), or nothing.
std::optional<std::u16string> DefaultPrinterOf(const RegFile& file);

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_REG_PRINTER_H
