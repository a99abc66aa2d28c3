// The bench printer in Wine's spooler: added with Wine's PostScript driver by the Wine test
// harness, then given the bench DEVMODE.
#include <stdexcept>
#include <string>

#include "bench/bench_printer.h"
#include "tests/wine/wine_printer.h"

namespace korvane::bench {

struct BenchPrinter::Installation {
  wine::WinePrinter printer;
};

BenchPrinter::BenchPrinter(const std::u16string&)
    : m_installation(std::make_unique<Installation>()) {
  const std::wstring& name = m_installation->printer.Name();
  m_name.assign(name.begin(), name.end());
  if (!m_installation->printer.SetDevMode(MakeDevMode(m_name), 9)) {
    throw std::runtime_error("Wine's spooler refused the bench DEVMODE");
  }
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &m_handle, &defaults)) {
    throw std::runtime_error("OpenPrinterW failed on the bench printer");
  }
}

BenchPrinter::~BenchPrinter() {
  ClosePrinter(m_handle);
}

bool SpoolerKeepsLog() {
  return false;
}

void ClearSpoolerLog() {}

std::vector<std::string> SpoolerLog() {
  return {};
}

std::string MachineDescription() {
  char model[256] = "unknown processor";
  DWORD size = sizeof(model);
  RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
               "ProcessorNameString", RRF_RT_REG_SZ, nullptr, model, &size);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::string(model) + ", " + std::to_string(info.dwNumberOfProcessors) +
         " logical processors (as Wine reports them)";
}

}  // namespace korvane::bench
