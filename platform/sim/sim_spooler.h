// The simulated spooler: an in-memory stand-in for the print spooler, and a test instrument.
// Library code reaches it only through the platform functions of win_api.h; tests and tools set it
// up, inject faults and inspect it through this class.
#ifndef KORVANE_PLATFORM_SIM_SIM_SPOOLER_H
#define KORVANE_PLATFORM_SIM_SIM_SPOOLER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_limits.h"
#include "platform/sim/win_api.h"

namespace korvane::sim {

using Bytes = std::vector<uint8_t>;

struct RegistryValue {
  DWORD type = REG_NONE;
  Bytes data;
  bool operator==(const RegistryValue& other) const = default;
};

// Values under one registry key, by value name. Names compare without regard to case as the
// registry's do (platform/registry_case.h); the stored name keeps the case it was first written
// with.
struct NameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};
using ValueMap = std::map<std::u16string, RegistryValue, NameLess>;

// A RAW job as the printer received it.
struct Job {
  std::u16string documentName;
  std::u16string datatype;
  Bytes data;
  int pagesStarted = 0;
  int pagesEnded = 0;
  bool ended = false;
};

// One logged platform call.
struct Call {
  std::string function;  // "GetPrinterW", "SetPrinterDataExW", ...
  HANDLE handle = nullptr;
  DWORD level = 0;      // GetPrinterW, SetPrinterW, StartDocPrinterW; else 0
  std::u16string name;  // value name of printer-data calls; printer name of OpenPrinterW
  DWORD size = 0;       // buffer size passed (cbBuf, nSize, cbData)
  DWORD result = 0;     // the returned BOOL or DWORD
  DWORD error = 0;      // for BOOL calls that failed: the last error set; else 0
};

// A fault: the `nth` matching call from now on fails with `error`, doing nothing else (output
// arguments untouched). A BOOL call returns FALSE and sets the last error; a DWORD call returns
// the error. With `sticky`, every matching call from the nth on fails.
struct Fault {
  std::string function;
  DWORD error = ERROR_ACCESS_DENIED;
  int nth = 1;
  std::optional<DWORD> level;          // match only this level
  std::optional<std::u16string> name;  // match only this value name (or printer name)
  bool sticky = false;
};

class Spooler {
 public:
  // The process's simulated spooler, which the platform functions serve.
  static Spooler& Get();

  // Forgets every printer, handle, fault, job and logged call.
  void Reset();

  // Printers.
  void AddPrinter(const std::u16string& name);
  void RemovePrinter(const std::u16string& name);
  bool HasPrinter(const std::u16string& name) const;
  std::vector<std::u16string> PrinterNames() const;

  // DEVMODE bytes (the DEVMODEW with its driver-private part). Level 8 serves the global one and
  // level 9 the per-user one; without one the level's structure holds a null pDevMode.
  void SetGlobalDevMode(const std::u16string& printer, const Bytes& devMode);
  void SetUserDevMode(const std::u16string& printer, const Bytes& devMode);
  void ClearUserDevMode(const std::u16string& printer);
  std::optional<Bytes> GlobalDevMode(const std::u16string& printer) const;
  std::optional<Bytes> UserDevMode(const std::u16string& printer) const;

  // Makes GetPrinterW at `level` answer with exactly these bytes (pointers not relocated), for
  // feeding hostile results to the library. An empty optional restores the normal answer.
  void SetRawPrinterInfo(const std::u16string& printer, DWORD level, std::optional<Bytes> bytes);

  void SetStatus(const std::u16string& printer, DWORD status);

  // Registry values under a key of the printer (normally "PrinterDriverData").
  void SetValue(const std::u16string& printer, const std::u16string& key,
                const std::u16string& valueName, const RegistryValue& value);
  void RemoveValue(const std::u16string& printer, const std::u16string& key,
                   const std::u16string& valueName);
  std::optional<RegistryValue> Value(const std::u16string& printer, const std::u16string& key,
                                     const std::u16string& valueName) const;
  ValueMap Values(const std::u16string& printer, const std::u16string& key) const;
  std::vector<std::u16string> Keys(const std::u16string& printer) const;

  std::vector<Job> Jobs(const std::u16string& printer) const;

  // Handles. Open() is OpenPrinterW without logging; handle values are never reused.
  HANDLE Open(const std::u16string& printer, ACCESS_MASK access = PRINTER_ALL_ACCESS);
  bool IsOpen(HANDLE handle) const;
  size_t OpenHandleCount() const;
  std::vector<HANDLE> OpenHandles() const;
  ACCESS_MASK Access(HANDLE handle) const;
  // Every write through this handle is refused with ERROR_ACCESS_DENIED, whatever its access.
  void DenyWrites(HANDLE handle);

  // Faults.
  void Inject(const Fault& fault);
  void FailNext(const std::string& function, DWORD error, int nth = 1);
  // After the next size query of this value, `extra` bytes are appended to it, so the read that
  // follows finds a bigger value than the size it was given.
  void GrowValueAfterSizeQuery(const std::u16string& printer, const std::u16string& valueName,
                               size_t extra);
  // After the next size query of this value, its last `fewer` bytes are taken off, so the read
  // that follows finds a smaller value than the size it was given.
  void ShrinkValueAfterSizeQuery(const std::u16string& printer, const std::u16string& valueName,
                                 size_t fewer);
  void ClearFaults();

  // Whether this thread is inside a call to the spooler (a platform function or a method of
  // this class), for tests that must tell the spooler's own work from the library's.
  static bool IsServingCall();

  // The call log.
  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& function) const;
  size_t CountCalls(const std::string& function) const;
  void ClearCalls();

  // Serve the platform functions of win_api.h.
  BOOL OpenPrinter(LPWSTR name, HANDLE* handle, PRINTER_DEFAULTSW* defaults);
  BOOL ClosePrinter(HANDLE handle);
  BOOL GetPrinter(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
  BOOL SetPrinter(HANDLE handle, DWORD level, LPBYTE info, DWORD command);
  DWORD GetPrinterDataEx(HANDLE handle, LPCWSTR key, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                         DWORD size, LPDWORD needed);
  DWORD EnumPrinterDataEx(HANDLE handle, LPCWSTR key, LPBYTE buffer, DWORD size, LPDWORD needed,
                          LPDWORD count);
  DWORD SetPrinterDataEx(HANDLE handle, LPCWSTR key, LPCWSTR valueName, DWORD type, LPBYTE data,
                         DWORD size);
  DWORD StartDocPrinter(HANDLE handle, DWORD level, LPBYTE docInfo);
  BOOL StartPagePrinter(HANDLE handle);
  BOOL EndPagePrinter(HANDLE handle);
  BOOL EndDocPrinter(HANDLE handle);
  BOOL WritePrinter(HANDLE handle, LPVOID data, DWORD size, LPDWORD written);

 private:
  struct State;
  Spooler();
  ~Spooler();
  std::unique_ptr<State> m_state;
  mutable std::recursive_mutex m_mutex;
};

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_SIM_SPOOLER_H
