// The journal's part in one change: before its first write, the settings found changed outside
// the journal and the change's begin record, flushed to disk; after the printer is saved, the
// record that ends it (done, or what was put back). ApplyChanges calls it through the session,
// OpenedPrinter::Commit ends it, so that every front end records its changes through this one
// path.
#ifndef KORVANE_TOOLS_CLIENT_CHANGE_RECORDER_H
#define KORVANE_TOOLS_CLIENT_CHANGE_RECORDER_H

#include <optional>
#include <string>
#include <vector>

#include "tools/client/journal.h"
#include "tools/client/stop_request.h"

namespace korvane::tool {

struct PlannedChange;
struct ApplyResult;

// How a request records its changes.
struct JournalOptions {
  bool enabled = true;  // false: no journal at all (measurements of its cost)
  bool recover = true;  // false: an unfinished change is left for a later request (check mode)
  uint64_t limit = kDefaultJournalLimit;
  ChangeOrigin origin;  // who makes the changes; CurrentOrigin fills in account and host
  std::string undoOf;   // the change that the request's change undoes, if any
};

class ChangeRecorder {
 public:
  ChangeRecorder(Journal journal, JournalOptions options);

  // Before the first write of `changes`: an outside entry for each setting whose value on the
  // printer (the change's before-value) is not the journal's last recorded one, then the begin
  // record. False with `error` set: nothing may be written then.
  bool Begin(const std::vector<PlannedChange>& changes, std::string& error);
  // What ApplyChanges did (kept for End).
  void Applied(const ApplyResult& result);
  // After the printer was saved (`saved`) or not: the done record, or one that names what was
  // put back. False with `error` set when it could not be written: the change then stays
  // unfinished in the journal and the next request on the printer puts it back.
  bool End(bool saved, const std::string& saveError, std::string& error);

  // An outside entry for `settings` (from the journal's value to the printer's), on its own.
  bool RecordOutside(const std::vector<JournalSetting>& settings, std::string& error);

  bool Begun() const { return !m_change.empty(); }
  bool Ended() const { return m_ended; }
  const std::string& ChangeId() const { return m_change; }
  // The settings found changed outside the journal by Begin.
  const std::vector<JournalSetting>& Outside() const { return m_outside; }

 private:
  Journal m_journal;
  JournalOptions m_options;
  std::string m_change;
  std::vector<JournalSetting> m_settings;
  std::vector<JournalSetting> m_outside;
  std::optional<JournalRecord> m_end;  // the record End writes, from Applied
  bool m_ended = false;
  // From the begin record to the one that ends the change, a stop request (Ctrl-C) waits for
  // the change rather than cut it between its last write and its end record.
  std::optional<WritingChange> m_writing;
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_CHANGE_RECORDER_H
