/*
 * Builds the DEVMODE that a bench printer is given, and stores and reads back driver values
 * through the printer's open handle.
 */
#include "bench/bench_printer.h"

#include <algorithm>
#include <cstring>

namespace korvane::bench {

Bytes MakeDevMode(const std::u16string& deviceName) {
  DEVMODEW base{};
  constexpr size_t kNameField = sizeof(base.dmDeviceName) / sizeof(base.dmDeviceName[0]);
  // The field holds 32 units and the name is cut to 31, so the zeroed last unit stays as the
  // terminator.
  const size_t nameUnits = std::min(deviceName.size(), kNameField - 1);
  std::memcpy(base.dmDeviceName, deviceName.data(), nameUnits * sizeof(char16_t));
  base.dmSpecVersion = 0x0401;
  base.dmSize = sizeof(DEVMODEW);
  base.dmDriverExtra = static_cast<WORD>(kUnidrvPrivateSize + kOemAreaSize);
  Bytes devMode(sizeof(DEVMODEW) + kUnidrvPrivateSize + kOemAreaSize, 0);
  std::memcpy(devMode.data(), &base, sizeof(base));
  // Low byte first: 64 puts 0x40 at offset 8 and 0 at offset 9.
  devMode[sizeof(DEVMODEW) + 8] = static_cast<uint8_t>(kUnidrvPrivateSize & 0xFF);
  devMode[sizeof(DEVMODEW) + 9] = static_cast<uint8_t>(kUnidrvPrivateSize >> 8);
  const size_t oem = sizeof(DEVMODEW) + kUnidrvPrivateSize;
  for (size_t i = 0; i < kOemAreaSize; ++i) {
    // The bytes run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6.
    devMode[oem + i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  }
  return devMode;
}

bool BenchPrinter::SetDriverData(const std::u16string& valueName, DWORD type, const Bytes& data) {
  Bytes copy = data.empty() ? Bytes(1, 0) : data;  // the spooler wants a data pointer
  return SetPrinterDataExW(m_handle, AsWide(kPrinterDriverDataKey), AsWide(valueName.c_str()), type,
                           copy.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

Bytes BenchPrinter::DriverData(const std::u16string& valueName) {
  DWORD type = REG_NONE;
  DWORD needed = 0;
  // Asked for the size alone, so the result is ignored and `needed` decides. A stored value of no
  // bytes and a failed read both come back as an empty vector.
  GetPrinterDataExW(m_handle, AsWide(kPrinterDriverDataKey), AsWide(valueName.c_str()), &type,
                    nullptr, 0, &needed);
  Bytes data(needed);
  if (needed == 0 ||
      GetPrinterDataExW(m_handle, AsWide(kPrinterDriverDataKey), AsWide(valueName.c_str()), &type,
                        data.data(), needed, &needed) != ERROR_SUCCESS) {
    return {};
  }
  return data;
}

}  // namespace korvane::bench
