// The printer that the benchmarks work on, in the platform's spooler (the simulated one on Linux,
// Wine's on Windows), and what the bench may ask of that spooler beyond the platform functions.
#ifndef KORVANE_BENCH_BENCH_PRINTER_H
#define KORVANE_BENCH_BENCH_PRINTER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvane::bench {

using Bytes = std::vector<uint8_t>;

// The OEM plug-in's area at the end of the DEVMODE's private part.
inline constexpr size_t kOemAreaSize = 364;
inline constexpr size_t kUnidrvPrivateSize = 64;

// A DEVMODEW whose private part is Unidrv's data (its size at offset 8) followed by an OEM area
// holding a byte pattern.
Bytes MakeDevMode(const std::u16string& deviceName);

// Installs a printer with a per-user DEVMODE from MakeDevMode and opens it with full access, so
// no write is ever denied and nothing reopens. The printer goes when this goes. The simulated
// spooler names it `name`; Wine's gets a name of its own that no other printer of the prefix
// has (Name() tells).
class BenchPrinter {
 public:
  explicit BenchPrinter(const std::u16string& name);
  ~BenchPrinter();
  BenchPrinter(const BenchPrinter&) = delete;
  BenchPrinter& operator=(const BenchPrinter&) = delete;

  HANDLE Handle() const { return m_handle; }
  const std::u16string& Name() const { return m_name; }

  // Stores a value under "PrinterDriverData"; false when the spooler refuses it.
  bool SetDriverData(const std::u16string& valueName, DWORD type, const Bytes& data);
  // The value stored under "PrinterDriverData", empty when there is none.
  Bytes DriverData(const std::u16string& valueName);

 private:
  struct Installation;  // what the platform keeps of the printer it installed
  std::unique_ptr<Installation> m_installation;
  std::u16string m_name;
  HANDLE m_handle = nullptr;
};

// The spooler's call log. The simulated spooler logs every call. Wine's logs nothing, so on
// Windows the bench logs the calls itself while a SpoolerLogging lives: the spooler functions
// that the routes call (GetPrinterW, SetPrinterW, GetPrinterDataExW, SetPrinterDataExW,
// OpenPrinterW, ClosePrinter), made by korvane.dll or by the bench's own baselines; the timed
// requests run without it.
class SpoolerLogging {
 public:
  SpoolerLogging();
  ~SpoolerLogging();
  SpoolerLogging(const SpoolerLogging&) = delete;
  SpoolerLogging& operator=(const SpoolerLogging&) = delete;

 private:
  struct Hooks;
  std::unique_ptr<Hooks> m_hooks;
};
bool SpoolerKeepsLog();
void ClearSpoolerLog();
// One line per call since the last clear: function, handle, level or value name, size, result.
std::vector<std::string> SpoolerLog();

// What the machine is, for the report: processor model and count of logical processors.
std::string MachineDescription();

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_BENCH_PRINTER_H
