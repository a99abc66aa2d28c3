// The undo of a recorded change: the settings it wrote, back to their before-values, as a new
// change that the journal records as the undo of it. Shared by the tool, the page and the module.
#ifndef KORVANE_TOOLS_CLIENT_CHANGE_UNDO_H
#define KORVANE_TOOLS_CLIENT_CHANGE_UNDO_H

#include <string>
#include <utility>
#include <vector>

#include "tools/client/apply.h"
#include "tools/client/journal.h"

namespace korvane::tool {

// The settings that undoing `change` writes: each one's before-value, where the printer still
// holds what the change wrote or already its before-value (or anything, with `force`). The
// others are named in `skipped` with the reason: changed again since, or not set before (the
// library cannot remove a setting), or not recorded.
struct UndoPlan {
  std::vector<Setting> settings;
  std::vector<std::pair<std::u16string, std::string>> skipped;  // key, why
};
UndoPlan PlanUndo(Session& session, const JournalChange& change, bool force);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_CHANGE_UNDO_H
