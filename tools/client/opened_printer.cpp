/*
 * Carries one request on one printer from lease to saved result. Open takes the lease, settles a
 * change the journal shows unfinished, sets up the recorder for a new change, and only then
 * attaches handle, engine and session. Commit and Drop both close the engine and handle first;
 * Commit then saves through the source and ends the journal record, while Drop ends the record as
 * not saved. Neither releases the lease.
 */
#include "tools/client/opened_printer.h"

#include "tools/client/change_recovery.h"
#include "tools/client/sim_faults.h"

namespace korvane::tool {

// Builds handle, client and session in that order, each from the one before. On failure none of
// the three stays set.
bool OpenedPrinter::Attach(const std::u16string& printer, bool& complete, std::string& error) {
  m_handle.emplace();
  if (!m_handle->Open(printer, error)) {
    m_handle.reset();
    return false;
  }
  m_client.emplace(m_exports);
  if (!m_client->Attach(m_handle->Get(), complete)) {
    Close();
    error = "the library could not make an engine";
    return false;
  }
  // The session is given a pointer into m_recorder, so the recorder must be in place before this
  // and must not be replaced while the session lives.
  m_session.emplace(
      Session{printer, *m_client, m_handle->Get(), complete, m_recorder ? &*m_recorder : nullptr});
  return true;
}

bool OpenedPrinter::Recover(PrinterSource& source, const std::u16string& printer,
                            PrinterAccess access, Journal& journal, std::string& error) {
  if (access == PrinterAccess::kRead) {
    // Released first, because assigning straight away would ask for the new lease while the old
    // one is still held.
    m_lease.reset();
    m_lease = source.Acquire(printer, PrinterAccess::kChange, error);
    if (!m_lease) {
      return false;
    }
  }
  // Read again under the hold: another request may have put it back meanwhile.
  std::optional<JournalRecord> unfinished;
  std::string readError;
  if (journal.UnfinishedChange(unfinished, readError) && unfinished) {
    bool complete = false;
    if (!Attach(printer, complete, error)) {
      return false;
    }
    ChangeOrigin origin = m_options.origin;
    if (origin.account.empty()) {
      origin = CurrentOrigin(origin.program.empty() ? "korvane" : origin.program);
    }
    Recovery recovery = PutBackUnfinished(*m_session, *unfinished, origin);
    // Closing comes before the commit, as the library may still write the printer while its engine
    // ends.
    Close();
    if (!source.Commit(printer, error)) {
      error = "cannot put back the unfinished change " + unfinished->change + ": " + error;
      return false;
    }
    std::string journalError;
    // Appended only once the printer is saved, so the journal does not claim a recovery that
    // failed. A failure here becomes a note, since the printer itself is already put back.
    if (!journal.Append(recovery.record, journalError)) {
      m_journalNotes.push_back("the journal could not record the recovery of change " +
                               unfinished->change + ": " + journalError);
    }
    m_recoveries.push_back(recovery.Summary());
  }
  if (access == PrinterAccess::kRead) {
    m_lease.reset();
    m_lease = source.Acquire(printer, PrinterAccess::kRead, error);
    if (!m_lease) {
      return false;
    }
  }
  return true;
}

bool OpenedPrinter::Open(PrinterSource& source, const std::u16string& printer, PrinterAccess access,
                         bool& complete, std::string& error) {
  // Closed before the recorder goes, because an earlier session may still point to it.
  Close();
  m_lease.reset();
  m_recorder.reset();
  m_source = &source;
  m_printer = printer;
  m_lease = source.Acquire(printer, access, error);
  if (!m_lease) {
    return false;
  }
  JournalPlace place;
  std::string journalError;
  if (m_options.enabled && source.JournalOf(printer, place, journalError)) {
    Journal journal(place, m_options.limit);
    std::optional<JournalRecord> unfinished;
    // An unreadable journal only leaves a note. A reader recovers only where its lease keeps
    // changes out; otherwise the unfinished change may belong to a request still at work.
    if (!journal.UnfinishedChange(unfinished, journalError)) {
      m_journalNotes.push_back("the change journal cannot be read: " + journalError);
    } else if (unfinished && m_options.recover &&
               (access == PrinterAccess::kChange || source.ReadsExcludeChanges()) &&
               !Recover(source, printer, access, journal, error)) {
      // A new change must not be laid over a half-made one, so the request stops here.
      if (access == PrinterAccess::kChange) {
        return false;
      }
      // A reader that may not change the printer still reads it, and says what it found.
      m_journalNotes.push_back(
          "change " + unfinished->change +
          " was begun and never finished, and could not be put back: " + error);
      // Recover can fail with its change lease still held, with none, or with the handle open, so
      // everything is released before a reading lease is taken anew.
      Close();
      m_lease.reset();
      m_lease = source.Acquire(printer, PrinterAccess::kRead, error);
      if (!m_lease) {
        return false;
      }
    }
    if (access == PrinterAccess::kChange) {
      JournalOptions options = m_options;
      // CurrentOrigin is given only the program, so the caller's play, task and message are copied
      // over its result.
      if (options.origin.account.empty()) {
        ChangeOrigin origin = CurrentOrigin(
            options.origin.program.empty() ? std::string("korvane") : options.origin.program);
        origin.play = options.origin.play;
        origin.task = options.origin.task;
        origin.message = options.origin.message;
        options.origin = std::move(origin);
      }
      m_recorder.emplace(std::move(journal), std::move(options));
    }
  } else if (m_options.enabled && access == PrinterAccess::kChange) {
    // With journalling enabled, a change that could not be recorded is refused before any engine
    // is attached; a read goes on without a journal.
    error = "no change journal: " + journalError;
    return false;
  }
  return Attach(printer, complete, error);
}

std::vector<std::string> OpenedPrinter::Notes() const {
  std::vector<std::string> notes = m_lease ? m_lease->Notes() : std::vector<std::string>{};
  notes.insert(notes.end(), m_journalNotes.begin(), m_journalNotes.end());
  return notes;
}

std::optional<std::string> OpenedPrinter::ChangeId() const {
  if (m_recorder && m_recorder->Begun()) {
    return m_recorder->ChangeId();
  }
  return std::nullopt;
}

std::vector<JournalSetting> OpenedPrinter::ChangedOutside() const {
  return m_recorder ? m_recorder->Outside() : std::vector<JournalSetting>{};
}

// Undoes Attach in reverse. Resetting an empty optional does nothing, so repeated calls are
// harmless; the recorder and lease stay for Commit and Drop to use.
void OpenedPrinter::Close() {
  m_session.reset();
  m_client.reset();
  m_handle.reset();
}

void OpenedPrinter::Drop() {
  Close();
  if (m_recorder && m_recorder->Begun()) {
    std::string journalError;
    if (!m_recorder->End(false, "the change failed, and what it wrote was dropped", journalError)) {
      m_journalNotes.push_back("the journal could not end change " + m_recorder->ChangeId() + ": " +
                               journalError);
    }
  }
}

bool OpenedPrinter::Commit(std::string& error) {
  Close();
  if (m_source == nullptr) {
    error = "no printer is open";
    return false;
  }
  const bool changed = m_recorder && m_recorder->Begun();
  // The two stop points enclose the save: at the first the change has begun but is not saved, at
  // the second it is saved but its record is still open.
  if (changed) {
    StopIfArmed(ProtocolFault::kStopBeforeSave);
  }
  const bool saved = m_source->Commit(m_printer, error);
  if (!changed) {
    return saved;
  }
  if (saved) {
    StopIfArmed(ProtocolFault::kStopAfterSave);
  }
  std::string journalError;
  // The record is ended after a failed save too, with the save's error as its reason. Only when
  // the save succeeded does a journal failure replace `error`; otherwise the save's own error is
  // kept.
  if (!m_recorder->End(saved, error, journalError) && saved) {
    error = "the printer was saved, but its journal could not record the change " +
            m_recorder->ChangeId() + " as done (" + journalError +
            "); the next request on the printer puts it back";
    return false;
  }
  return saved;
}

}  // namespace korvane::tool
