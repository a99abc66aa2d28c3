// Windows: the printers installed in the system's spooler.
#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/client/printer_source.h"
#include "tools/client/windows/journal_location.h"
#include "tools/client/windows/printer_mutex_name.h"

namespace korvane::tool {
namespace {

constexpr DWORD kRetryPauseMs = 100;
// Wine's spooler cannot list the printers while another process adds or deletes one; a busy
// machine adding many (a test run) keeps it so for a second or more.
constexpr int kListAttempts = 30;
// How long a request waits for another that holds the printer.
constexpr DWORD kHoldWaitMs = 10000;

// A request's hold on a printer: the printer's named mutex, owned from the request's start to
// its end, so that another process's change (its writes, and the put-back after a failed one)
// does not interleave with this one's, and a read (get, list, export, diff, the page's) sees no
// change half-made: the spooler keeps each value whole, but a change of many values is many
// writes. Reads take it too, and so take turns with each other; each is short.
class PrinterMutex : public PrinterLease {
 public:
  PrinterMutex(const PrinterMutex&) = delete;
  PrinterMutex& operator=(const PrinterMutex&) = delete;
  ~PrinterMutex() override {
    ::ReleaseMutex(m_mutex);
    ::CloseHandle(m_mutex);
  }

  // Waits up to kHoldWaitMs for the mutex; one whose holder ended without releasing it
  // (WAIT_ABANDONED) is taken as well. The mutex is in the global namespace, which every login
  // session shares, and whoever makes it lets every signed-in account and service wait for it and
  // release it, so that changes by other users' processes take turns with this one too. Null
  // with `error` set.
  static std::unique_ptr<PrinterLease> Take(const std::u16string& printer, std::string& error) {
    const std::wstring name = PrinterMutexName(printer);
    HANDLE mutex = Make(name);
    if (mutex == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
      // Made by a process whose rights to it were narrower: waiting and releasing suffice.
      mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    }
    if (mutex == nullptr) {
      error = "cannot make the printer's lock (error " + std::to_string(::GetLastError()) + ")";
      return nullptr;
    }
    const DWORD waited = ::WaitForSingleObject(mutex, kHoldWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      return std::unique_ptr<PrinterLease>(new PrinterMutex(mutex));
    }
    error = waited == WAIT_TIMEOUT
                ? "the printer is busy: another command is using it (gave up after 10 s)"
                : "cannot take the printer's lock (error " + std::to_string(::GetLastError()) + ")";
    ::CloseHandle(mutex);
    return nullptr;
  }

 private:
  explicit PrinterMutex(HANDLE mutex) : m_mutex(mutex) {}

  // The mutex of `name`, made if there is none with waiting and releasing granted to
  // authenticated users (full access to the system and administrators).
  static HANDLE Make(const std::wstring& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;;0x00100001;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &descriptor,
            nullptr)) {
      return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE mutex = ::CreateMutexW(&attributes, FALSE, name.c_str());
    const DWORD code = ::GetLastError();
    ::LocalFree(descriptor);
    ::SetLastError(code);
    return mutex;
  }

  HANDLE m_mutex;  // owned by the thread that took it, which ends the lease
};

class SpoolerSource : public PrinterSource {
 public:
  bool Printers(std::vector<std::u16string>& names, std::string& error) const override {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
      DWORD needed = 0;
      DWORD count = 0;
      if (::EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count)) {
        names.clear();  // no printer at all
        return true;
      }
      const DWORD code = ::GetLastError();
      if (code == ERROR_SUCCESS || (code == ERROR_INSUFFICIENT_BUFFER && needed == 0)) {
        // A failure without a reason, or a short buffer without a size: Wine's spooler answers
        // so while another process is still adding or deleting a printer. Ask again a moment
        // later.
        ::Sleep(kRetryPauseMs);
        continue;
      }
      if (code != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
        error = "cannot list the printers (error " + std::to_string(code) + ")";
        return false;
      }
      // Aligned for the structures the spooler lays at the buffer's start.
      std::vector<PRINTER_INFO_4W> buffer(needed / sizeof(PRINTER_INFO_4W) + 1);
      const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(PRINTER_INFO_4W));
      if (::EnumPrintersW(flags, nullptr, 4, reinterpret_cast<LPBYTE>(buffer.data()), size, &needed,
                          &count)) {
        names.clear();
        for (DWORD i = 0; i < count && i < buffer.size(); ++i) {
          if (buffer[i].pPrinterName != nullptr) {
            names.emplace_back(FromWide(buffer[i].pPrinterName));
          }
        }
        return true;
      }
      // The list grew between the two calls: ask again.
    }
    error = "cannot list the printers: the list kept changing";
    return false;
  }

  std::unique_ptr<PrinterLease> Acquire(const std::u16string& printer, PrinterAccess /*access*/,
                                        std::string& error) override {
    return PrinterMutex::Take(printer, error);
  }

  std::optional<std::u16string> DefaultPrinter() const override {
    DWORD size = 0;
    ::GetDefaultPrinterW(nullptr, &size);
    if (size == 0) {
      return std::nullopt;
    }
    std::vector<WCHAR> name(size);
    if (!::GetDefaultPrinterW(name.data(), &size)) {
      return std::nullopt;
    }
    return std::u16string(FromWide(name.data()));
  }

  bool Commit(const std::u16string& /*printer*/, std::string& /*error*/) override {
    return true;  // the spooler keeps every change as it is written
  }

  std::vector<std::string> Warnings() const override { return {}; }

  bool JournalOf(const std::u16string& printer, JournalPlace& place,
                 std::string& error) const override {
    return WindowsJournalPlace(printer, place, error);
  }

  // A read holds the printer's mutex as a change does.
  bool ReadsExcludeChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<PrinterSource> MakePrinterSource(const std::optional<std::string>& /*store*/,
                                                 const ToolEnvironment& /*environment*/,
                                                 std::string& /*error*/) {
  return std::make_unique<SpoolerSource>();
}

}  // namespace korvane::tool
