// Applying settings to a printer: what would change, and writing it with a read-back of every
// value and a put-back of what was changed when a write does not take. Shared by the tool's
// commands, its browser page and the configuration-management module; it prints nothing.
#ifndef KORVANE_TOOLS_CLIENT_APPLY_H
#define KORVANE_TOOLS_CLIENT_APPLY_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/client/settings_client.h"
#include "tools/client/value.h"

namespace korvane::tool {

class ChangeRecorder;

struct Setting {
  std::u16string key;
  Value value;
};

// The printer a request works on, with the library's engine over its handle.
struct Session {
  std::u16string printer;
  SettingsClient& client;
  void* handle =
      nullptr;  // the open printer, for what the library does not reach (its values' list)
  // False when the library found no usable DEVMODE with its OEM area: it then reads no single
  // value (only arrays), so a single value written could not be read back or put back.
  bool singleValuesReadable = true;
  // The journal's record of the change that ApplyChanges makes; none when it keeps none.
  ChangeRecorder* recorder = nullptr;
};

// Whether the library reads `type` back only with a usable OEM area: every single value.
bool NeedsOemArea(ValueType type);

// The value of `key` as `type`, or nothing when the library reports none. A DEVMODE field's key
// (devmode_fields.h) is read from the DEVMODE, and written there by WriteAndVerify.
std::optional<Value> ReadSetting(Session& session, std::u16string_view key, ValueType type);

// Writes and reads back through a fresh engine (which also takes the DEVMODE afresh, so that a
// later layout write does not put back an earlier DEVMODE), so that a value the library kept only
// in its own copies does not pass for one the printer took. False with `failure` saying what went
// wrong.
bool WriteAndVerify(Session& session, std::u16string_view key, const Value& value,
                    std::string& failure);

// One setting whose value on the printer differs from the wanted one.
struct PlannedChange {
  Setting setting;  // the key and the wanted value
  // What the printer holds now; nothing when not set. Of another type than the setting when it
  // is stored as another registry type (printer_data.h: FindStoredOtherwise).
  std::optional<Value> before;
};

struct ChangePlan {
  std::vector<PlannedChange> changes;
  std::vector<Setting> unchanged;  // already as wanted
};

// What the printer holds for `setting` now, as planning compares it: its value as its type, or,
// when it is stored as another registry type, what it holds (FindStoredOtherwise).
std::optional<Value> ReadCurrent(Session& session, const Setting& setting);

// Reads each setting as its type and keeps those that differ; writes nothing.
ChangePlan PlanChanges(Session& session, const std::vector<Setting>& settings);

enum class ChangeOutcome {
  kWritten,   // written and read back as wanted (and, after a failure, maybe put back)
  kFailed,    // the write that stopped the run; `failure` says why
  kNotTried,  // after the failure, left alone
};

struct ChangeResult {
  std::u16string key;
  ValueType type = kValueInteger;
  std::optional<Value> before;
  Value wanted;
  ChangeOutcome outcome = ChangeOutcome::kNotTried;
  std::string failure;      // kFailed: why the write did not take
  bool notWritten = false;  // kFailed: refused before anything was written
  bool putBack = false;     // written back to `before` after the failure
  std::string notPutBack;   // why it holds neither `before` nor what it held; empty otherwise
};

struct ApplyResult {
  bool ok = true;                     // every change written and read back
  std::vector<ChangeResult> results;  // one per planned change, in order
  size_t putBack = 0;                 // settings written back to their earlier value
  size_t notTried = 0;
  std::u16string stoppedAt;  // the key whose write failed, or at which a stop request was found
  bool interrupted = false;  // stopped by a stop request (stop_request.h)
};

// Writes the changes in order, each read back. At the first one that does not take, puts back
// those already written and the failed one itself (it may be half-written), last first, and
// leaves the rest untried. When one of them could not be read back (a single value without a
// usable OEM area), nothing is written: that one fails, the others are not tried. With the
// session's recorder, the journal's begin record is written and flushed before the first write;
// when it cannot be, nothing is written: the first change fails, the others are not tried. A stop
// requested while it writes (stop_request.h) stops it after the value in flight and puts back
// every value it wrote; one requested during the last value lets the change end.
ApplyResult ApplyChanges(Session& session, const std::vector<PlannedChange>& changes);

// Once a whole set of settings is written: those that do not hold what was wanted, read afresh
// (a later write may have undone an earlier one), each with what it holds now.
std::vector<PlannedChange> SettingsNotHeld(Session& session, const std::vector<Setting>& settings);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_APPLY_H
