// Where the tool finds printers: on Windows the system's spooler; on Linux simulated printers
// kept as registry exports in a store folder, loaded into the simulated spooler.
#ifndef KORVANE_TOOLS_CLIENT_PRINTER_SOURCE_H
#define KORVANE_TOOLS_CLIENT_PRINTER_SOURCE_H

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/client/journal_file.h"

namespace korvane::tool {

// The process environment that decides where the printer store is.
struct ToolEnvironment {
  std::optional<std::string> store;        // KORVANE_STORE
  std::optional<std::string> xdgDataHome;  // XDG_DATA_HOME
  std::optional<std::string> home;         // HOME
  std::istream* input = nullptr;           // standard input; none when null
};

// An open printer handle, closed with the object.
class PrinterHandle {
 public:
  PrinterHandle() = default;
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  ~PrinterHandle();

  // OpenPrinterW with full access, or with the right to use the printer when full access is
  // refused (the library asks for full access itself when it writes). False with `error` set.
  bool Open(const std::u16string& name, std::string& error);
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};

// What a request does with a printer: read it, or change it. Reading needs no write access and
// creates nothing (on Linux: no lock file in the store), so a request that may change a printer
// reads it first and takes kChange only when there is something to write, then reads it again
// under that hold, as another request may have changed it in between.
enum class PrinterAccess { kRead, kChange };

// What a source holds for one request on one printer from its start to its end, released with
// the object (on Linux: the printer's file, locked for the access, loaded into the simulated
// spooler).
class PrinterLease {
 public:
  virtual ~PrinterLease() = default;
  // What reading the printer found that its user should hear of without stopping the request
  // (on Linux: a key or value its file gives twice), one line each.
  virtual std::vector<std::string> Notes() const { return {}; }
};

class PrinterSource {
 public:
  virtual ~PrinterSource() = default;

  // Makes `printer` ready for one request with `access`; the printer can be opened by name while
  // the lease lives, and what it holds is read afresh for each lease. Null with `error` set (a
  // line naming the printer's problem, such as that it does not exist or is busy).
  virtual std::unique_ptr<PrinterLease> Acquire(const std::u16string& printer, PrinterAccess access,
                                                std::string& error) = 0;

  // The printers that can be opened by name. False with `error` set when they cannot be listed.
  virtual bool Printers(std::vector<std::u16string>& names, std::string& error) const = 0;
  // The system's default printer, where there is one.
  virtual std::optional<std::u16string> DefaultPrinter() const = 0;
  // Makes what was written to the printer last: the simulated printer's file is saved. False
  // with `error` set; also when the printer was acquired with kRead and was changed.
  virtual bool Commit(const std::u16string& printer, std::string& error) = 0;
  // What went wrong while the source was set up without stopping it (unreadable store files),
  // one line each.
  virtual std::vector<std::string> Warnings() const = 0;
  // False with `error` set when an export written to `path` (UTF-8) would change what the source
  // reads its printers from: on Linux a file in the printer store's folder, or a printer's file
  // by another name. The system's spooler has no such file.
  virtual bool CheckExportTarget(const std::string& path, std::string& error) const {
    (void)path;
    (void)error;
    return true;
  }
  // Where the change journal of `printer` is kept: on Linux beside its file in the store, on
  // Windows under the program-data folder. False with `error` set when the printer has none.
  virtual bool JournalOf(const std::u16string& printer, JournalPlace& place,
                         std::string& error) const = 0;
  // Whether a lease for reading keeps every change to that printer out while it lives, so that a
  // change that the journal shows unfinished under it is one whose process ended.
  virtual bool ReadsExcludeChanges() const { return false; }
  // Whether what a request writes reaches the printer only at Commit (on Linux, where the file is
  // saved then), so that a request that fails can leave the printer exactly as it was by not
  // committing.
  virtual bool ChangesWaitForCommit() const { return false; }
};

// The platform's source. `store` is the --store option (Linux). Null with `error` set when the
// source cannot be set up.
std::unique_ptr<PrinterSource> MakePrinterSource(const std::optional<std::string>& store,
                                                 const ToolEnvironment& environment,
                                                 std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_PRINTER_SOURCE_H
