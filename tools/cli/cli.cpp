#include "tools/cli/cli.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/history_commands.h"
#include "tools/client/catalogue.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/opened_printer.h"
#include "tools/client/printer_choice.h"
#include "tools/client/settings_client.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"
#include "tools/serve/serve_command.h"

namespace korvane::tool {
namespace {

// The key in the catalogue's spelling, as the library must be given it; false for text that
// cannot be a key.
bool ParseKey(const std::string& text, std::u16string& key, std::string& error) {
  if (!Utf8ToUtf16(text, key)) {
    error = "the key is not valid UTF-8";
    return false;
  }
  if (key.empty()) {
    error = "the key is empty";
    return false;
  }
  if (HasControlCharacter(key)) {
    error = "the key holds a control or bidirectional formatting character";
    return false;
  }
  key = CatalogueSpelling(key);
  return true;
}

// The type that --type names, else the catalogue's.
bool ResolveType(const std::u16string& key, const std::string& typeName, ValueType& type,
                 std::string& error) {
  if (!CheckDevModeKey(key, error)) {
    return false;
  }
  if (!typeName.empty()) {
    const std::optional<ValueType> named = ParseTypeName(typeName);
    if (!named) {
      error = "unknown value type \"" + Excerpt(typeName) + "\"";
      return false;
    }
    if (!CheckType(key, *named, error)) {
      error += "; leave out --type";
      return false;
    }
    type = *named;
    return true;
  }
  if (const CatalogueEntry* entry = FindCatalogueEntry(key)) {
    type = entry->type;
    return true;
  }
  if (DevModeFieldKey(key)) {
    type = kValueInteger;
    return true;
  }
  error = "the key \"" + Excerpt(ToUtf8(key)) +
          "\" is not one the tool knows; give its type with --type";
  return false;
}

// The printer named on the command line, else the system's default, else the only one there is.
int ChoosePrinter(const PrinterSource& source, const std::string& named, std::u16string& printer,
                  Output& output) {
  if (!named.empty()) {
    printer = ToUtf16(named);
    return kExitOk;
  }
  std::string error;
  switch (ChooseDefaultPrinter(source, printer, error)) {
    case PrinterChoice::kChosen:
      return kExitOk;
    case PrinterChoice::kAmbiguous:
      error = "choose a printer with --printer NAME: " + error;
      output.failures.push_back(Failure{{}, {}, error});
      return Usage(output.err, error);
    case PrinterChoice::kFailed:
      break;
  }
  ReportFailure(output, {}, {}, error);
  return kExitFailure;
}

// All of a stream, or of standard input for "-"; false when it cannot be read.
bool ReadInput(const std::string& file, const ToolEnvironment& environment, std::string& text,
               std::string& error) {
  if (file == "-") {
    if (environment.input == nullptr) {
      error = "standard input: there is none";
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(*environment.input),
                std::istreambuf_iterator<char>());
    return true;
  }
  if (!ReadTextFile(file, text, error)) {
    error = Excerpt(file, 200) + ": " + error;
    return false;
  }
  return true;
}

// The name an input file goes by in messages.
std::string InputName(const std::string& file) {
  return file == "-" ? "standard input" : file;
}

// The value of `set`: the argument, or the file's text without its last line end.
bool ValueText(const Request& request, const ToolEnvironment& environment, std::string& text,
               std::string& error) {
  if (request.valueFile.empty()) {
    text = request.value;
    return true;
  }
  if (!ReadInput(request.valueFile, environment, text, error)) {
    return false;
  }
  if (text.ends_with('\n')) {
    text.pop_back();
    if (text.ends_with('\r')) {
      text.pop_back();
    }
  }
  return true;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// For a printer that could not be opened: the printers there are, when it is not one of them.
std::string OtherPrinters(const PrinterSource& source, std::u16string_view printer) {
  std::vector<std::u16string> names;
  std::string error;
  if (!source.Printers(names, error) ||
      std::any_of(names.begin(), names.end(),
                  [&](const std::u16string& name) { return SameName(name, printer); })) {
    return {};
  }
  return names.empty() ? "; there is no printer" : "; the printers are " + QuotedNames(names);
}

// The status, unless what was printed on standard output did not all reach it (a full disk, a
// closed pipe): then the command failed, whatever it did.
int CheckOutput(std::ostream& out, std::ostream& err, int status) {
  if (out.flush()) {
    return status;
  }
  err << "korvane: cannot write to standard output\n";
  return kExitFailure;
}

}  // namespace

int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            const ToolEnvironment& environment) {
  Request request;
  // With --json, a usage error is a failure document too.
  const auto usageDocument = [&](const std::string& message) {
    const Failure failure{ToUtf16(request.printer), ToUtf16(request.key), message};
    out << JsonText(FailureDocument({failure}, {}, {}));
  };
  if (const std::optional<int> status = ParseCommandLine(arguments, request, out, err)) {
    if (*status == kExitUsage && WantsJson(arguments)) {
      usageDocument(request.usageError);
    }
    return CheckOutput(out, err, *status);
  }
  const Command command = request.command;
  const auto usage = [&](const std::string& message) {
    if (request.json) {
      usageDocument(message);
    }
    return CheckOutput(out, err, Usage(err, message));
  };

  // Everything that can be checked without the printer, first.
  std::u16string key;
  ValueType type = kValueInteger;
  Value value;
  std::string error;
  if (command == Command::kGet || command == Command::kSet) {
    if (!ParseKey(request.key, key, error) ||
        (command == Command::kSet && !CheckSettingKey(key, error)) ||
        !ResolveType(key, request.type, type, error)) {
      return usage(error);
    }
  }
  if (command == Command::kSet) {
    std::string text;
    if (!ValueText(request, environment, text, error)) {
      err << "korvane: " << Printable(error) << '\n';
      return kExitFailure;
    }
    const std::string valueFor = "the value for \"" + Excerpt(ToUtf8(key)) + "\" as " +
                                 std::string(ShortTypeName(type)) + ": ";
    if (!ParseValueText(type, text, value, error) || !CheckWritable(key, value, error)) {
      return usage(valueFor + error);
    }
  }
  ListFilter filter{request.pattern, request.setOnly};
  std::ostringstream results;
  Output output{results, err, request.json, {}};
  std::u16string printer = ToUtf16(request.printer);
  bool differs = false;  // diff: a setting differs
  const auto perform = [&]() -> int {
    std::vector<Setting> settings;
    if (command == Command::kImport || command == Command::kDiff) {
      std::string text;
      std::vector<std::string> problems;
      if (!ReadInput(request.file, environment, text, error)) {
        problems.push_back(error);
      } else {
        ParseSettings(text, InputName(request.file), settings, problems);
      }
      if (!problems.empty()) {
        for (const std::string& problem : problems) {
          ReportFailure(output, {}, {}, problem);
        }
        err << "korvane: " << Printable(Excerpt(InputName(request.file), 200))
            << ": nothing was changed\n";
        return kExitFailure;
      }
    }

    KorvaneLibrary library;
    if (!library.Load(error)) {
      ReportFailure(output, {}, {}, error);
      return kExitFailure;
    }
    const std::optional<std::string> store =
        request.store.empty() ? std::nullopt : std::optional<std::string>(request.store);
    const std::unique_ptr<PrinterSource> source = MakePrinterSource(store, environment, error);
    if (!source) {
      ReportFailure(output, {}, {}, error);
      return kExitFailure;
    }
    // Files of the store that could not be read concern only the commands that list the store,
    // and a printer that was not found, which one of them may have been meant to hold.
    const std::vector<std::string> warnings = source->Warnings();
    const auto reportWarnings = [&] {
      for (const std::string& warning : warnings) {
        ReportFailure(err, {}, {}, "warning: " + warning);
      }
    };

    // Checked before the printer is opened: an export must not replace a printer's file.
    if (command == Command::kExport && !request.file.empty() && request.file != "-" &&
        !source->CheckExportTarget(request.file, error)) {
      ReportFailure(output, {}, {},
                    "cannot write the export file " + Excerpt(request.file, 200) + ": " + error);
      return kExitFailure;
    }

    if (command == Command::kServe) {
      reportWarnings();
      // The address is printed at once, not held back with the results.
      ServeRequest serve = request.serve;
      serve.printer = request.printer;
      return RunServe(serve, library.Exports(), *source, out, err);
    }

    if (command == Command::kPrinters) {
      std::vector<std::u16string> names;
      if (!source->Printers(names, error)) {
        ReportFailure(output, {}, {}, error);
        return kExitFailure;
      }
      reportWarnings();
      return ListPrinters(names, warnings, output);
    }

    if (const int status = ChoosePrinter(*source, request.printer, printer, output);
        status != kExitOk) {
      reportWarnings();
      return status;
    }

    // The printer's change journal: what history, show and undo read, and what every change
    // records itself in.
    JournalOptions journalOptions;
    journalOptions.origin.program = "korvane";
    journalOptions.origin.message = request.message;
    if (request.journalLimit > 0) {
      journalOptions.limit = request.journalLimit;
    }
    JournalPlace place;
    const bool journalCommand =
        command == Command::kHistory || command == Command::kShow || command == Command::kUndo;
    if (journalCommand && !source->JournalOf(printer, place, error)) {
      ReportFailure(output, printer, {}, error + OtherPrinters(*source, printer));
      return kExitFailure;
    }
    const Journal journal(place, journalOptions.limit);
    if (command == Command::kHistory && request.verify) {
      return VerifyJournal(journal, printer, output);
    }
    if (command == Command::kHistory && !request.check) {
      return ShowHistory(
          journal, printer,
          HistoryFilter{
              request.since.empty() ? std::nullopt : std::optional<std::string>(request.since),
              request.limit},
          output);
    }
    if (command == Command::kShow) {
      return ShowChange(journal, printer, request.change, output);
    }
    JournalChange undone;
    if (command == Command::kUndo) {
      if (!journal.FindChange(request.change, undone, error)) {
        ReportFailure(output, printer, {}, error);
        return kExitFailure;
      }
      journalOptions.undoOf = undone.begin.change;
    }

    const bool writes =
        command == Command::kSet ||
        ((command == Command::kImport || command == Command::kUndo) && !request.dryRun) ||
        command == Command::kRecover;
    OpenedPrinter opened(library.Exports());
    opened.SetJournal(journalOptions);
    bool complete = false;
    // Read first: a set or import that finds every value already held writes nothing, needs no
    // write access and creates nothing. Only one that has something to write takes the printer
    // for the change, and the command then reads it again under that hold.
    const auto openFor = [&](PrinterAccess access) {
      if (opened.Open(*source, printer, access, complete, error)) {
        return true;
      }
      const std::string others = OtherPrinters(*source, printer);
      ReportFailure(output, printer, {}, error + others);
      if (!others.empty()) {
        reportWarnings();
      }
      return false;
    };
    // A change found unfinished is put back as the printer is opened: said on standard error
    // (for `recover`, on standard output).
    const auto sayRecoveries = [&] {
      if (command != Command::kRecover) {
        for (const std::string& line : opened.Recoveries()) {
          ReportFailure(err, printer, {}, line);
        }
      }
    };
    const bool recovering = command == Command::kRecover;
    if (!openFor(recovering ? PrinterAccess::kChange : PrinterAccess::kRead)) {
      sayRecoveries();
      return kExitFailure;
    }
    std::vector<JournalSetting> outside;  // history --check
    if (command == Command::kHistory) {
      outside = ChangedOutside(opened.GetSession(), journal, error);
      if (!outside.empty()) {
        // Recorded under the hold for a change, as found then.
        if (!openFor(PrinterAccess::kChange)) {
          return kExitFailure;
        }
        outside = ChangedOutside(opened.GetSession(), journal, error);
        if (!outside.empty() && opened.Recorder() != nullptr &&
            !opened.Recorder()->RecordOutside(outside, error)) {
          ReportFailure(err, printer, {},
                        "warning: the change journal could not record it: " + error);
        }
      }
    }
    if (!error.empty() && command == Command::kHistory) {
      ReportFailure(output, printer, {}, "cannot read the change journal: " + error);
      return kExitFailure;
    }
    const auto wantedNow = [&]() -> std::vector<Setting> {
      if (command == Command::kSet) {
        return {Setting{key, value}};
      }
      if (command == Command::kUndo) {
        return PlanUndo(opened.GetSession(), undone, request.force).settings;
      }
      return settings;
    };
    if (writes && !recovering) {
      if (!PlanChanges(opened.GetSession(), wantedNow()).changes.empty() &&
          !openFor(PrinterAccess::kChange)) {
        sayRecoveries();
        return kExitFailure;
      }
    }
    sayRecoveries();
    for (const std::string& note : opened.Notes()) {
      ReportFailure(err, {}, {}, "warning: " + note);
    }
    if (!complete) {
      ReportFailure(err, printer, {},
                    "warning: the library found no DEVMODE with an OEM area; single values "
                    "cannot be read and the layout cannot be written");
    }
    Session& session = opened.GetSession();
    int status = kExitOk;
    switch (command) {
      case Command::kPrinters:
      case Command::kServe:
      case Command::kShow:
        break;
      case Command::kHistory:
        status = ReportOutside(printer, outside, output);
        break;
      case Command::kRecover:
        status = ReportRecoveries(printer, opened.Recoveries(), output);
        break;
      case Command::kUndo:
        status = UndoChange(session, undone, PlanUndo(session, undone, request.force),
                            request.dryRun, output);
        break;
      case Command::kList:
        status = ListSettings(session, filter, output);
        break;
      case Command::kGet:
        status = GetSetting(session, key, type, output);
        break;
      case Command::kSet:
        status = SetSetting(session, key, value, output);
        break;
      case Command::kExport:
        status = ExportSettings(
            session, request.file.empty() ? std::nullopt : std::optional<std::string>(request.file),
            request.all, output);
        break;
      case Command::kImport:
        status = ImportSettings(session, settings, request.dryRun, output,
                                source->ChangesWaitForCommit());
        break;
      case Command::kDiff:
        status = DiffSettings(session, settings, differs, output);
        break;
    }
    // Even a failed write may have changed the printer (what could not be put back): keep the
    // simulated printer's file in step with it. Until it is saved, no result is true. (Held for
    // reading only, nothing was to change, and a change found now is refused, not saved.) A
    // failed import whose changes wait for the commit is dropped instead, which leaves the
    // printer exactly as it was.
    const bool dropped =
        command == Command::kImport && status != kExitOk && source->ChangesWaitForCommit();
    if (dropped) {
      opened.Drop();
    }
    if (writes && !dropped && !opened.Commit(error)) {
      results.str("");
      ReportFailure(output, printer, {}, "the changes could not be saved: " + error);
      return kExitFailure;
    }
    return status;
  };
  int status = perform();
  // The results, now that they hold; with --json, a request that failed without any gives a
  // document that says why.
  if (!results.str().empty()) {
    out << results.str();
  } else if (status != kExitOk && request.json) {
    out << JsonText(FailureDocument(output.failures, printer, key));
  }
  status = CheckOutput(out, err, status);
  // diff --exit-code answers as diff(1) does: 1 when a setting differs, 2 for trouble.
  if (command == Command::kDiff && request.exitCode) {
    status = status != kExitOk ? kExitDiffTrouble : (differs ? kExitDiffers : kExitOk);
  }
  return status;
}

}  // namespace korvane::tool
