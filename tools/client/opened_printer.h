// One printer opened for one request: the source's lease on it, an open handle and the library's
// engine over that handle, and the printer's change journal: a change it finds unfinished is put
// back before the request reads or writes, and the request's own change is recorded.
#ifndef KORVANE_TOOLS_CLIENT_OPENED_PRINTER_H
#define KORVANE_TOOLS_CLIENT_OPENED_PRINTER_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/client/apply.h"
#include "tools/client/change_recorder.h"
#include "tools/client/printer_source.h"
#include "tools/client/settings_client.h"

namespace korvane::tool {

class OpenedPrinter {
 public:
  explicit OpenedPrinter(const LibraryExports& exports) : m_exports(exports) {}
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;
  ~OpenedPrinter() = default;

  // How the request's change is recorded (before Open); by default as "korvane".
  void SetJournal(JournalOptions options) { m_options = std::move(options); }

  // Acquires the printer from `source`, opens it and attaches an engine. False with `error` set
  // (without the printer's name, which the caller reports). `complete` tells whether the library
  // found a usable DEVMODE with its OEM area. A change that the printer's journal shows begun and
  // never ended is put back first (with kChange, or with kRead where a reader's lease keeps
  // changes out; the printer is then held for a change meanwhile); Recoveries() says so.
  bool Open(PrinterSource& source, const std::u16string& printer, PrinterAccess access,
            bool& complete, std::string& error);

  // What the source found worth a warning in the printer it holds (PrinterLease::Notes), and
  // what the journal could not do without stopping the request.
  std::vector<std::string> Notes() const;
  // One line for each unfinished change that Open put back.
  const std::vector<std::string>& Recoveries() const { return m_recoveries; }
  // The id of the change this request recorded, once it began.
  std::optional<std::string> ChangeId() const;
  // The journal's recorder of the request's change; null unless held for a change with a journal.
  ChangeRecorder* Recorder() { return m_recorder ? &*m_recorder : nullptr; }
  // The settings the change found changed outside the journal (recorded before it).
  std::vector<JournalSetting> ChangedOutside() const;

  // Valid from a successful Open until Commit.
  Session& GetSession() { return *m_session; }

  // Ends the engine and closes the handle (the library may write the printer on the way), then
  // makes what was written last: on Linux the printer's file is saved; then the journal's record
  // ends the change. Nothing written may be reported as done before this returned true. The
  // lease is kept until the object ends.
  bool Commit(std::string& error);
  // Ends the engine and closes the handle without making what was written (a failed change whose
  // writes wait for the commit, dropped so that the printer stays exactly as it was), and ends
  // the journal's record of the change as not saved.
  void Drop();

 private:
  void Close();
  bool Attach(const std::u16string& printer, bool& complete, std::string& error);
  // Puts back `unfinished` under a hold for a change, then holds the printer for `access` again.
  bool Recover(PrinterSource& source, const std::u16string& printer, PrinterAccess access,
               Journal& journal, std::string& error);

  const LibraryExports& m_exports;
  JournalOptions m_options;
  PrinterSource* m_source = nullptr;
  std::u16string m_printer;
  std::vector<std::string> m_recoveries;
  std::vector<std::string> m_journalNotes;
  // Released in the reverse order: the engine, the handle, then the lease.
  std::unique_ptr<PrinterLease> m_lease;
  std::optional<ChangeRecorder> m_recorder;
  std::optional<PrinterHandle> m_handle;
  std::optional<SettingsClient> m_client;
  std::optional<Session> m_session;
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_OPENED_PRINTER_H
