// Recovery of a change that its journal shows begun and never ended (the program was stopped, the
// machine lost power): each of its settings that still holds the value the change was writing is
// put back to its before-value; one changed since is left as it is and named.
#ifndef KORVANE_TOOLS_CLIENT_CHANGE_RECOVERY_H
#define KORVANE_TOOLS_CLIENT_CHANGE_RECOVERY_H

#include <string>

#include "tools/client/apply.h"
#include "tools/client/journal.h"

namespace korvane::tool {

// What a recovery did: the record to append to the journal (kRecovered), and its counts.
struct Recovery {
  JournalRecord record;
  JournalRecord begin;   // the change recovered
  size_t putBack = 0;    // written back to their before-value
  size_t asBefore = 0;   // already holding it (not written, or put back before)
  bool complete = true;  // every setting holds its before-value now

  // One line for the user: "recovered change ID (begun TIME by WHO with PROGRAM): ...".
  std::string Summary() const;
};

// Puts back the settings of `begin` on the session's printer; writes nothing to the journal.
Recovery PutBackUnfinished(Session& session, const JournalRecord& begin,
                           const ChangeOrigin& origin);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_CHANGE_RECOVERY_H
