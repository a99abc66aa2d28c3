// Printers in Wine's own spooler for the Win32 integration tests: each test adds a printer of
// its own under a fresh name, so runs in one Wine prefix repeat cleanly and may run in parallel.
#ifndef KORVANE_TESTS_WINE_WINE_PRINTER_H
#define KORVANE_TESTS_WINE_WINE_PRINTER_H

#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::wine {

using Bytes = std::vector<uint8_t>;

// The key under which the library keeps its values.
inline constexpr wchar_t kDriverDataKey[] = L"PrinterDriverData";

// A printer handle that the test owns; closed on destruction.
class ScopedPrinter {
 public:
  ScopedPrinter() = default;
  explicit ScopedPrinter(HANDLE handle) : m_handle(handle) {}
  ~ScopedPrinter();
  ScopedPrinter(ScopedPrinter&& other) noexcept : m_handle(other.Release()) {}
  ScopedPrinter& operator=(ScopedPrinter&& other) noexcept;
  ScopedPrinter(const ScopedPrinter&) = delete;
  ScopedPrinter& operator=(const ScopedPrinter&) = delete;

  HANDLE Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  // Gives the handle up without closing it.
  HANDLE Release();

 private:
  HANDLE m_handle = nullptr;
};

// One registry value under a printer key: its registry type and its bytes.
struct PrinterData {
  DWORD type = REG_NONE;
  Bytes data;
};

// A printer added to Wine's spooler with Wine's PostScript driver on the "FILE:" port, under a
// name no other printer has; deleted on destruction. It starts with the DEVMODE that Wine's
// driver makes for it. Throws std::runtime_error when the spooler refuses to add it.
class WinePrinter {
 public:
  WinePrinter();
  ~WinePrinter();
  WinePrinter(const WinePrinter&) = delete;
  WinePrinter& operator=(const WinePrinter&) = delete;

  const std::wstring& Name() const { return m_name; }

  // A new handle to the printer with the given access; empty when OpenPrinterW fails.
  ScopedPrinter Open(ACCESS_MASK access = PRINTER_ALL_ACCESS) const;

  // Stores a DEVMODE (its public part and its driver-private part) with SetPrinterW at level
  // 9 or 8; Wine keeps one DEVMODE for both levels.
  bool SetDevMode(const Bytes& devMode, DWORD level = 9) const;
  // The DEVMODE that GetPrinterW returns at level 9 or 8, dmSize + dmDriverExtra bytes; empty
  // when the printer has none or the call fails.
  Bytes GetDevMode(DWORD level = 9) const;

  // Values under a key of the printer (SetPrinterDataExW / GetPrinterDataExW).
  bool SetData(const std::wstring& name, DWORD type, const Bytes& data,
               const std::wstring& key = kDriverDataKey) const;
  bool SetDword(const std::wstring& name, uint32_t value,
                const std::wstring& key = kDriverDataKey) const;
  // Stores `text` as REG_SZ with its terminating NUL.
  bool SetString(const std::wstring& name, const std::wstring& text,
                 const std::wstring& key = kDriverDataKey) const;
  std::optional<PrinterData> GetData(const std::wstring& name,
                                     const std::wstring& key = kDriverDataKey) const;
  // No DeleteData: Wine's DeletePrinterDataExW is a stub that fails. Each test starts from a
  // printer of its own instead.

 private:
  std::wstring m_name;
};

// The whole PRINTER_INFO result of GetPrinterW at `level` for `printer`, as the spooler lays it
// out (pointers into the same buffer); empty when the call fails.
Bytes QueryPrinterInfo(HANDLE printer, DWORD level);

// A DEVMODEW (dmSize = sizeof(DEVMODEW)) for `deviceName` whose driver-private part is a Unidrv
// part of `unidrvSize` zero bytes, with its own size as the 16-bit value at offset 8, followed by
// `oemArea`. `unidrvSize` must be at least 10.
Bytes MakeDevMode(const std::wstring& deviceName, uint16_t unidrvSize, const Bytes& oemArea);

// The driver-private part of a DEVMODE as GetDevMode returns it (the bytes after dmSize).
Bytes DriverPrivatePart(const Bytes& devMode);

// The DEVMODE with the code units of dmDeviceName after its terminator set to 0. 64-bit Wine's
// PostScript driver hands out a new printer's default DEVMODE with whatever its memory held
// there, so two reads of one unchanged DEVMODE may differ in those bytes.
Bytes WithoutNamePadding(Bytes devMode);

}  // namespace korvane::wine

#endif  // KORVANE_TESTS_WINE_WINE_PRINTER_H
