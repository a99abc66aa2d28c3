// Wine's PostScript driver as the driver of the printers we add to a Wine prefix's spooler, and
// the lock under which the programs that share one prefix set its spooler up.
#ifndef KORVANE_TOOLS_SAMPLE_PRINTERS_WINE_DRIVER_H
#define KORVANE_TOOLS_SAMPLE_PRINTERS_WINE_DRIVER_H

#include <windows.h>

#include <optional>
#include <string>

namespace korvane::wine {

inline constexpr wchar_t kWineDriverName[] = L"Wine PostScript Driver";

// A spooler or system call that failed: what was called, and the error it gave.
struct SetupError {
  std::string step;
  DWORD code = 0;

  // "STEP: error CODE (the system's text for it)".
  std::string ToString() const;
};

// Holds a mutex named for the whole prefix from construction to destruction. Wine's AddPrinterW
// does not refuse a name that exists, so "is it there? then add it" must not interleave between
// programs. A holder that dies releases it (the next owner sees it abandoned, and still owns it).
class SpoolerSetupLock {
 public:
  SpoolerSetupLock();
  ~SpoolerSetupLock();
  SpoolerSetupLock(const SpoolerSetupLock&) = delete;
  SpoolerSetupLock& operator=(const SpoolerSetupLock&) = delete;

  // The error when the mutex could not be made or taken; empty when it is held.
  const std::optional<SetupError>& Error() const { return m_error; }

 private:
  HANDLE m_mutex = nullptr;
  bool m_held = false;
  std::optional<SetupError> m_error;
};

// Registers Wine's PostScript driver, with Wine's generic PPD as its data file, unless the spooler
// has it already. Call it under a SpoolerSetupLock. Empty on success.
std::optional<SetupError> EnsureWineDriver();

}  // namespace korvane::wine

#endif  // KORVANE_TOOLS_SAMPLE_PRINTERS_WINE_DRIVER_H
