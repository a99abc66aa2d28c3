/*
 * Compares what the printer holds now with the before- and after-values of an unfinished begin
 * record to decide which settings to write. PutBackUnfinished sorts each setting into one of three
 * outcomes, already as before, put back, or kept with a note, and gathers them in a Recovery with
 * the record for the journal. Summary turns the same counts into one line of text.
 */
#include "tools/client/change_recovery.h"

#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {

std::string Recovery::Summary() const {
  std::string line = "recovered change " + begin.change + " (begun " + begin.time + " by " +
                     begin.origin.account + "@" + begin.origin.host + " with " +
                     begin.origin.program + ", never finished): ";
  line += std::to_string(putBack) + (putBack == 1 ? " setting" : " settings") + " put back, " +
          std::to_string(asBefore) + " already as before";
  if (!record.kept.empty()) {
    line += ", " + std::to_string(record.kept.size()) + " left as changed since (" +
            ToUtf8(record.kept.front().key) + (record.kept.size() > 1 ? ", ...)" : ")");
  }
  return line;
}

Recovery PutBackUnfinished(Session& session, const JournalRecord& begin,
                           const ChangeOrigin& origin) {
  Recovery recovery;
  recovery.begin = begin;
  recovery.record.kind = RecordKind::kRecovered;
  recovery.record.change = begin.change;
  recovery.record.origin = origin;
  recovery.record.origin.message.clear();
  // Last written first, as a put-back after a failure goes.
  for (auto it = begin.settings.rbegin(); it != begin.settings.rend(); ++it) {
    const JournalSetting& setting = *it;
    session.client.Refresh();
    const std::optional<Value> now = ReadSetting(session, setting.key, setting.type);
    // A kept entry runs from the recorded before-value to what the printer holds now, so the
    // after-value is replaced here.
    JournalSetting kept = setting;
    kept.after = now;
    kept.afterUnknown = false;
    const std::string key = ToUtf8(setting.key);
    // Tested before the after-value, so that a setting the change never reached is not reported as
    // changed since. With before 1 and after 2, a present 1 counts as asBefore, 2 is written back
    // to 1, and 3 is kept. Not set before and not set now also match.
    if (!setting.beforeUnknown && now == setting.before) {
      ++recovery.asBefore;
      continue;
    }
    recovery.complete = false;
    if (setting.afterUnknown || now != setting.after) {
      recovery.record.kept.push_back(std::move(kept));
      recovery.record.notes.push_back(key + ": changed since, now " +
                                      (now ? Excerpt(FormatValueDisplay(*now)) : "not set") +
                                      "; left as it is");
      continue;
    }
    if (setting.beforeUnknown || !setting.before) {
      recovery.record.kept.push_back(std::move(kept));
      recovery.record.notes.push_back(
          key +
          (setting.beforeUnknown
               ? ": its earlier value was not recorded; left as it is"
               : ": was not set before and the library cannot remove a setting; left as it is"));
      continue;
    }
    std::string failure;
    if (WriteAndVerify(session, setting.key, *setting.before, failure)) {
      ++recovery.putBack;
      recovery.record.settings.push_back(setting);
    } else {
      recovery.record.kept.push_back(std::move(kept));
      recovery.record.notes.push_back(key + ": could not be put back: " + failure);
    }
  }
  recovery.complete = recovery.record.kept.empty();
  return recovery;
}

}  // namespace korvane::tool
