/*
 * Keeps the journal's account of one change to the printer, from before its first write to its
 * end. Begin records what is about to be written, Applied prepares the closing record from the
 * results, and End appends it once the caller knows whether the change was saved. They must run in
 * that order, as m_settings and m_change, filled by Begin, are what the later steps build on.
 */
#include "tools/client/change_recorder.h"

#include <algorithm>
#include <utility>

#include "tools/client/apply.h"
#include "tools/client/sim_faults.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

// The simulated fault is tested first, so when it is armed nothing reaches the journal and callers
// see an ordinary failure.
bool AppendRecord(Journal& journal, JournalRecord& record, std::string& error, bool flush = true) {
  if (ProtocolFaultArmed(ProtocolFault::kJournalAppend)) {
    error = "cannot write " + journal.Place().file + ": refused (simulated fault)";
    return false;
  }
  return journal.Append(record, error, flush);
}

}  // namespace

ChangeRecorder::ChangeRecorder(Journal journal, JournalOptions options)
    : m_journal(std::move(journal)), m_options(std::move(options)) {}

bool ChangeRecorder::RecordOutside(const std::vector<JournalSetting>& settings,
                                   std::string& error) {
  JournalRecord outside;
  outside.kind = RecordKind::kOutside;
  // The outside changes get an id of their own, so they stay apart from the change that Begin is
  // about to record.
  outside.change = Journal::NewChangeId();
  outside.origin = m_options.origin;
  outside.origin.message.clear();
  outside.settings = settings;
  return AppendRecord(m_journal, outside, error);
}

bool ChangeRecorder::Begin(const std::vector<PlannedChange>& changes, std::string& error) {
  m_settings.clear();
  for (const PlannedChange& change : changes) {
    m_settings.push_back(JournalSetting{change.setting.key, change.setting.value.type,
                                        change.before, change.setting.value, false, false});
  }
  // What the printer holds against what the journal last recorded, for the settings to write.
  std::vector<JournalSetting> known;
  std::vector<std::u16string> keys;
  for (const JournalSetting& setting : m_settings) {
    keys.push_back(setting.key);
  }
  std::string readError;
  // When the last values cannot be read the comparison is skipped and Begin still goes on to its
  // own record.
  if (m_journal.LastKnownValues(known, readError, &keys)) {
    for (const JournalSetting& setting : m_settings) {
      const auto last = std::find_if(known.begin(), known.end(), [&](const JournalSetting& k) {
        return k.key == setting.key && k.type == setting.type;
      });
      // If the journal last recorded 80 and the printer now holds 72, an outside change from 80 to
      // 72 is noted. A setting with no earlier record of the same key and type is passed over.
      if (last != known.end() && last->after != setting.before) {
        m_outside.push_back(
            JournalSetting{setting.key, setting.type, last->after, setting.before, false, false});
      }
    }
  }
  // Goes in ahead of the begin record, so that the journal accounts for the values the change
  // starts from.
  if (!m_outside.empty() && !RecordOutside(m_outside, error)) {
    return false;
  }
  JournalRecord begin;
  begin.kind = RecordKind::kBegin;
  begin.change = Journal::NewChangeId();
  begin.origin = m_options.origin;
  begin.undoOf = m_options.undoOf;
  begin.settings = m_settings;
  if (!AppendRecord(m_journal, begin, error)) {
    return false;
  }
  m_change = begin.change;
  m_writing.emplace();
  return true;
}

void ChangeRecorder::Applied(const ApplyResult& result) {
  JournalRecord end;
  end.change = m_change;
  end.kind = result.ok ? RecordKind::kDone : RecordKind::kPutBack;
  if (!result.ok) {
    // Index i pairs a result with its setting because ApplyChanges builds its results from the
    // same list, in the same order, as Begin. Settings that were not tried, or already held their
    // earlier value, get no entry.
    for (size_t i = 0; i < result.results.size() && i < m_settings.size(); ++i) {
      const ChangeResult& one = result.results[i];
      if (one.putBack) {
        end.settings.push_back(m_settings[i]);
      } else if (!one.notPutBack.empty()) {
        JournalSetting kept = m_settings[i];
        kept.afterUnknown = true;  // what it holds is in the note
        end.kept.push_back(std::move(kept));
        end.notes.push_back(ToUtf8(one.key) + ": " + one.notPutBack);
      }
    }
    // Put in front, so that the key where the run stopped is read before the notes on single
    // settings.
    end.notes.insert(end.notes.begin(), "stopped at " + ToUtf8(result.stoppedAt));
  }
  // Only held here; End writes it, since a failed save can still turn it into a put-back.
  m_end = std::move(end);
}

bool ChangeRecorder::End(bool saved, const std::string& saveError, std::string& error) {
  if (!Begun() || m_ended) {
    return true;
  }
  JournalRecord end;
  if (m_end) {
    end = *m_end;
  } else {
    end.kind = RecordKind::kDone;
    end.change = m_change;
  }
  if (!saved) {
    // Nothing of the change was kept: the printer holds what it held before.
    end.kind = RecordKind::kPutBack;
    end.settings.clear();
    end.kept.clear();
    end.notes = {"not saved: " + saveError};
  }
  // Not flushed: only the begin record must be on disk before the first write. An end record
  // lost in a power cut leaves the change unfinished, and recovery then puts it back whole.
  const bool appended = AppendRecord(m_journal, end, error, false);
  // Released before the result is looked at, so a failed append does not keep it held; m_ended is
  // set only after a successful one.
  m_writing.reset();
  if (!appended) {
    return false;
  }
  m_ended = true;
  return true;
}

}  // namespace korvane::tool
