#include "tools/ansible_module/module.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tools/client/apply.h"
#include "tools/client/change_undo.h"
#include "tools/client/opened_printer.h"
#include "tools/client/printer_choice.h"
#include "tools/client/settings_client.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a
// temporary string.
std::string Quoted(std::u16string_view text) {
  std::string quoted(1, '"');
  quoted += ToUtf8(text);
  quoted += '"';
  return quoted;
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

json ChangedKeys(const std::vector<PlannedChange>& changes) {
  json keys = json::array();
  for (const PlannedChange& change : changes) {
    keys.push_back(ToUtf8(change.setting.key));
  }
  return keys;
}

// Only the settings that differ, before and after.
json Diff(const std::u16string& printer, const std::vector<PlannedChange>& changes) {
  json before = json::object();
  json after = json::object();
  for (const PlannedChange& change : changes) {
    const std::string key = ToUtf8(change.setting.key);
    before[key] = ShownValueJson(change.before);
    after[key] = ShownValueJson(change.setting.value);
  }
  json diff;
  diff["before_header"] = ToUtf8(printer);
  diff["after_header"] = ToUtf8(printer);
  diff["before"] = std::move(before);
  diff["after"] = std::move(after);
  return diff;
}

// The result of a run whose writes stopped at a failure. Only settings still holding a changed
// value count as changed, and only once they are saved.
json ApplyFailure(const std::u16string& printer, const ApplyResult& applied, bool saved,
                  const std::string& saveError, json diff) {
  std::string msg;
  json rolledBack = json::array();
  json notRolledBack = json::array();
  json stillChanged = json::array();
  for (const ChangeResult& result : applied.results) {
    if (result.outcome == ChangeOutcome::kFailed) {
      msg = "printer " + Quoted(printer) + ", key " + Quoted(result.key) + ": " + result.failure;
    }
  }
  msg += "; " + Count(applied.putBack, "setting", "settings") + " put back, " +
         std::to_string(applied.notTried) + " not tried";
  // Last changed first, as they were put back.
  for (auto it = applied.results.rbegin(); it != applied.results.rend(); ++it) {
    if (it->putBack) {
      rolledBack.push_back(ToUtf8(it->key));
    }
    if (!it->notPutBack.empty()) {
      msg += "; key " + Quoted(it->key) + " " + it->notPutBack;
      json entry;
      entry["key"] = ToUtf8(it->key);
      entry["msg"] = it->notPutBack;
      notRolledBack.push_back(std::move(entry));
      stillChanged.push_back(ToUtf8(it->key));
    }
  }
  if (!saved) {
    msg += "; the printer could not be saved: " + saveError;
    stillChanged = json::array();
  }
  json result;
  result["failed"] = true;
  result["changed"] = !stillChanged.empty();
  result["msg"] = msg;
  result["printer"] = ToUtf8(printer);
  result["settings_changed"] = std::move(stillChanged);
  result["rolled_back"] = std::move(rolledBack);
  result["not_rolled_back"] = std::move(notRolledBack);
  if (!diff.is_null()) {
    result["diff"] = std::move(diff);
  }
  return result;
}

// A failure on a chosen printer; `diff` (null for none) is what was to change, when the printer
// was read before it.
json PrinterFailure(const std::u16string& printer, const std::string& what, json diff = json()) {
  json result = ModuleFailure("printer " + Quoted(printer) + ": " + what);
  result["printer"] = ToUtf8(printer);
  if (!diff.is_null()) {
    result["diff"] = std::move(diff);
  }
  return result;
}

// The result of a run that writes nothing: nothing differs, or check mode.
json Unchanged(const std::u16string& printer, const ChangePlan& plan, bool checkMode, bool diff) {
  json result;
  result["changed"] = !plan.changes.empty();
  result["msg"] = Count(plan.changes.size(), "setting", "settings") +
                  (checkMode ? " would change, " : " changed, ") +
                  std::to_string(plan.unchanged.size()) + " unchanged" +
                  (checkMode ? " (check mode: nothing written)" : "");
  result["printer"] = ToUtf8(printer);
  result["settings_changed"] = ChangedKeys(plan.changes);
  if (diff) {
    result["diff"] = Diff(printer, plan.changes);
  }
  return result;
}

// The printer the arguments name, else the one the tool would choose. False with `failure`.
bool ResolvePrinter(const ModuleArguments& arguments, const PrinterSource& source,
                    std::u16string& printer, json& failure) {
  if (arguments.printer) {
    // Reported as the printer calls itself; a name no printer has is left for the open to refuse.
    printer = FindPrinterNamed(source, *arguments.printer).value_or(*arguments.printer);
    return true;
  }
  std::string error;
  switch (ChooseDefaultPrinter(source, printer, error)) {
    case PrinterChoice::kChosen:
      return true;
    case PrinterChoice::kAmbiguous:
      failure = ModuleFailure("printer: there is no default printer; name one of " + error);
      return false;
    case PrinterChoice::kFailed:
      break;
  }
  failure = ModuleFailure(error);
  return false;
}

// For a printer that could not be opened: the printers there are, when `printer` is none of them.
std::string ThePrinters(const PrinterSource& source, const std::u16string& printer) {
  std::vector<std::u16string> names;
  std::string error;
  if (FindPrinterNamed(source, printer) || !source.Printers(names, error)) {
    return {};
  }
  return names.empty() ? "; there is no printer" : "; the printers are " + QuotedNames(names);
}

// Writes the planned changes and saves the printer; the result says what is true afterwards.
json Apply(OpenedPrinter& opened, const ChangePlan& plan, bool diff) {
  Session& session = opened.GetSession();
  const std::u16string printer = session.printer;
  const ApplyResult applied = ApplyChanges(session, plan.changes);
  // Even a failed run may have changed the printer (what could not be put back): save it.
  std::string saveError;
  const bool saved = opened.Commit(saveError);
  if (!applied.ok) {
    return ApplyFailure(printer, applied, saved, saveError,
                        diff ? Diff(printer, plan.changes) : json());
  }
  if (!saved) {
    return PrinterFailure(printer, "the changes could not be saved: " + saveError,
                          diff ? Diff(printer, plan.changes) : json());
  }
  json result;
  result["changed"] = true;
  result["msg"] = Count(plan.changes.size(), "setting", "settings") + " changed, " +
                  std::to_string(plan.unchanged.size()) + " unchanged";
  result["printer"] = ToUtf8(printer);
  result["settings_changed"] = ChangedKeys(plan.changes);
  if (diff) {
    result["diff"] = Diff(printer, plan.changes);
  }
  return result;
}

}  // namespace

json ModuleFailure(const std::string& msg) {
  json result;
  result["failed"] = true;
  result["changed"] = false;
  result["msg"] = msg;
  result["settings_changed"] = json::array();
  return result;
}

json RunSettingsModule(const ModuleArguments& arguments, const ToolEnvironment& environment) {
  // Ansible runs the module from a copy in a temporary folder, where korvane.dll is not.
  KorvaneLibrary library(LibrarySearch::kProgramFolderThenPath);
  std::string error;
  if (!library.Load(error)) {
    return ModuleFailure(error);
  }
  const std::unique_ptr<PrinterSource> source =
      MakePrinterSource(arguments.store, environment, error);
  if (!source) {
    // A store folder that cannot be listed is the play's argument: the message says which.
    return ModuleFailure(arguments.store ? "store: " + error : error);
  }
  json warnings = json::array();
  for (const std::string& warning : source->Warnings()) {
    warnings.push_back(warning);
  }
  std::u16string printer;
  json result;
  if (!ResolvePrinter(arguments, *source, printer, result)) {
    return result;
  }

  // Read first, under no more than a shared hold: a run that changes nothing needs no write
  // access to the printer and creates nothing (on Linux, no lock file in a read-only store).
  // Recorded in the printer's journal as Ansible's, with the play and the task; a check-mode run
  // records nothing and leaves an unfinished change for a run that may write.
  JournalOptions journal;
  journal.origin.program = "ansible";
  journal.origin.play = arguments.play;
  journal.origin.task = arguments.task;
  journal.origin.message = arguments.message.value_or("");
  journal.recover = !arguments.checkMode;
  if (arguments.journalLimit > 0) {
    journal.limit = arguments.journalLimit;
  }
  JournalChange undone;
  if (arguments.undo) {
    JournalPlace place;
    if (!source->JournalOf(printer, place, error) ||
        !Journal(place).FindChange(*arguments.undo, undone, error)) {
      return PrinterFailure(printer, "undo: " + error);
    }
    journal.undoOf = undone.begin.change;
  }
  OpenedPrinter opened(library.Exports());
  opened.SetJournal(std::move(journal));
  bool complete = false;
  if (!opened.Open(*source, printer, PrinterAccess::kRead, complete, error)) {
    return PrinterFailure(printer, error + ThePrinters(*source, printer));
  }
  for (const std::string& line : opened.Recoveries()) {
    warnings.push_back("printer " + Quoted(printer) + ": " + line);
  }
  // The settings wanted: those given, or the before-values of the change undone. A setting that
  // the undo would not write back (changed again since) fails the task before anything is written.
  std::vector<Setting> wanted = arguments.settings;
  const auto planUndo = [&](json& failure) {
    const UndoPlan undo = PlanUndo(opened.GetSession(), undone, false);
    if (!undo.skipped.empty()) {
      std::string msg = "undo of " + undone.begin.change + ": ";
      for (size_t i = 0; i < undo.skipped.size(); ++i) {
        msg += (i == 0 ? "key " : "; key ") + Quoted(undo.skipped[i].first) + " " +
               undo.skipped[i].second;
      }
      failure = PrinterFailure(printer, msg + "; nothing was written");
      return false;
    }
    wanted = undo.settings;
    return true;
  };
  if (arguments.undo && !planUndo(result)) {
    return result;
  }
  if (!complete) {
    warnings.push_back("printer " + Quoted(printer) +
                       ": the library found no DEVMODE with an OEM area; single values cannot be "
                       "read and the layout cannot be written");
  }
  ChangePlan plan = PlanChanges(opened.GetSession(), wanted);
  if (!arguments.checkMode && !plan.changes.empty()) {
    // Then for the change, planned again under its hold: another run may have changed the
    // printer since it was read.
    const json planned = arguments.diff ? Diff(printer, plan.changes) : json();
    if (!opened.Open(*source, printer, PrinterAccess::kChange, complete, error)) {
      result = PrinterFailure(printer, error, planned);
    } else if (arguments.undo && !planUndo(result)) {
      // changed meanwhile: `result` says which
    } else {
      plan = PlanChanges(opened.GetSession(), wanted);
      result = plan.changes.empty() ? Unchanged(printer, plan, false, arguments.diff)
                                    : Apply(opened, plan, arguments.diff);
    }
  } else {
    result = Unchanged(printer, plan, arguments.checkMode, arguments.diff);
  }
  // The change the journal recorded (done or put back), which `undo` takes.
  if (const std::optional<std::string> change = opened.ChangeId()) {
    result["change_id"] = *change;
  }
  if (!warnings.empty()) {
    result["warnings"] = std::move(warnings);
  }
  return result;
}

json RunSettingsModuleFile(const std::string& argumentsFile, const ToolEnvironment& environment) {
  ModuleArguments arguments;
  std::string error;
  if (!ReadModuleArguments(argumentsFile, arguments, error)) {
    return ModuleFailure(error);
  }
  return RunSettingsModule(arguments, environment);
}

}  // namespace korvane::tool
