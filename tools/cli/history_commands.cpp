/*
 * Presents a printer's change journal: its history, one change in detail, its integrity, values
 * altered outside korvane and recoveries. UndoChange is the part that writes, through PlanChanges
 * and ApplyChanges; the rest read and report. Planned changes are brought into the journal's own
 * JournalSetting form, so SettingsJson and PrintSettings serve the undo as well as the recorded
 * changes and the outside report. ChangedOutside gathers the differences that ReportOutside
 * prints. Errors that leave a command without a result are recorded in the Output, while damage
 * and skipped settings go to the error stream alone.
 */
#include "tools/cli/history_commands.h"

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

std::string Display(const std::optional<Value>& value, bool unknown = false) {
  // Keeps a value that the journal did not record apart from one that was not set; `unknown` wins,
  // whatever `value` holds.
  if (unknown) {
    return "(not recorded)";
  }
  return value ? FormatValueDisplay(*value) : std::string("(not set)");
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Who(const ChangeOrigin& origin) {
  return origin.account + "@" + origin.host;
}

std::string Program(const ChangeOrigin& origin) {
  std::string program = origin.program;
  // Either name is enough to print both, so a play "site" without a task gives (play "site", task
  // "").
  if (!origin.play.empty() || !origin.task.empty()) {
    program += " (play \"" + origin.play + "\", task \"" + origin.task + "\")";
  }
  return program;
}

// What became of a change, as history names it; empty for one done.
std::string State(const JournalChange& change) {
  // No end record means that the change was begun but has no recorded finish. This test has to
  // come first, as the switch reads through `end`.
  if (!change.end) {
    return "interrupted";
  }
  switch (change.end->kind) {
    case RecordKind::kPutBack:
      return "put back";
    case RecordKind::kRecovered:
      return "recovered";
    default:
      // Callers choose the word: ShowChange and the JSON of ShowHistory write "done" for an empty
      // state, while the history lines leave it out.
      return "";
  }
}

json OriginJson(const JournalRecord& record) {
  json out;
  out["id"] = record.change;
  out["time"] = record.time;
  out["account"] = record.origin.account;
  out["host"] = record.origin.host;
  out["program"] = record.origin.program;
  out["play"] = record.origin.play.empty() ? json(nullptr) : json(record.origin.play);
  out["task"] = record.origin.task.empty() ? json(nullptr) : json(record.origin.task);
  out["message"] = record.origin.message.empty() ? json(nullptr) : json(record.origin.message);
  return out;
}

// The unknown flags are tested before the values, so an unrecorded side becomes null rather than
// whatever `before` or `after` holds.
json SettingsJson(const std::vector<JournalSetting>& settings) {
  json list = json::array();
  for (const JournalSetting& setting : settings) {
    json entry;
    entry["key"] = ToUtf8(setting.key);
    entry["type"] = TypeName(setting.type);
    entry["from"] = setting.beforeUnknown ? json(nullptr) : ShownValueJson(setting.before);
    entry["to"] = setting.afterUnknown ? json(nullptr) : ShownValueJson(setting.after);
    list.push_back(std::move(entry));
  }
  return list;
}

// The two sides are cut to 160 separately, so a long old value cannot crowd out the new one.
// SettingsJson takes no excerpt.
void PrintSettings(const std::vector<JournalSetting>& settings, std::ostream& out) {
  for (const JournalSetting& setting : settings) {
    out << Printable(ToUtf8(setting.key)) << " (" << ShortTypeName(setting.type)
        << "): " << Printable(Excerpt(Display(setting.before, setting.beforeUnknown), 160))
        << " -> " << Printable(Excerpt(Display(setting.after, setting.afterUnknown), 160)) << '\n';
  }
}

// Uses the bare stream, so the damage remains a warning: output.failures does not grow, and the
// history is still shown with kExitOk.
void ReportDamage(std::u16string_view printer, const std::vector<JournalDamage>& damage,
                  Output& output) {
  for (const JournalDamage& one : damage) {
    ReportFailure(output.err, printer, {},
                  "warning: the change journal is damaged: " + one.ToString() +
                      " (korvane history --verify names the first)");
  }
}

}  // namespace

// Merges korvane's own changes and the entries made outside it into one list ordered by sequence.
// `filter.limit` is compared with the number of changes alone, so outside entries can make the
// listing longer than the limit.
int ShowHistory(const Journal& journal, std::u16string_view printer, const HistoryFilter& filter,
                Output& output) {
  std::vector<JournalChange> changes;
  std::vector<JournalRecord> outside;
  std::vector<JournalDamage> damage;
  std::string error;
  if (!journal.ReadChanges(filter.limit, filter.since, changes, outside, damage, error)) {
    ReportFailure(output, printer, {}, "cannot read the change journal: " + error);
    return kExitFailure;
  }
  ReportDamage(printer, damage, output);
  // Changes and outside entries together, newest first; outside entries older than the oldest
  // change shown belong to changes not shown.
  const uint64_t oldest =
      changes.size() == filter.limit && !changes.empty() ? changes.back().begin.sequence : 0;
  using Entry = std::variant<const JournalChange*, const JournalRecord*>;
  // The entries point into `changes` and `outside`, so neither vector may grow until the printing
  // is done.
  std::vector<std::pair<uint64_t, Entry>> entries;
  for (const JournalChange& change : changes) {
    entries.emplace_back(change.begin.sequence, &change);
  }
  for (const JournalRecord& record : outside) {
    // With a limit of 3 and changes at 40, 31 and 22, `oldest` is 22: an outside entry at 25 stays
    // and one at 10 goes. With two changes under that limit nothing was cut off, `oldest` is 0 and
    // both stay. A limit of 0 without changes also gives 0, which avoids back() on an empty
    // vector.
    if (record.sequence > oldest) {
      entries.emplace_back(record.sequence, &record);
    }
  }
  // Ordered by sequence rather than by the recorded time, so clocks have no say in it.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(printer);
    document["changes"] = json::array();
    for (const auto& [sequence, entry] : entries) {
      json item;
      if (const auto* change = std::get_if<const JournalChange*>(&entry)) {
        item = OriginJson((*change)->begin);
        item["undo"] =
            (*change)->begin.undoOf.empty() ? json(nullptr) : json((*change)->begin.undoOf);
        item["settings"] = (*change)->begin.settings.size();
        const std::string state = State(**change);
        item["state"] = state.empty() ? "done" : state;
      } else {
        const JournalRecord* record = std::get<const JournalRecord*>(entry);
        item = OriginJson(*record);
        item["undo"] = nullptr;
        item["settings"] = record->settings.size();
        item["state"] = "changed outside korvane";
      }
      document["changes"].push_back(std::move(item));
    }
    document["damage"] = json::array();
    for (const JournalDamage& one : damage) {
      document["damage"].push_back(one.ToString());
    }
    output.out << JsonText(document);
    return kExitOk;
  }
  for (const auto& [sequence, entry] : entries) {
    std::string line;
    if (const auto* change = std::get_if<const JournalChange*>(&entry)) {
      const JournalRecord& begin = (*change)->begin;
      line = begin.change + "  " + begin.time + "  " + Who(begin.origin) + "  " +
             Program(begin.origin) + "  " + Count(begin.settings.size(), "setting", "settings");
      if (!begin.undoOf.empty()) {
        line += "  undo of " + begin.undoOf;
      }
      if (const std::string state = State(**change); !state.empty()) {
        line += "  " + state;
      }
      if (!begin.origin.message.empty()) {
        line += "  \"" + Excerpt(begin.origin.message, 120) + "\"";
      }
    } else {
      const JournalRecord* record = std::get<const JournalRecord*>(entry);
      line = record->change + "  " + record->time + "  " + Who(record->origin) + "  " +
             Program(record->origin) + "  changed outside korvane: ";
      for (size_t i = 0; i < record->settings.size(); ++i) {
        line += (i == 0 ? "" : ", ") + ToUtf8(record->settings[i].key);
      }
    }
    output.out << Printable(line) << '\n';
  }
  return kExitOk;
}

// A journal that cannot be read gives no result and is recorded in output.failures. A damaged one
// is a result: the JSON has "ok" false with the damage, the message goes to the error stream
// alone, and the status is kExitFailure.
int VerifyJournal(const Journal& journal, std::u16string_view printer, Output& output) {
  std::optional<JournalDamage> damage;
  uint64_t records = 0;
  std::string error;
  if (!journal.Verify(damage, records, error)) {
    ReportFailure(output, printer, {}, "cannot read the change journal: " + error);
    return kExitFailure;
  }
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(printer);
    document["records"] = records;
    document["ok"] = !damage.has_value();
    document["damage"] = damage ? json(damage->ToString()) : json(nullptr);
    output.out << JsonText(document);
  } else if (!damage) {
    output.out << "the change journal of \"" << Printable(ToUtf8(printer))
               << "\" holds: " << Count(records, "record", "records") << ", each after the one "
               << "before it\n";
  }
  if (damage) {
    ReportFailure(output.err, printer, {}, "the change journal is damaged: " + damage->ToString());
    return kExitFailure;
  }
  return kExitOk;
}

// Looks the change up by `id` and shows its begin record, which holds the settings, with its end
// record, which holds the notes. Without an end record the state is "interrupted" and there are no
// notes.
int ShowChange(const Journal& journal, std::u16string_view printer, const std::string& id,
               Output& output) {
  JournalChange change;
  std::string error;
  if (!journal.FindChange(id, change, error)) {
    ReportFailure(output, printer, {}, error);
    return kExitFailure;
  }
  const std::string state = State(change);
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(printer);
    // Merges the origin's fields into this object. None of them is named "printer", so that field
    // is not overwritten, and ordered_json puts them after it.
    document.update(OriginJson(change.begin));
    document["undo"] = change.begin.undoOf.empty() ? json(nullptr) : json(change.begin.undoOf);
    document["state"] = state.empty() ? "done" : state;
    document["settings"] = SettingsJson(change.begin.settings);
    document["notes"] = change.end ? json(change.end->notes) : json::array();
    output.out << JsonText(document);
    return kExitOk;
  }
  std::string line = "change " + change.begin.change + " of \"" + ToUtf8(printer) +
                     "\": " + change.begin.time + " by " + Who(change.begin.origin) + " with " +
                     Program(change.begin.origin) + ", " + (state.empty() ? "done" : state);
  if (!change.begin.undoOf.empty()) {
    line += ", the undo of " + change.begin.undoOf;
  }
  output.out << Printable(line) << '\n';
  if (!change.begin.origin.message.empty()) {
    output.out << "message: " << Printable(change.begin.origin.message) << '\n';
  }
  PrintSettings(change.begin.settings, output.out);
  if (change.end) {
    for (const std::string& note : change.end->notes) {
      output.out << "note: " << Printable(note) << '\n';
    }
  }
  return kExitOk;
}

// Writes back the settings of `plan` by the same planning and applying as an import. Skipped
// settings do not stop the others, yet they make the final status kExitFailure, so that status can
// come with values written.
int UndoChange(Session& session, const JournalChange& change, const UndoPlan& plan, bool dryRun,
               Output& output) {
  for (const auto& [key, why] : plan.skipped) {
    ReportFailure(output.err, session.printer, key, "not written back: " + why);
  }
  const ChangePlan planned = PlanChanges(session, plan.settings);
  // `before` is what the printer held when this was planned and `after` is the value written back,
  // so the lines show the direction of the undo, not that of the change being undone. The two
  // false flags mark both sides as known.
  std::vector<JournalSetting> shown;
  for (const PlannedChange& one : planned.changes) {
    shown.push_back(JournalSetting{one.setting.key, one.setting.value.type, one.before,
                                   one.setting.value, false, false});
  }
  ApplyResult applied;
  // A dry run leaves `applied` in its default state, so ApplyResult has to start out as ok for the
  // run to get past the check below.
  if (!dryRun) {
    applied = ApplyChanges(session, planned.changes);
  }
  if (!applied.ok) {
    // One result can give two lines: why its write failed, and what could not be put back.
    for (const ChangeResult& result : applied.results) {
      if (result.outcome == ChangeOutcome::kFailed) {
        ReportFailure(output, session.printer, result.key, result.failure);
      }
      if (!result.notPutBack.empty()) {
        ReportFailure(output, session.printer, result.key, result.notPutBack);
      }
    }
    ReportFailure(output, session.printer, {},
                  "the undo of " + change.begin.change + " stopped; " +
                      Count(applied.putBack, "setting", "settings") + " put back, " +
                      std::to_string(applied.notTried) + " not tried");
    return kExitFailure;
  }
  // With two settings to write, one already equal and none skipped, the undo of a change "c7"
  // reads "undid c7: wrote back 2 settings, 1 already as before, 0 left".
  const std::string summary = (dryRun ? "the undo of " + change.begin.change + " would write back "
                                      : "undid " + change.begin.change + ": wrote back ") +
                              Count(planned.changes.size(), "setting", "settings") + ", " +
                              std::to_string(planned.unchanged.size()) + " already as before, " +
                              std::to_string(plan.skipped.size()) + " left" +
                              (dryRun ? " (dry run: nothing written)" : "");
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(session.printer);
    document["undo"] = change.begin.change;
    document["dry_run"] = dryRun;
    document["changes"] = SettingsJson(shown);
    document["unchanged"] = planned.unchanged.size();
    json skipped = json::array();
    for (const auto& [key, why] : plan.skipped) {
      skipped.push_back({{"key", ToUtf8(key)}, {"why", why}});
    }
    document["skipped"] = std::move(skipped);
    output.out << JsonText(document);
    return plan.skipped.empty() ? kExitOk : kExitFailure;
  }
  PrintSettings(shown, output.out);
  output.out << Printable(summary) << '\n';
  return plan.skipped.empty() ? kExitOk : kExitFailure;
}

// Compares the journal's last value for a setting with what the printer reads now under the
// recorded type. The list is empty both when nothing differs and when the journal cannot be read,
// so the caller has to look at `error` before relying on an empty result.
std::vector<JournalSetting> ChangedOutside(Session& session, const Journal& journal,
                                           std::string& error) {
  std::vector<JournalSetting> known;
  std::vector<JournalSetting> outside;
  if (!journal.LastKnownValues(known, error)) {
    return outside;
  }
  for (const JournalSetting& setting : known) {
    const std::optional<Value> now = ReadSetting(session, setting.key, setting.type);
    // The optionals are compared whole: unset on both sides is equal, while a setting removed
    // since, or set where the journal has none, counts as changed.
    if (now != setting.after) {
      outside.push_back(
          JournalSetting{setting.key, setting.type, setting.after, now, false, false});
    }
  }
  return outside;
}

// Finding changes gives kExitFailure without recording a failure, so a script can test the status
// while the list on `out` remains the result.
int ReportOutside(std::u16string_view printer, const std::vector<JournalSetting>& outside,
                  Output& output) {
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(printer);
    document["changed_outside"] = SettingsJson(outside);
    output.out << JsonText(document);
  } else if (outside.empty()) {
    output.out << "every setting the journal knows holds its last recorded value\n";
  } else {
    output.out << "changed outside korvane:\n";
    PrintSettings(outside, output.out);
  }
  return outside.empty() ? kExitOk : kExitFailure;
}

// The lines come ready-made from the caller, and the status is kExitOk with or without recoveries.
int ReportRecoveries(std::u16string_view printer, const std::vector<std::string>& recoveries,
                     Output& output) {
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(printer);
    document["recovered"] = recoveries;
    output.out << JsonText(document);
  } else if (recoveries.empty()) {
    output.out << "no unfinished change on \"" << Printable(ToUtf8(printer)) << "\"\n";
  } else {
    for (const std::string& line : recoveries) {
      output.out << Printable(line) << '\n';
    }
  }
  return kExitOk;
}

}  // namespace korvane::tool
