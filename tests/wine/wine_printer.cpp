/*
 * Adds throwaway printers to Wine's spooler, stores and reads their DEVMODEs and registry values,
 * and builds and takes apart DEVMODE byte blocks for comparison. A WinePrinter keeps just its
 * name: every operation opens the printer anew by that name through a ScopedPrinter, which closes
 * the handle on the way out. Set-up failures throw, while later calls report failure as false, an
 * empty vector or nullopt. Reads ask the spooler for the size first and fetch the data with a
 * second call.
 */
#include "tests/wine/wine_printer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tools/sample_printers/wine_driver.h"

namespace korvane::wine {
namespace {

// Reads the last error itself, so it must come straight after the failed call, before another API
// call can replace the code.
std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + " failed, error " + std::to_string(GetLastError()));
}

// Registers the driver once per prefix, under the lock that the other programs sharing the
// prefix take for their spooler set-up.
void InstallDriver() {
  const SpoolerSetupLock lock;
  if (lock.Error()) {
    throw std::runtime_error(lock.Error()->ToString());
  }
  if (const std::optional<SetupError> error = EnsureWineDriver()) {
    throw std::runtime_error(error->ToString());
  }
}

// A printer that cannot be opened for whatever reason counts as absent.
bool PrinterExists(const std::wstring& name) {
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &handle, nullptr)) {
    return false;
  }
  ClosePrinter(handle);
  return true;
}

// A printer name that no printer of the prefix has: the process id and a counter. Names stay
// shorter than a DEVMODE's dmDeviceName (32 characters).
std::wstring FreshName() {
  // Shared by all printers of the process and atomic, so two threads never draw the same number;
  // the first name ends in "-1".
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::wstring name =
        L"Korvane " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    // Wine's AddPrinterW does not refuse an existing name, so a leftover of an aborted run
    // is skipped here.
    if (!PrinterExists(name)) {
      return name;
    }
  }
}

// The DEVMODE inside a PRINTER_INFO_8 or _9 result (both hold just pDevMode), copied out.
Bytes CopyDevMode(const Bytes& info) {
  // An empty result from QueryPrinterInfo ends here too, so a failed query reads as no DEVMODE.
  if (info.size() < sizeof(PRINTER_INFO_9W)) {
    return {};
  }
  const DEVMODEW* devMode = reinterpret_cast<const PRINTER_INFO_9W*>(info.data())->pDevMode;
  if (devMode == nullptr) {
    return {};
  }
  const auto* first = reinterpret_cast<const uint8_t*>(devMode);
  const uint8_t* end = info.data() + info.size();
  // The order matters: dmSize and dmDriverExtra may be read only once the fixed header is known to
  // lie inside the buffer.
  if (first < info.data() || end - first < static_cast<std::ptrdiff_t>(sizeof(DEVMODEW)) ||
      end - first < devMode->dmSize + devMode->dmDriverExtra) {
    throw std::runtime_error("GetPrinterW returned a DEVMODE outside its buffer");
  }
  return Bytes(first, first + devMode->dmSize + devMode->dmDriverExtra);
}

}  // namespace

ScopedPrinter::~ScopedPrinter() {
  if (m_handle != nullptr) {
    ClosePrinter(m_handle);
  }
}

ScopedPrinter& ScopedPrinter::operator=(ScopedPrinter&& other) noexcept {
  // Without this check a self-move would close the handle and then keep the closed value.
  if (this != &other) {
    if (m_handle != nullptr) {
      ClosePrinter(m_handle);
    }
    m_handle = other.Release();
  }
  return *this;
}

HANDLE ScopedPrinter::Release() {
  HANDLE handle = m_handle;
  m_handle = nullptr;
  return handle;
}

WinePrinter::WinePrinter() {
  // The driver has to be registered before AddPrinterW can refer to it by name.
  InstallDriver();
  m_name = FreshName();
  PRINTER_INFO_2W info{};
  info.pPrinterName = m_name.data();
  info.pPortName = const_cast<wchar_t*>(L"FILE:");
  info.pDriverName = const_cast<wchar_t*>(kWineDriverName);
  info.pPrintProcessor = const_cast<wchar_t*>(L"winprint");
  info.pDatatype = const_cast<wchar_t*>(L"RAW");
  HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (added == nullptr) {
    throw Failure("AddPrinterW");
  }
  ClosePrinter(added);
}

WinePrinter::~WinePrinter() {
  // A failure stays silent, since a destructor must not throw; FreshName steps over a printer left
  // behind this way.
  ScopedPrinter printer = Open(PRINTER_ALL_ACCESS);
  if (printer) {
    DeletePrinter(printer.Get());
  }
}

ScopedPrinter WinePrinter::Open(ACCESS_MASK access) const {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<wchar_t*>(m_name.c_str()), &handle, &defaults)) {
    return ScopedPrinter();
  }
  return ScopedPrinter(handle);
}

bool WinePrinter::SetDevMode(const Bytes& devMode, DWORD level) const {
  if (devMode.size() < sizeof(DEVMODEW) || (level != 8 && level != 9)) {
    return false;
  }
  ScopedPrinter printer = Open(PRINTER_ALL_ACCESS);
  if (!printer) {
    return false;
  }
  Bytes copy = devMode;  // SetPrinterW takes a non-const DEVMODE
  // One structure serves both levels, because PRINTER_INFO_8 and _9 each hold just the DEVMODE
  // pointer.
  PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(copy.data())};
  return SetPrinterW(printer.Get(), level, reinterpret_cast<BYTE*>(&info), 0) != FALSE;
}

Bytes WinePrinter::GetDevMode(DWORD level) const {
  ScopedPrinter printer = Open(PRINTER_ALL_ACCESS);
  if (!printer || (level != 8 && level != 9)) {
    return {};
  }
  return CopyDevMode(QueryPrinterInfo(printer.Get(), level));
}

bool WinePrinter::SetData(const std::wstring& name, DWORD type, const Bytes& data,
                          const std::wstring& key) const {
  ScopedPrinter printer = Open(PRINTER_ALL_ACCESS);
  if (!printer) {
    return false;
  }
  Bytes copy = data;
  return SetPrinterDataExW(printer.Get(), key.c_str(), name.c_str(), type, copy.data(),
                           static_cast<DWORD>(copy.size())) == ERROR_SUCCESS;
}

bool WinePrinter::SetDword(const std::wstring& name, uint32_t value,
                           const std::wstring& key) const {
  Bytes data(sizeof(value));
  std::memcpy(data.data(), &value, sizeof(value));
  return SetData(name, REG_DWORD, data, key);
}

bool WinePrinter::SetString(const std::wstring& name, const std::wstring& text,
                            const std::wstring& key) const {
  // The extra unit is the NUL that c_str() guarantees: "receipt" is stored as 8 units, 16 bytes.
  const auto* first = reinterpret_cast<const uint8_t*>(text.c_str());
  return SetData(name, REG_SZ, Bytes(first, first + (text.size() + 1) * sizeof(wchar_t)), key);
}

std::optional<PrinterData> WinePrinter::GetData(const std::wstring& name,
                                                const std::wstring& key) const {
  ScopedPrinter printer = Open(PRINTER_ALL_ACCESS);
  if (!printer) {
    return std::nullopt;
  }
  PrinterData value;
  DWORD needed = 0;
  // With no buffer, success means an empty value and ERROR_MORE_DATA means there are bytes to
  // fetch; other codes, such as for a missing name, give nullopt.
  DWORD result =
      GetPrinterDataExW(printer.Get(), key.c_str(), name.c_str(), &value.type, nullptr, 0, &needed);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
    return std::nullopt;
  }
  value.data.resize(needed);
  // An empty value skips the second read and is returned with no bytes. If the value grows between
  // the two calls, this read fails and the result is nullopt.
  if (needed != 0 && GetPrinterDataExW(printer.Get(), key.c_str(), name.c_str(), &value.type,
                                       value.data.data(), needed, &needed) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Drops the tail if the value shrank between the two calls.
  value.data.resize(needed);
  return value;
}

Bytes QueryPrinterInfo(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  if (GetPrinterW(printer, level, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return {};
  }
  // The structure's pointers lead into this buffer. Moving the vector keeps them valid, but in a
  // copy they would still point into the original.
  Bytes info(needed);
  if (!GetPrinterW(printer, level, info.data(), needed, &needed)) {
    return {};
  }
  return info;
}

Bytes MakeDevMode(const std::wstring& deviceName, uint16_t unidrvSize, const Bytes& oemArea) {
  // The size field takes bytes 8 and 9, so a smaller part could not hold it.
  if (unidrvSize < 10) {
    throw std::invalid_argument("a Unidrv private part holds at least 10 bytes");
  }
  const size_t extra = unidrvSize + oemArea.size();
  // The vector starts zeroed, which supplies the name's terminator, as copy() below writes none
  // and stops at 31 characters.
  Bytes bytes(sizeof(DEVMODEW) + extra);
  auto* devMode = reinterpret_cast<DEVMODEW*>(bytes.data());
  deviceName.copy(devMode->dmDeviceName, CCHDEVICENAME - 1);
  devMode->dmSpecVersion = DM_SPECVERSION;
  devMode->dmSize = sizeof(DEVMODEW);
  // The field has 16 bits, so both parts together must stay within 65535 bytes; 64 + 364 gives
  // 428.
  devMode->dmDriverExtra = static_cast<WORD>(extra);
  uint8_t* privatePart = bytes.data() + sizeof(DEVMODEW);
  // Low byte first: a size of 64 is written as 0x40, 0x00.
  privatePart[8] = static_cast<uint8_t>(unidrvSize & 0xFF);
  privatePart[9] = static_cast<uint8_t>(unidrvSize >> 8);
  if (!oemArea.empty()) {
    std::memcpy(privatePart + unidrvSize, oemArea.data(), oemArea.size());
  }
  return bytes;
}

Bytes DriverPrivatePart(const Bytes& devMode) {
  if (devMode.size() < sizeof(DEVMODEW)) {
    return {};
  }
  const auto* header = reinterpret_cast<const DEVMODEW*>(devMode.data());
  if (header->dmSize > devMode.size()) {
    return {};
  }
  // Takes everything up to the end of the vector, so the input must carry no bytes beyond
  // dmDriverExtra.
  return Bytes(devMode.begin() + header->dmSize, devMode.end());
}

Bytes WithoutNamePadding(Bytes devMode) {
  constexpr size_t kNameBytes = sizeof(DEVMODEW::dmDeviceName);
  size_t at = 0;
  // dmDeviceName is the first member, so offsets into the vector are offsets into the name. The
  // scan goes by whole 16-bit units: for "AB" it stops at 4 and bytes 4 to 63 are cleared. A name
  // without a terminator runs to 64 and nothing changes.
  while (at + 1 < std::min(kNameBytes, devMode.size()) &&
         (devMode[at] != 0 || devMode[at + 1] != 0)) {
    at += 2;
  }
  for (; at < std::min(kNameBytes, devMode.size()); ++at) {
    devMode[at] = 0;
  }
  return devMode;
}

}  // namespace korvane::wine
