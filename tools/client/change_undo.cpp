/*
 * Plans an undo without writing anything: each recorded setting lands either in the settings to
 * write, with its before-value, or in skipped with a reason.
 */
#include "tools/client/change_undo.h"

#include "tools/client/value_codec.h"

namespace korvane::tool {

UndoPlan PlanUndo(Session& session, const JournalChange& change, bool force) {
  UndoPlan plan;
  for (const JournalSetting& setting : change.begin.settings) {
    if (setting.beforeUnknown) {
      plan.skipped.emplace_back(setting.key, "its earlier value was not recorded");
      continue;
    }
    if (!setting.before) {
      plan.skipped.emplace_back(setting.key,
                                "it was not set before, and the library cannot remove a setting");
      continue;
    }
    const std::optional<Value> now = ReadSetting(session, setting.key, setting.type);
    const bool asWritten = !setting.afterUnknown && now == setting.after;
    // With before 1 and after 2, a printer holding 1 or 2 passes, while 3 is skipped unless force
    // is set. The two tests above come first because force cannot supply a missing before-value.
    if (!force && !asWritten && now != setting.before) {
      plan.skipped.emplace_back(setting.key,
                                "changed again since (now " +
                                    (now ? FormatValueDisplay(*now) : std::string("not set")) +
                                    "); --force writes it back too");
      continue;
    }
    plan.settings.push_back(Setting{setting.key, *setting.before});
  }
  return plan;
}

}  // namespace korvane::tool
