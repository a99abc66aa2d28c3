/*
 * Turns the argument strings into a filled Request, or into an exit status when the run ends at
 * the command line. CommandLine declares the options to CLI11 bound directly to the request's
 * fields, so a parse writes the request as it goes. ParseCommandLine drives it: it parses,
 * translates the exceptions CLI11 throws into help, version or a one-line usage error, then looks
 * up the command and checks the rules that span several options. Given and Check read what the
 * parse left behind, so they mean something only after Parse has run.
 */
#include "tools/cli/command_line.h"

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>

#include "tools/client/nearest_name.h"
#include "tools/client/text.h"

#ifndef KORVANE_VERSION
// Must be a string literal, as it is joined to its neighbours by literal concatenation in the
// version flag and in the JSON document.
#define KORVANE_VERSION "0"
#endif

namespace korvane::tool {
namespace {

// The text starts on the line of the opening delimiter, so it follows the last row of the type
// table without a blank line.
constexpr const char* kFooterRest =
    R"(Export files hold the same forms as JSON values (hexadecimal and text as JSON strings).
A value that begins with "-" follows "--": korvane set KEY -- -1

Every write is read back from the printer; a value that did not take is reported.
Exit status: 0 success, 1 a request failed, 2 a usage error; diff --exit-code: 0 the same,
1 a setting differs, 2 the comparison failed or a usage error.
)";

// The help's closing text: the value types from their table, then the rest.
std::string Footer() {
  std::string footer = "Value types (--type takes the name or the library's code):\n";
  for (const ValueType type : kAllTypes) {
    std::string name(ShortTypeName(type));
    std::string code(TypeName(type));
    // The max keeps an overlong name whole, since resize to a smaller size would cut it: 4 letters
    // gain 11 spaces, while 20 letters stay 20 and push the rest of the row right.
    name.resize(std::max<size_t>(name.size(), 15), ' ');
    code.resize(std::max<size_t>(code.size(), 14), ' ');
    footer += "  " + name + "  " + code + "  " + std::string(TypeForm(type)) + "\n";
  }
  return footer + kFooterRest;
}

constexpr const char* kTypeHelp =
    "Value type: needed for a key the tool does not know; a key it knows takes only its own";

// The command line's definition, bound to a request.
class CommandLine {
 public:
  // CLI11 keeps references to the request's fields and writes to them during Parse, so the request
  // must outlive this object.
  explicit CommandLine(Request& request);

  // CLI11 takes the arguments last first.
  void Parse(const std::vector<std::string>& arguments) {
    // A copy, because CLI11 reads from the back and uses up the vector it is given: set, KEY, 5 is
    // handed over as 5, KEY, set.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    m_app.parse(reversed);
  }

  CLI::App& App() { return m_app; }
  // The command given, if one was recognised.
  std::optional<Command> Given() const;
  std::vector<std::string> CommandNames() const;
  // False with `error` for what the parser cannot check itself.
  bool Check(std::string& error) const;

 private:
  Request& m_request;
  // The name is fixed here since the arguments come without the program's name.
  CLI::App m_app{"Reads and changes the settings of a receipt printer through the korvane library.",
                 "korvane"};
  // The pointers belong to m_app. Given finds a command through this map alone.
  std::map<Command, CLI::App*> m_commands;
  // These three options are kept so that Check can ask for their count, which tells an option
  // given with an empty value from one not given.
  CLI::Option* m_printer = nullptr;
  CLI::Option* m_value = nullptr;
  CLI::Option* m_valueFile = nullptr;
};

CommandLine::CommandLine(Request& request) : m_request(request) {
  // The tool's options are -x and --xxx alone. CLI11 would read an argument beginning with "/"
  // as an option on Windows, so an absolute path such as /tmp/x.json (under Wine) was no file.
  // Set before the commands are added, which take the setting from here.
  m_app.allow_windows_style_options(false);
  m_app.set_version_flag("--version", "korvane " KORVANE_VERSION);
  // Exactly one command. With none the parse throws, and ParseCommandLine words the error through
  // NoCommand.
  m_app.require_subcommand(1);
  // Lets the general options also stand after the command, as in korvane get KEY --json.
  // Subcommands copy this setting when they are added, so it too must come before them.
  m_app.fallthrough();
  // Subcommands inherit the footer as well, so the help of set ends with the value types that its
  // VALUE text calls "below".
  m_app.footer(Footer());
  m_printer =
      m_app
          .add_option("-p,--printer", request.printer,
                      "The printer to work on (default: the system's default printer, or the only "
                      "printer there is)")
          ->type_name("NAME");
  m_app.add_flag("--json", request.json, "Machine-readable output: one JSON document");
#if !defined(_WIN32)
  // On Windows the option does not exist: --store is refused there as an unexpected argument and
  // request.store stays empty.
  m_app
      .add_option("--store", request.store,
                  "Folder of simulated printers, one .reg file each (default: $KORVANE_STORE, "
                  "else $XDG_DATA_HOME/korvane/printers, else ~/.local/share/korvane/printers)")
      ->type_name("DIR");
#endif
  m_app
      .add_option("-m,--message", request.message,
                  "A note for the change in the printer's journal (set, import, undo)")
      ->type_name("TEXT");
  // PositiveNumber refuses 0, so a 0 in the request can only mean that the option was not given
  // and the default applies.
  m_app
      .add_option("--journal-limit", request.journalLimit,
                  "Size in bytes past which the printer's change journal moves its older records "
                  "into a compressed file beside it (default 16777216: 16 MiB)")
      ->type_name("BYTES")
      ->check(CLI::PositiveNumber);

  // Each subcommand needs its entry in m_commands. One left out would parse, yet Given would
  // return nothing and ParseCommandLine dereferences that result.
  m_commands[Command::kPrinters] =
      m_app.add_subcommand("printers", "List the printers that can be opened");

  CLI::App* list = m_app.add_subcommand(
      "list", "List the known settings: each one's type and value, or (not set)");
  list->add_option("PATTERN", request.pattern,
                   "Only the keys that match, with * for any text and ? for one character");
  list->add_flag("--set-only", request.setOnly, "Only the settings that are set");
  m_commands[Command::kList] = list;

  CLI::App* get = m_app.add_subcommand("get", "Print the value of one setting");
  get->add_option("KEY", request.key, "Setting key, e.g. layout.ScalingMode")->required();
  get->add_option("-t,--type", request.type, kTypeHelp)->type_name("TYPE");
  m_commands[Command::kGet] = get;

  CLI::App* set = m_app.add_subcommand("set", "Write one setting and check that it took");
  // Shares request.key and request.type with get; the two cannot collide because one run takes one
  // command.
  set->add_option("KEY", request.key, "Setting key")->required();
  // Neither VALUE nor --value-file is marked required, as either will do; Check enforces that
  // exactly one is given.
  m_value = set->add_option("VALUE", request.value, "The value, in the form of its type (below)");
  m_valueFile =
      set->add_option("--value-file", request.valueFile,
                      "Take the value from FILE (\"-\": standard input), without its last line "
                      "end; for a value too long for the command line")
          ->type_name("FILE");
  set->add_option("-t,--type", request.type, kTypeHelp)->type_name("TYPE");
  m_commands[Command::kSet] = set;

  CLI::App* exportCommand =
      m_app.add_subcommand("export", "Write every setting that is set as JSON, to FILE or stdout");
  // Optional, unlike the FILE of import and diff: when it is left out, request.file stays empty.
  exportCommand->add_option("FILE", request.file, "File to write (default: standard output)");
  exportCommand->add_flag("--all", request.all,
                          "A whole printer: every value under its PrinterDriverData, typed by "
                          "its registry type (binary data as byte-array), and what its DEVMODE "
                          "holds (layout, devmode:cutter.* ...): imported onto another printer, "
                          "it gives the same values");
  m_commands[Command::kExport] = exportCommand;

  CLI::App* importCommand = m_app.add_subcommand(
      "import",
      "Apply an export file: check it whole, write what differs, read each back, and put back "
      "what was changed when a write fails");
  importCommand->add_option("FILE", request.file, "Export file (\"-\": standard input)")
      ->required();
  importCommand->add_flag("--dry-run", request.dryRun, "Show what would change; write nothing");
  m_commands[Command::kImport] = importCommand;

  CLI::App* diff =
      m_app.add_subcommand("diff", "Show what importing FILE would change; write nothing");
  diff->add_option("FILE", request.file, "Export file (\"-\": standard input)")->required();
  diff->add_flag("--exit-code", request.exitCode,
                 "Exit as diff(1) does: 1 when a setting differs, 2 when the comparison failed");
  m_commands[Command::kDiff] = diff;

  CLI::App* serve = m_app.add_subcommand(
      "serve", "Serve the settings as a page in the browser, on this machine, until Ctrl-C");
  serve->add_option("--port", request.serve.port, "Port to listen on (default 0: a free one)")
      ->check(CLI::Range(0, 65535));
  serve
      ->add_option("--listen", request.serve.listen,
                   "Address to listen on, one of this machine's (default 127.0.0.1: this machine "
                   "only; not 0.0.0.0 or ::, which the page's Host check would refuse)")
      ->type_name("ADDRESS");
  serve->add_flag("--open", request.serve.open, "Open the page in the browser");
  serve
      ->add_option("--address-file", request.serve.addressFile,
                   "Write the addresses to open (they carry the server's secret) to FILE, made "
                   "readable by you alone, instead of the output; needed when the output is not "
                   "a terminal")
      ->type_name("FILE");
  m_commands[Command::kServe] = serve;

  CLI::App* history = m_app.add_subcommand(
      "history", "List the printer's changes from its journal, newest first, one line each");
  history->add_option("--since", request.since, "Only changes at or after TIME (UTC, ISO 8601)")
      ->type_name("TIME");
  // A limit of 0 is accepted and means the same as leaving the option out: every change.
  history->add_option("--limit", request.limit, "At most N changes")->type_name("N");
  history->add_flag("--verify", request.verify,
                    "Check the journal's chain of records; exit 1 naming the first bad one");
  history->add_flag("--check", request.check,
                    "Compare every setting the journal knows with the printer; record and show "
                    "those changed outside korvane, and exit 1 when there are any");
  m_commands[Command::kHistory] = history;

  CLI::App* show = m_app.add_subcommand("show", "Show one change: its settings, before -> after");
  show->add_option("ID", request.change, "The change id (6 or more of its first digits)")
      ->required();
  m_commands[Command::kShow] = show;

  CLI::App* undo = m_app.add_subcommand(
      "undo", "Write a change's before-values back, as a new change recorded as its undo");
  undo->add_option("ID", request.change, "The change id (6 or more of its first digits)")
      ->required();
  undo->add_flag("--dry-run", request.dryRun, "Show what would change; write nothing");
  undo->add_flag("--force", request.force,
                 "Also write back settings changed again since that change");
  m_commands[Command::kUndo] = undo;

  m_commands[Command::kRecover] = m_app.add_subcommand(
      "recover", "Put back a change that the printer's journal shows begun and never finished");
}

std::optional<Command> CommandLine::Given() const {
  for (const auto& [command, app] : m_commands) {
    // True as soon as the command's name has been read, even if its own arguments then fail. The
    // error handling relies on this to tell a bad command from a bad argument.
    if (app->parsed()) {
      return command;
    }
  }
  return std::nullopt;
}

std::vector<std::string> CommandLine::CommandNames() const {
  std::vector<std::string> names;
  // The empty filter selects every subcommand; a call without an argument would return just those
  // parsed.
  for (const CLI::App* command : m_app.get_subcommands({})) {
    names.push_back(command->get_name());
  }
  return names;
}

bool CommandLine::Check(std::string& error) const {
  // A script's empty variable must not fall back to the default printer and change another one.
  if (m_printer->count() > 0 && m_request.printer.empty()) {
    error = "the printer name is empty";
    return false;
  }
  // The two tests are equal when both forms are missing or both are given, and differ when there
  // is exactly one. Counting, instead of looking for empty text, lets an empty VALUE be written as
  // a value.
  if (Given() == Command::kSet && (m_value->count() == 0) == (m_valueFile->count() == 0)) {
    error = "set takes the value either as VALUE or with --value-file FILE";
    return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // The separator depends on the text so far, not on the position, so empty words at the start
    // leave no leading space.
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// `remaining` in the order the arguments gave them (the parser hands them over last first).
std::vector<std::string> InGivenOrder(const std::vector<std::string>& arguments,
                                      std::vector<std::string> remaining) {
  std::vector<std::string> ordered;
  for (const std::string& argument : arguments) {
    // Matched by text: for get k x y with y, x remaining, the result is x, y. A remaining word
    // that equals no argument is dropped, so the result can be empty.
    const auto found = std::find(remaining.begin(), remaining.end(), argument);
    if (found != remaining.end()) {
      ordered.push_back(argument);
      // Each match is used up, so a word remaining once is not listed twice when the arguments
      // repeat it.
      remaining.erase(found);
    }
  }
  return ordered;
}

// The usage error for arguments that named no command, or an unknown one.
std::string NoCommand(const CommandLine& line, const std::vector<std::string>& unexpected) {
  const std::vector<std::string> names = line.CommandNames();
  // Options are skipped to find the word meant as the command: in --foo lst it is lst. An empty
  // argument counts as a word and is reported as unknown command "".
  const auto word = std::find_if(unexpected.begin(), unexpected.end(),
                                 [](const std::string& a) { return a.empty() || a[0] != '-'; });
  if (word == unexpected.end()) {
    return "no command given; the commands are: " + Joined(names);
  }
  std::string message = "unknown command \"" + *word + "\"";
  if (const std::optional<std::string> nearest = NearestName(*word, names)) {
    return message + "; did you mean \"" + *nearest + "\"?";
  }
  return message + "; the commands are: " + Joined(names);
}

}  // namespace

int Usage(std::ostream& err, const std::string& message) {
  // The message may quote words from the command line, so it passes through Printable before it is
  // written.
  err << "korvane: " << Printable(message) << " (see korvane --help)\n";
  return 2;
}

bool WantsJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // What follows "--" is data: in set KEY -- --json the last word is the value, not a request
    // for JSON.
    if (argument == "--") {
      return false;
    }
    if (argument == "--json") {
      return true;
    }
  }
  return false;
}

std::optional<int> ParseCommandLine(const std::vector<std::string>& arguments, Request& request,
                                    std::ostream& out, std::ostream& err) {
  CommandLine line(request);
  // Keeps the message as it was, before Printable, in the request, and yields status 2 for the
  // caller to return.
  const auto usage = [&](const std::string& message) {
    request.usageError = message;
    return Usage(err, message);
  };
  // CallForHelp derives from ParseError, so its handler has to come first or the general one would
  // take it.
  try {
    line.Parse(arguments);
  } catch (const CLI::CallForHelp& help) {
    // Without a command, the help shows every command with all of its options.
    if (!line.Given()) {
      out << line.App().help("", CLI::AppFormatMode::All);
      return 0;
    }
    // With a command given, CLI11 prints the help of that command, not of the whole tool.
    return line.App().exit(help, out, err);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for requests that are no failure; their exit code is 0.
    if (error.get_exit_code() == 0) {
      // Reads the arguments again instead of request.json, which a parse cut short by the
      // exception may not have filled.
      if (dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr && WantsJson(arguments)) {
        out << "{\n  \"program\": \"korvane\",\n  \"version\": \"" KORVANE_VERSION "\"\n}\n";
        return 0;
      }
      return line.App().exit(error, out, err);  // --version
    }
    // The true includes what the subcommands left over, not just the top level.
    const std::vector<std::string> unexpected = InGivenOrder(arguments, line.App().remaining(true));
    // Tested before the kind of error, so that korvane lst names the unknown command whatever
    // CLI11 raised.
    if (!line.Given()) {
      return usage(NoCommand(line, unexpected));
    }
    // For get a b this reports b. If no leftover word could be matched to an argument, CLI11's own
    // text is used below.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !unexpected.empty()) {
      return usage("unexpected arguments: " + Joined(unexpected));
    }
    return usage(error.what());
  }
  // A parse that did not throw has seen one command, so Given holds a value. After a parse error
  // request.command keeps its default instead.
  request.command = *line.Given();
  std::string error;
  if (!line.Check(error)) {
    return usage(error);
  }
  return std::nullopt;
}

}  // namespace korvane::tool
