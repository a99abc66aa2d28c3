#include "tools/client/apply.h"

#include <utility>

#include "tools/client/change_recorder.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/printer_data.h"
#include "tools/client/stop_request.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

std::string ReadBackFailure(const std::optional<Value>& back) {
  return back ? "written, but reads back as " + Excerpt(FormatValueDisplay(*back))
              : "written, but reads back as not set";
}

// Puts one change back to its earlier value, unless it already holds it (a failed write may
// not have changed it).
void PutBack(Session& session, ChangeResult& result) {
  session.client.Refresh();
  const std::optional<Value> now = ReadSetting(session, result.key, result.type);
  // When the setting was unset before and is still unset, both putBack and notPutBack stay empty,
  // because nothing changed.
  if (!result.before) {
    if (now) {
      result.notPutBack =
          "could not be put back: it was not set before and the library cannot remove a "
          "setting; it now holds " +
          Excerpt(FormatValueDisplay(*now));
    }
    return;
  }
  // putBack stays false here, since it counts only values that had to be written again.
  if (now && *now == *result.before) {
    return;
  }
  std::string failure;
  if (WriteAndVerify(session, result.key, *result.before, failure)) {
    result.putBack = true;
  } else {
    result.notPutBack =
        "could not be put back to " + Excerpt(FormatValueDisplay(*result.before)) + ": " + failure;
  }
}

// Set when a change cannot be read back on this printer: the reason, else empty.
std::string ReadBackImpossible(const Session& session, ValueType type) {
  // Arrays pass even without the OEM area, because NeedsOemArea names only single value types.
  if (session.singleValuesReadable || !NeedsOemArea(type)) {
    return {};
  }
  return "refused: the printer's DEVMODE has no usable OEM area, so the library reads no single "
         "value back, and a write could be neither checked nor put back";
}

}  // namespace

bool NeedsOemArea(ValueType type) {
  return type == kValueInteger || type == kValueString || type == kValueRecord ||
         type == kValueLayout || type == kValueFontPair;
}

std::optional<Value> ReadSetting(Session& session, std::u16string_view key, ValueType type) {
  Value value;
  if (DevModeFieldKey(key)) {
    std::string error;
    // ReadDevModeField fills in only the integer, so the type is set by hand; otherwise the
    // comparison with a wanted Value could fail on the type.
    value.type = kValueInteger;
    if (type != kValueInteger || !ReadDevModeField(session.handle, key, value.integer, error)) {
      return std::nullopt;
    }
    return value;
  }
  if (!session.client.Get(key, type, value)) {
    return std::nullopt;
  }
  return value;
}

bool WriteAndVerify(Session& session, std::u16string_view key, const Value& value,
                    std::string& failure) {
  if (DevModeFieldKey(key)) {
    if (value.type != kValueInteger ||
        !WriteDevModeField(session.handle, key, value.integer, failure)) {
      failure = "the DEVMODE could not be written: " + failure;
      return false;
    }
  } else if (!session.client.Set(key, value)) {
    failure = "the library refused the write";
    return false;
  }
  session.client.Refresh();
  const std::optional<Value> back = ReadSetting(session, key, value.type);
  // The test for no value comes first, because the comparison dereferences back.
  if (!back || *back != value) {
    failure = ReadBackFailure(back);
    return false;
  }
  return true;
}

std::optional<Value> ReadCurrent(Session& session, const Setting& setting) {
  std::optional<Value> before = ReadSetting(session, setting.key, setting.value.type);
  // Stored in another registry type, it reads as something it does not hold ("wide" as 0):
  // what it holds is what it is before, so that writing repairs it.
  if (std::optional<StoredOtherwise> stored =
          FindStoredOtherwise(session.handle, setting.key, setting.value.type)) {
    before = std::move(stored->stored);
  }
  return before;
}

ChangePlan PlanChanges(Session& session, const std::vector<Setting>& settings) {
  ChangePlan plan;
  for (const Setting& setting : settings) {
    std::optional<Value> before = ReadCurrent(session, setting);
    if (before && *before == setting.value) {
      plan.unchanged.push_back(setting);
    } else {
      plan.changes.push_back(PlannedChange{setting, std::move(before)});
    }
  }
  return plan;
}

ApplyResult ApplyChanges(Session& session, const std::vector<PlannedChange>& changes) {
  ApplyResult apply;
  apply.results.reserve(changes.size());
  for (const PlannedChange& change : changes) {
    ChangeResult result;
    result.key = change.setting.key;
    result.type = change.setting.value.type;
    result.before = change.before;
    result.wanted = change.setting.value;
    apply.results.push_back(std::move(result));
  }
  for (size_t i = 0; i < apply.results.size(); ++i) {
    ChangeResult& result = apply.results[i];
    result.failure = ReadBackImpossible(session, result.type);
    if (!result.failure.empty()) {
      result.outcome = ChangeOutcome::kFailed;
      result.notWritten = true;
      apply.ok = false;
      apply.stoppedAt = result.key;
      apply.notTried = apply.results.size() - 1;
      return apply;
    }
  }
  // From the journal's begin record to the end of the put-back, a stop request is left to this
  // change.
  const WritingChange writing;
  std::string journalError;
  if (session.recorder != nullptr && !apply.results.empty() &&
      !session.recorder->Begin(changes, journalError)) {
    ChangeResult& result = apply.results.front();
    result.outcome = ChangeOutcome::kFailed;
    result.notWritten = true;
    result.failure = "refused: the change journal could not be written (" + journalError + ")";
    apply.ok = false;
    apply.stoppedAt = result.key;
    apply.notTried = apply.results.size() - 1;
    return apply;
  }
  for (size_t i = 0; i < apply.results.size(); ++i) {
    ChangeResult& result = apply.results[i];
    // A stop request is looked at before each value: what was written is put back, this one and
    // the rest are left alone.
    const bool stopped = StopRequested();
    if (stopped) {
      apply.interrupted = true;
      result.failure = "interrupted: not written";
      result.notWritten = true;
    } else if (WriteAndVerify(session, result.key, result.wanted, result.failure)) {
      result.outcome = ChangeOutcome::kWritten;
      continue;
    }
    result.outcome = ChangeOutcome::kFailed;
    apply.ok = false;
    apply.stoppedAt = result.key;
    apply.notTried = apply.results.size() - i - 1;
    // Last changed first: the failed setting itself (it may be half-written, a table without its
    // size), then those written before it.
    for (size_t back = stopped ? i : i + 1; back-- > 0;) {
      PutBack(session, apply.results[back]);
      apply.putBack += apply.results[back].putBack ? 1 : 0;
    }
    break;
  }
  if (session.recorder != nullptr && session.recorder->Begun()) {
    session.recorder->Applied(apply);
  }
  return apply;
}

std::vector<PlannedChange> SettingsNotHeld(Session& session, const std::vector<Setting>& settings) {
  session.client.Refresh();
  return PlanChanges(session, settings).changes;
}

}  // namespace korvane::tool
