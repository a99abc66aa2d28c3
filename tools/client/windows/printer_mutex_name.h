// Windows: the name of the mutex that a change to a printer holds, so that changes to one printer
// from several processes take turns, in whatever login session they run (a service, a module run
// through WinRM and an interactive korvane each have their own). Shared by the tool and its tests.
#ifndef KORVANE_TOOLS_CLIENT_WINDOWS_PRINTER_MUTEX_NAME_H
#define KORVANE_TOOLS_CLIENT_WINDOWS_PRINTER_MUTEX_NAME_H

#include <windows.h>

#include <cstdint>
#include <string>

namespace korvane::tool {

// "Global\korvane-printer-" and, in hex, a 64-bit FNV-1a hash of the printer's name in upper case
// (the spooler's printer names are case-insensitive). The hash keeps the name within the length
// a kernel object's name may have and free of backslashes, which printer names may hold. Two
// printers whose names share a hash only take turns needlessly.
inline std::wstring PrinterMutexName(const std::u16string& printer) {
  std::wstring folded(printer.begin(), printer.end());
  if (!folded.empty()) {
    const int size = static_cast<int>(folded.size());
    std::wstring upper(folded.size(), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folded.data(), size, upper.data(),
                        size, nullptr, nullptr, 0) == size) {
      folded = upper;
    }
  }
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : folded) {
    for (int shift = 0; shift < 16; shift += 8) {
      hash = (hash ^ ((static_cast<std::uint16_t>(c) >> shift) & 0xFF)) * 1099511628211ull;
    }
  }
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring name = L"Global\\korvane-printer-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += digits[(hash >> shift) & 0xF];
  }
  return name;
}

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_WINDOWS_PRINTER_MUTEX_NAME_H
