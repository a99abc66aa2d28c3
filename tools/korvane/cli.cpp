/*
 * Turns the argument list into one request and carries it out, returning the exit status. RunTool
 * parses the arguments into a Request, then checks key, type and value before the library is
 * loaded. The perform lambda then goes through settings file, library, printer source, printer and
 * session in that order, each later step relying on the earlier ones. Command results collect in a
 * string stream and are passed on only after a change has been committed, while failures are
 * written to the error stream at once. Serving is the exception, since it writes to the caller's
 * stream directly.
 */
#include "tools/korvane/cli.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "tools/korvane/catalogue.h"
#include "tools/korvane/commands.h"
#include "tools/korvane/opened_printer.h"
#include "tools/korvane/printer_choice.h"
#include "tools/korvane/serve/serve_command.h"
#include "tools/korvane/settings_client.h"
#include "tools/korvane/text.h"
#include "tools/korvane/value_codec.h"

#ifndef KORVANE_VERSION
// Has to be a string literal, because RunTool joins it to "korvane " by literal concatenation.
#define KORVANE_VERSION "0"
#endif

namespace korvane::tool {
namespace {

// A raw string, so quotes and line breaks appear in the help as typed. The exit statuses repeat
// kExitOk, kExitFailure and kExitUsage by hand and must change with them.
constexpr const char* kFooter = R"(Value types (--type takes either name):
  kValueInteger   integer          decimal: 42, -1
  kValueString    string           the text itself
  kValueRecord    record           192 bytes as 384 hexadecimal digits
  kValueFontPair  font-pair        JSON list: '["Arial","Font A"]' (face, device font)
  kValueLayout    layout           192 bytes as 384 hexadecimal digits; key "layout" only
  kArrayInteger   int-array        JSON list: '[1,2,3]'
  kArrayByte      byte-array       hexadecimal digits: 1b7000
  kArrayString    string-array     JSON list: '["a","b"]'
  kArrayRecord    record-array     JSON list of hexadecimal strings
  kArrayFontPair  font-pair-array  JSON list of pairs: '[["Arial","Font A"]]'
  kArrayLayout    layout-array     JSON list of hexadecimal strings
Export files hold the same forms as JSON values (hexadecimal and text as JSON strings).
A value that begins with "-" follows "--": korvane set KEY -- -1

Every write is read back from the printer; a value that did not take is reported.
Exit status: 0 success, 1 a request failed, 2 a usage error.
)";

constexpr const char* kTypeHelp =
    "Value type: needed for a key the tool does not know; a key it knows takes only its own";

// What the command line asked for.
struct Request {
  // Empty leaves the choice to ChoosePrinter, or to RunServe for `serve`.
  std::string printer;
  bool json = false;
  // Stays empty on Windows, where the option is not registered.
  std::string store;
  std::string key;
  // Empty means the catalogue's type for the key.
  std::string type;
  std::string value;
  // Shared by export, import and diff, of which one run has at most one. Empty is possible for
  // export and means standard output.
  std::string file;
  bool dryRun = false;
};

// Returns the status so that a caller can report and leave in one statement. The message is not
// kept in Output::failures, and RunTool writes no JSON failure document for this status.
int Usage(std::ostream& err, const std::string& message) {
  err << "korvane: " << message << " (see korvane --help)\n";
  return kExitUsage;
}

// The key as the library compares it; false for text that cannot be a key.
bool ParseKey(const std::string& text, std::u16string& key, std::string& error) {
  if (!Utf8ToUtf16(text, key)) {
    error = "the key is not valid UTF-8";
    return false;
  }
  if (key.empty()) {
    error = "the key is empty";
    return false;
  }
  // Works on UTF-16 units: a tab (0x09) is refused, a space (0x20) passes.
  if (std::any_of(key.begin(), key.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; })) {
    error = "the key holds a control character";
    return false;
  }
  return true;
}

// The type that --type names, else the catalogue's.
bool ResolveType(const std::u16string& key, const std::string& typeName, ValueType& type,
                 std::string& error) {
  // A type given explicitly is tried first, but it still has to pass CheckType for this key. On
  // failure `type` is left as it was.
  if (!typeName.empty()) {
    const std::optional<ValueType> named = ParseTypeName(typeName);
    if (!named) {
      error = "unknown value type \"" + typeName + "\"";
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
  error = "the key \"" + ToUtf8(key) + "\" is not one the tool knows; give its type with --type";
  return false;
}

// The printer named on the command line, else the system's default, else the only one there is.
int ChoosePrinter(const PrinterSource& source, const std::string& named, std::u16string& printer,
                  Output& output) {
  // The name is taken without asking the source whether it exists; that is left to opening the
  // printer.
  if (!named.empty()) {
    printer = ToUtf16(named);
    return kExitOk;
  }
  std::string error;
  // An ambiguous choice is a usage error (status 2) because naming a printer settles it. A failed
  // lookup leaves the switch and is reported as a failed request (status 1).
  switch (ChooseDefaultPrinter(source, printer, error)) {
    case PrinterChoice::kChosen:
      return kExitOk;
    case PrinterChoice::kAmbiguous:
      return Usage(output.err, "choose a printer with --printer NAME: " + error);
    case PrinterChoice::kFailed:
      break;
  }
  ReportFailure(output, {}, {}, error);
  return kExitFailure;
}

}  // namespace

// Of the exceptions, only CLI::ParseError is caught here; others reach the caller.
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            const ToolEnvironment& environment) {
  // The options below are bound to these fields by reference, so the object must outlive
  // app.parse.
  Request request;
  CLI::App app{"Reads and changes the settings of a receipt printer through the korvane library.",
               "korvane"};
  app.set_version_flag("--version", "korvane " KORVANE_VERSION);
  // Exactly one subcommand, which is why the parsed() tests further down never compete and the
  // commands can share the fields of Request.
  app.require_subcommand(1);
  // Lets the tool's own options follow the subcommand, as in `korvane list --json`. Subcommands
  // inherit this setting when they are created, so it comes before the add_subcommand calls.
  app.fallthrough();
  app.footer(kFooter);
  app.add_option("-p,--printer", request.printer,
                 "The printer to work on (default: the system's default printer, or the only "
                 "printer there is)")
      ->type_name("NAME");
  app.add_flag("--json", request.json, "Machine-readable output: one JSON document");
#if !defined(_WIN32)
  app.add_option("--store", request.store,
                 "Folder of simulated printers, one .reg file each (default: $KORVANE_STORE, else "
                 "$XDG_DATA_HOME/korvane/printers, else ~/.local/share/korvane/printers)")
      ->type_name("DIR");
#endif

  CLI::App* printers = app.add_subcommand("printers", "List the printers that can be opened");
  CLI::App* list =
      app.add_subcommand("list", "List every known setting: its type and value, or (not set)");
  CLI::App* get = app.add_subcommand("get", "Print the value of one setting");
  get->add_option("KEY", request.key, "Setting key, e.g. layout.ScalingMode")->required();
  get->add_option("-t,--type", request.type, kTypeHelp)->type_name("TYPE");
  CLI::App* set = app.add_subcommand("set", "Write one setting and check that it took");
  set->add_option("KEY", request.key, "Setting key")->required();
  set->add_option("VALUE", request.value, "The value, in the form of its type (below)")->required();
  set->add_option("-t,--type", request.type, kTypeHelp)->type_name("TYPE");
  CLI::App* exportCommand =
      app.add_subcommand("export", "Write every setting that is set as JSON, to FILE or stdout");
  exportCommand->add_option("FILE", request.file, "File to write (default: standard output)");
  CLI::App* importCommand = app.add_subcommand(
      "import",
      "Apply an export file: check it whole, write what differs, read each back, and "
      "put back what was changed when a write fails");
  importCommand->add_option("FILE", request.file, "Export file")->required();
  importCommand->add_flag("--dry-run", request.dryRun, "Show what would change; write nothing");
  CLI::App* diff =
      app.add_subcommand("diff", "Show what importing FILE would change; write nothing");
  diff->add_option("FILE", request.file, "Export file")->required();
  ServeRequest serveRequest;
  CLI::App* serve = app.add_subcommand(
      "serve", "Serve the settings as a page in the browser, on this machine, until Ctrl-C");
  // 0 and 65535 are accepted; 65536 fails the parse and so ends as a usage error.
  serve->add_option("--port", serveRequest.port, "Port to listen on (default 0: a free one)")
      ->check(CLI::Range(0, 65535));
  serve
      ->add_option("--listen", serveRequest.listen,
                   "Address to listen on (default 127.0.0.1: this machine only)")
      ->type_name("ADDRESS");
  serve->add_flag("--open", serveRequest.open, "Open the page in the browser");

  try {
    // CLI11 takes a vector of arguments back to front: `get KEY` has to arrive as {"KEY", "get"}.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports help and version requests as exceptions too, told apart by their exit code of
    // 0.
    if (error.get_exit_code() == 0) {
      return app.exit(error, out, err);  // --help, --version
    }
    // Every real parse error becomes status 2, whatever code CLI11 gave it.
    return Usage(err, error.what());
  }

  // Everything that can be checked without the printer, first.
  std::u16string key;
  // Only a starting value: get and set use it after ResolveType has replaced it.
  ValueType type = kValueInteger;
  Value value;
  std::string error;
  if (get->parsed() || set->parsed()) {
    // The short circuit matters: ResolveType looks up the key that ParseKey has just filled in.
    if (!ParseKey(request.key, key, error) || !ResolveType(key, request.type, type, error)) {
      return Usage(err, error);
    }
  }
  if (set->parsed()) {
    if (!ParseValueText(type, request.value, value, error)) {
      return Usage(err, "the value for \"" + request.key + "\" as " + std::string(TypeName(type)) +
                            ": " + error);
    }
    // A value can be well formed for its type and still be one the library would store elsewhere
    // or cut short, so this second check follows the parse.
    if (!CheckWritable(key, value, error)) {
      return Usage(err, "the value for \"" + request.key + "\" as " + std::string(TypeName(type)) +
                            ": " + error);
    }
  }
  // Holding the text back lets a failed commit discard results that already claim success.
  std::ostringstream results;
  Output output{results, err, request.json, {}};
  // A lambda, so that every early return still passes through the common ending, which decides
  // what is printed.
  const auto perform = [&]() -> int {
    std::vector<Setting> settings;
    // Read before the library is loaded, so a faulty file is reported, with all its problems,
    // while no printer is open.
    if (importCommand->parsed() || diff->parsed()) {
      std::vector<std::string> problems;
      if (!ReadSettingsFile(request.file, settings, problems)) {
        for (const std::string& problem : problems) {
          ReportFailure(output, {}, {}, problem);
        }
        err << "korvane: " << request.file << ": nothing was changed\n";
        return kExitFailure;
      }
    }

    // Declared before the source and the opened printer, so it is destroyed after them and its
    // exports stay loaded as long as they exist.
    KorvaneLibrary library;
    if (!library.Load(error)) {
      ReportFailure(output, {}, {}, error);
      return kExitFailure;
    }
    // An empty option becomes no option, which lets the environment decide.
    const std::optional<std::string> store =
        request.store.empty() ? std::nullopt : std::optional<std::string>(request.store);
    const std::unique_ptr<PrinterSource> source = MakePrinterSource(store, environment, error);
    if (!source) {
      ReportFailure(output, {}, {}, error);
      return kExitFailure;
    }
    const std::vector<std::string> warnings = source->Warnings();
    for (const std::string& warning : warnings) {
      ReportFailure(output, {}, {}, warning);
    }

    if (serve->parsed()) {
      // The address is printed at once, not held back with the results.
      serveRequest.printer = request.printer;
      // Returns before a printer is chosen, so the name handed over may be empty.
      return RunServe(serveRequest, library.Exports(), *source, out, err);
    }

    if (printers->parsed()) {
      std::vector<std::u16string> names;
      if (!source->Printers(names, error)) {
        ReportFailure(output, {}, {}, error);
        return kExitFailure;
      }
      ListPrinters(names, output);
      // The names are printed even when the source had warnings, but the status then tells that
      // something went wrong.
      return warnings.empty() ? kExitOk : kExitFailure;
    }

    std::u16string printer;
    if (const int status = ChoosePrinter(*source, request.printer, printer, output);
        status != kExitOk) {
      return status;
    }
    // A dry run counts as reading: it opens the printer with read access and skips the commit.
    const bool writes = set->parsed() || (importCommand->parsed() && !request.dryRun);
    OpenedPrinter opened(library.Exports());
    bool complete = false;
    if (!opened.Open(*source, printer, writes ? PrinterAccess::kChange : PrinterAccess::kRead,
                     complete, error)) {
      ReportFailure(output, printer, {}, error);
      return kExitFailure;
    }
    if (!complete) {
      // Passing the stream instead of `output` keeps this warning out of the recorded failures, so
      // it cannot appear in the JSON failure document.
      ReportFailure(err, printer, {},
                    "warning: the library found no DEVMODE with an OEM area; single values "
                    "cannot be read and the layout cannot be written");
    }
    Session& session = opened.GetSession();
    int status = kExitOk;
    if (list->parsed()) {
      status = ListSettings(session, output);
    } else if (get->parsed()) {
      status = GetSetting(session, key, type, output);
    } else if (set->parsed()) {
      status = SetSetting(session, key, value, output);
    } else if (exportCommand->parsed()) {
      status = ExportSettings(
          session, request.file.empty() ? std::nullopt : std::optional<std::string>(request.file),
          output);
    } else if (importCommand->parsed()) {
      status = ImportSettings(session, settings, request.dryRun, output);
    } else if (diff->parsed()) {
      status = DiffSettings(session, settings, output);
    }
    // Even a failed write may have changed the printer (what could not be put back): keep the
    // simulated printer's file in step with it. Until it is saved, no result is true.
    if (writes && !opened.Commit(error)) {
      // Emptying the results also makes the ending below write the failure document when --json is
      // given.
      results.str("");
      ReportFailure(output, printer, {}, "the changes could not be saved: " + error);
      return kExitFailure;
    }
    return status;
  };
  const int status = perform();
  // The results, now that they hold; with --json, a request that failed without any gives a
  // document that says why.
  if (!results.str().empty()) {
    // Results are printed whatever the status, so a command that failed after producing some still
    // shows them.
    out << results.str();
  } else if (status == kExitFailure && request.json) {
    // Text that is not valid UTF-8 is written with replacement characters; the default handler
    // would throw here.
    out << FailureDocument(output.failures, key)
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << '\n';
  }
  return status;
}

}  // namespace korvane::tool
