// The bench printer in Wine's spooler: added with Wine's PostScript driver by the Wine test
// harness, then given the bench DEVMODE.
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/bench_printer.h"
#include "tests/wine/import_hook.h"
#include "tests/wine/wine_printer.h"

namespace korvane::bench {

// Owned through m_installation, which is destroyed after the body of ~BenchPrinter has run, so the
// handle is closed before the WinePrinter goes. If the constructor throws, the destructor body
// does not run but this member is still destroyed.
struct BenchPrinter::Installation {
  wine::WinePrinter printer;
};

BenchPrinter::BenchPrinter(const std::u16string&)
    : m_installation(std::make_unique<Installation>()) {
  // The name asked for is ignored: the WinePrinter has already chosen its own. wchar_t is 16 bits
  // wide on Windows, so the units are copied one for one.
  const std::wstring& name = m_installation->printer.Name();
  m_name.assign(name.begin(), name.end());
  // Level 9 is the per-user DEVMODE, the same level that ReadLevel9 and WriteDevMode use.
  if (!m_installation->printer.SetDevMode(MakeDevMode(m_name), 9)) {
    throw std::runtime_error("Wine's spooler refused the bench DEVMODE");
  }
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  // OpenPrinterW is declared with a modifiable name, hence the cast.
  if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &m_handle, &defaults)) {
    throw std::runtime_error("OpenPrinterW failed on the bench printer");
  }
}

BenchPrinter::~BenchPrinter() {
  ClosePrinter(m_handle);
}

namespace {

// The calls logged while a SpoolerLogging lives, one line each as the simulated spooler's log
// has them.
std::vector<std::string> g_log;

// The spooler's own functions, which the logging stand-ins call on.
struct Spooler {
  decltype(&::GetPrinterW) getPrinter;
  decltype(&::SetPrinterW) setPrinter;
  decltype(&::GetPrinterDataExW) getData;
  decltype(&::SetPrinterDataExW) setData;
  decltype(&::OpenPrinterW) openPrinter;
  decltype(&::ClosePrinter) closePrinter;
};
Spooler g_spooler{};

template <typename Function>
void Find(HMODULE winspool, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(winspool, name)));
  if (function == nullptr) {
    throw std::runtime_error(std::string("winspool.drv has no ") + name);
  }
}

// A null text gives an empty string, since the name arguments come straight from the caller. Units
// from 0x80 up become '?'.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) {
    narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  }
  return narrow;
}

// `what` is the level or the quoted name, and is empty for ClosePrinter. `result` takes both the
// BOOL of some functions and the error code of others, so success reads as nonzero for the first
// kind and as 0 for the second.
void Log(const char* function, HANDLE handle, const std::string& what, DWORD size, long result) {
  std::ostringstream line;
  line << function << " handle " << handle << " " << what << " size " << size << " result "
       << result;
  g_log.push_back(line.str());
}

BOOL WINAPI LoggedGetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed) {
  const BOOL result = g_spooler.getPrinter(printer, level, buffer, size, needed);
  Log("GetPrinterW", printer, "level " + std::to_string(level), size, result);
  return result;
}

BOOL WINAPI LoggedSetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD command) {
  const BOOL result = g_spooler.setPrinter(printer, level, buffer, command);
  // SetPrinterW has no size argument, so the line says 0; the command is not logged.
  Log("SetPrinterW", printer, "level " + std::to_string(level), 0, result);
  return result;
}

DWORD WINAPI LoggedGetPrinterDataExW(HANDLE printer, LPCWSTR key, LPCWSTR name, LPDWORD type,
                                     LPBYTE data, DWORD size, LPDWORD needed) {
  const DWORD result = g_spooler.getData(printer, key, name, type, data, size, needed);
  // The size logged is the buffer size the caller passed, not the size needed. Reading a 100-byte
  // value with a query and a fill thus leaves two lines: size 0 with result 234 (ERROR_MORE_DATA),
  // then size 100 with result 0.
  Log("GetPrinterDataExW", printer, "name \"" + Narrow(name) + "\"", size, result);
  return result;
}

DWORD WINAPI LoggedSetPrinterDataExW(HANDLE printer, LPCWSTR key, LPCWSTR name, DWORD type,
                                     LPBYTE data, DWORD size) {
  const DWORD result = g_spooler.setData(printer, key, name, type, data, size);
  Log("SetPrinterDataExW", printer, "name \"" + Narrow(name) + "\"", size, result);
  return result;
}

BOOL WINAPI LoggedOpenPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  const BOOL result = g_spooler.openPrinter(name, printer, defaults);
  // The handle is an output here, so the line carries a null handle and the printer's name
  // instead.
  Log("OpenPrinterW", nullptr, "name \"" + Narrow(name) + "\"", 0, result);
  return result;
}

BOOL WINAPI LoggedClosePrinter(HANDLE printer) {
  const BOOL result = g_spooler.closePrinter(printer);
  // The handle is closed by now and is only printed as a number, which lets the line be matched
  // with the earlier calls on it.
  Log("ClosePrinter", printer, "", 0, result);
  return result;
}

}  // namespace

// Each stand-in in the import tables of korvane.dll and of this program.
struct SpoolerLogging::Hooks {
  std::vector<std::unique_ptr<wine::ImportHook>> hooks;
};

SpoolerLogging::SpoolerLogging() : m_hooks(std::make_unique<Hooks>()) {
  if (g_spooler.getPrinter == nullptr) {
    const HMODULE winspool = GetModuleHandleW(L"winspool.drv");
    if (winspool == nullptr) {
      throw std::runtime_error("winspool.drv is not loaded");
    }
    Find(winspool, "GetPrinterW", g_spooler.getPrinter);
    Find(winspool, "SetPrinterW", g_spooler.setPrinter);
    Find(winspool, "GetPrinterDataExW", g_spooler.getData);
    Find(winspool, "SetPrinterDataExW", g_spooler.setData);
    Find(winspool, "OpenPrinterW", g_spooler.openPrinter);
    Find(winspool, "ClosePrinter", g_spooler.closePrinter);
  }
  const std::pair<const char*, void*> standIns[] = {
      {"GetPrinterW", reinterpret_cast<void*>(&LoggedGetPrinterW)},
      {"SetPrinterW", reinterpret_cast<void*>(&LoggedSetPrinterW)},
      {"GetPrinterDataExW", reinterpret_cast<void*>(&LoggedGetPrinterDataExW)},
      {"SetPrinterDataExW", reinterpret_cast<void*>(&LoggedSetPrinterDataExW)},
      {"OpenPrinterW", reinterpret_cast<void*>(&LoggedOpenPrinterW)},
      {"ClosePrinter", reinterpret_cast<void*>(&LoggedClosePrinter)}};
  // GetModuleHandleW finds a module without loading it, so korvane.dll must be in the process
  // before a SpoolerLogging is made.
  const HMODULE library = GetModuleHandleW(L"korvane.dll");
  if (library == nullptr) {
    throw std::runtime_error("korvane.dll is not loaded");
  }
  // GetModuleHandleW(nullptr) is the running program itself. Six functions in two modules make
  // twelve hooks, and if one of them throws, those already placed are destroyed with m_hooks.
  for (const HMODULE module : {library, GetModuleHandleW(nullptr)}) {
    for (const auto& [function, standIn] : standIns) {
      m_hooks->hooks.push_back(
          std::make_unique<wine::ImportHook>(module, "WINSPOOL.DRV", function, standIn));
    }
  }
}

SpoolerLogging::~SpoolerLogging() {
  m_hooks.reset();
  g_log.clear();
}

bool SpoolerKeepsLog() {
  return true;
}

void ClearSpoolerLog() {
  g_log.clear();
}

std::vector<std::string> SpoolerLog() {
  // Returned as a copy, so calls made afterwards do not change what the caller holds.
  return g_log;
}

std::string MachineDescription() {
  char model[256] = "unknown processor";
  DWORD size = sizeof(model);
  // When the value is missing, `model` keeps its default text. RRF_RT_REG_SZ accepts only a
  // string, and RegGetValueA makes sure that it ends in a null.
  RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
               "ProcessorNameString", RRF_RT_REG_SZ, nullptr, model, &size);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::string(model) + ", " + std::to_string(info.dwNumberOfProcessors) +
         " logical processors (as Wine reports them)";
}

}  // namespace korvane::bench
