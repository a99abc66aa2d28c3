// The change journal of one printer: a write-ahead record of every change, so that a change cut
// short is found and put back, and a history that says what changed, when, by whom and how to put
// it back. JSON Lines, one record a line, each holding the SHA-256 of the line before it, so that
// an edit, a cut or a lost record is found and named. Past a size, the live file moves to a
// compressed file beside it and the chain goes on in a new one. Appends are made only under the
// printer's hold for a change (PrinterAccess::kChange), so one process at a time appends.
#ifndef KORVANE_TOOLS_CLIENT_JOURNAL_H
#define KORVANE_TOOLS_CLIENT_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/client/journal_file.h"
#include "tools/client/value.h"

namespace korvane::tool {

// The size past which the live journal is moved into a compressed file.
inline constexpr uint64_t kDefaultJournalLimit = uint64_t{16} << 20;

// Who makes a change, and with what.
struct ChangeOrigin {
  std::string account;
  std::string host;
  std::string program;  // "korvane", "korvane serve", "ansible"
  std::string play;     // Ansible's play and task names, when it gives them
  std::string task;
  std::string message;  // the user's note, maybe empty
};

// The account and host of this process, with `program`.
ChangeOrigin CurrentOrigin(std::string program);

// One setting of a record: its value before and after (nothing when not set). A value that JSON
// text cannot carry (a string with a lone surrogate) is recorded as unknown.
struct JournalSetting {
  std::u16string key;
  ValueType type = kValueInteger;
  std::optional<Value> before;
  std::optional<Value> after;
  bool beforeUnknown = false;  // the value could not be recorded
  bool afterUnknown = false;
};

enum class RecordKind {
  kBegin,      // a change is about to be written: every setting, before and after
  kDone,       // written, read back and saved
  kPutBack,    // failed: `settings` were put back to their before-values (after = before)
  kRecovered,  // found unfinished later: `settings` were put back
  kOutside,    // settings found changed outside the journal (before = recorded, after = found)
};

struct JournalRecord {
  RecordKind kind = RecordKind::kBegin;
  std::string change;   // the change id; an outside entry has its own
  std::string time;     // UTC, ISO 8601 with milliseconds
  ChangeOrigin origin;  // kBegin, kOutside, kRecovered
  std::string undoOf;   // kBegin: the change this one undoes
  std::vector<JournalSetting> settings;
  // kPutBack, kRecovered: the settings left holding another value than their before-value
  // (changed since, or not put back), with what they were found holding as `after`.
  std::vector<JournalSetting> kept;
  std::vector<std::string> notes;  // kPutBack, kRecovered: what could not be put back, and why
  uint64_t sequence = 0;           // 1 for the first record ever, one more for each
};

// A change as history shows it: its begin record and what ended it.
struct JournalChange {
  JournalRecord begin;
  std::optional<JournalRecord> end;  // kDone, kPutBack or kRecovered; nothing while unfinished
  bool Interrupted() const { return !end; }
};

// What is wrong with a journal, as Verify and the readers find it: the first bad record.
struct JournalDamage {
  std::string file;     // the file that holds it
  uint64_t line = 0;    // its line, from 1
  std::string message;  // "edited", "cut", ... in words
  std::string ToString() const;
};

class Journal {
 public:
  explicit Journal(JournalPlace place, uint64_t limit = kDefaultJournalLimit);

  const JournalPlace& Place() const { return m_place; }

  // A new change id: 12 hexadecimal digits, random.
  static std::string NewChangeId();

  // Appends `record`, filling in its sequence, its time when empty, and the chain, and flushes it
  // to disk. Moves the live file to a compressed one first when it is past the limit and no change
  // is unfinished. False with `error` set: the record may then be missing, never half-counted (a
  // cut line is found by Verify and skipped by the readers).
  // Without `flush` the record is left to the system to write (an end record: lost in a power
  // cut, the change is put back by recovery, as one never finished).
  bool Append(JournalRecord& record, std::string& error, bool flush = true);

  // The changes, newest first, at most `limit` of them (0: all), only those at or after `since`
  // (an ISO 8601 time, compared as text) when given; `outside` gets the outside entries in the
  // same span. Reads from the end of the journal: the newest changes without the whole file.
  // Damage met on the way goes to `damage` (the records readable are still given). False with
  // `error` set when the journal cannot be read; no journal is an empty history.
  bool ReadChanges(size_t limit, const std::optional<std::string>& since,
                   std::vector<JournalChange>& changes, std::vector<JournalRecord>& outside,
                   std::vector<JournalDamage>& damage, std::string& error) const;

  // The change `id` (a unique prefix of at least 6 digits is enough). False with `error` set.
  bool FindChange(const std::string& id, JournalChange& change, std::string& error) const;

  // The last change when it was begun and never ended, else nothing. Reads the live file's end.
  bool UnfinishedChange(std::optional<JournalRecord>& begin, std::string& error) const;

  // Each setting's value as the journal last recorded it (after the newest change that wrote it,
  // or the outside entry that found it), for the settings it knows; only for `keys` when given,
  // reading back only until each of them is found.
  bool LastKnownValues(std::vector<JournalSetting>& values, std::string& error,
                       const std::vector<std::u16string>* keys = nullptr) const;

  // Checks the whole chain, oldest file first. True when it holds; else `damage` names the first
  // bad record. False with `error` set too when a file cannot be read.
  bool Verify(std::optional<JournalDamage>& damage, uint64_t& records, std::string& error) const;

 private:
  JournalPlace m_place;
  uint64_t m_limit;
};

// The journal's text of a record (one line, no line end) and back. Parse is false with `error`
// set for a line that is not a record.
std::string RecordLine(const JournalRecord& record, const std::string& previousHash);
bool ParseRecordLine(const std::string& line, JournalRecord& record, std::string& previousHash,
                     std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_JOURNAL_H
