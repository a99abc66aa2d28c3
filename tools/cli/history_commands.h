// The command line's commands over a printer's change journal: history, show, undo, recover and
// the journal's checks.
#ifndef KORVANE_TOOLS_CLI_HISTORY_COMMANDS_H
#define KORVANE_TOOLS_CLI_HISTORY_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/client/change_undo.h"
#include "tools/client/journal.h"

namespace korvane::tool {

// Which changes `history` lists.
struct HistoryFilter {
  std::optional<std::string> since;
  size_t limit = 0;  // 0: all
};

// The changes newest first, one line each (id, time, who, program, settings, what became of it,
// message), the entries of settings changed outside korvane among them.
int ShowHistory(const Journal& journal, std::u16string_view printer, const HistoryFilter& filter,
                Output& output);
// Checks the chain; 1 naming the first bad record.
int VerifyJournal(const Journal& journal, std::u16string_view printer, Output& output);
// One change: its record, then each setting before -> after as diff prints it.
int ShowChange(const Journal& journal, std::u16string_view printer, const std::string& id,
               Output& output);

// Writes the undo (the session's recorder records it as the undo of the change) and reports it.
int UndoChange(Session& session, const JournalChange& change, const UndoPlan& plan, bool dryRun,
               Output& output);

// The settings the journal knows whose value on the printer is not the last one it recorded:
// from (the journal's) and to (the printer's).
std::vector<JournalSetting> ChangedOutside(Session& session, const Journal& journal,
                                           std::string& error);
// Reports them (recorded in the journal by the caller); 1 when there are any.
int ReportOutside(std::u16string_view printer, const std::vector<JournalSetting>& outside,
                  Output& output);

// What Open put back, for `recover`: one line each, or that there was nothing.
int ReportRecoveries(std::u16string_view printer, const std::vector<std::string>& recoveries,
                     Output& output);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLI_HISTORY_COMMANDS_H
