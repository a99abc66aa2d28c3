// Windows: where a printer's change journal is kept.
#ifndef KORVANE_TOOLS_CLIENT_WINDOWS_JOURNAL_LOCATION_H
#define KORVANE_TOOLS_CLIENT_WINDOWS_JOURNAL_LOCATION_H

#include <string>

#include "tools/client/journal_file.h"

namespace korvane::tool {

// %ProgramData%\Korvane\history\NAME.jsonl, NAME as JournalFileName gives it. False with `error`.
bool WindowsJournalPlace(const std::u16string& printer, JournalPlace& place, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_WINDOWS_JOURNAL_LOCATION_H
