// One printer opened for one request: the source's lease on it, an open handle and the library's
// engine over that handle.
#ifndef KORVANE_TOOLS_CLIENT_OPENED_PRINTER_H
#define KORVANE_TOOLS_CLIENT_OPENED_PRINTER_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/client/apply.h"
#include "tools/client/printer_source.h"
#include "tools/client/settings_client.h"

namespace korvane::tool {

class OpenedPrinter {
 public:
  explicit OpenedPrinter(const LibraryExports& exports) : m_exports(exports) {}
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;
  ~OpenedPrinter() = default;

  // Acquires the printer from `source`, opens it and attaches an engine. False with `error` set
  // (without the printer's name, which the caller reports). `complete` tells whether the library
  // found a usable DEVMODE with its OEM area.
  bool Open(PrinterSource& source, const std::u16string& printer, PrinterAccess access,
            bool& complete, std::string& error);

  // What the source found worth a warning in the printer it holds (PrinterLease::Notes).
  std::vector<std::string> Notes() const {
    return m_lease ? m_lease->Notes() : std::vector<std::string>{};
  }
  // Valid from a successful Open until Commit.
  Session& GetSession() { return *m_session; }

  // Ends the engine and closes the handle (the library may write the printer on the way), then
  // makes what was written last: on Linux the printer's file is saved. Nothing written may be
  // reported as done before this returned true. The lease is kept until the object ends.
  bool Commit(std::string& error);

 private:
  void Close();

  const LibraryExports& m_exports;
  PrinterSource* m_source = nullptr;
  std::u16string m_printer;
  // Released in the reverse order: the engine, the handle, then the lease.
  std::unique_ptr<PrinterLease> m_lease;
  std::optional<PrinterHandle> m_handle;
  std::optional<SettingsClient> m_client;
  std::optional<Session> m_session;
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_OPENED_PRINTER_H
