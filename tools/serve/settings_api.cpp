/*
 * Turns request bodies and printer names into calls on the client code, and the results into JSON
 * answers with an HTTP status. A body is parsed and checked before the lock is taken, so a
 * malformed one opens no printer. A request on one printer then holds the API's mutex while a
 * RequestPrinter, living for that request alone, finds the name, opens the printer and lends its
 * session. Types and Check are static and need neither lock nor printer. Apply alone opens for
 * change, in a fixed order: Record, Open, compare, write, read back, Commit, ChangeId.
 */
#include "tools/serve/settings_api.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/client/apply.h"
#include "tools/client/catalogue.h"
#include "tools/client/export_file.h"
#include "tools/client/journal.h"
#include "tools/client/library_values.h"
#include "tools/client/opened_printer.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"
#include "tools/client/value_fields.h"
#include "tools/serve/json_limits.h"

namespace korvane::tool::serve {
namespace {

using json = nlohmann::ordered_json;

// With error_handler_t::replace, bytes that are not valid UTF-8 come out as U+FFFD; the default
// handler would throw, and a message quoting odd bytes would then cost the request its answer. The
// indent of -1 keeps the document on one line.
std::string Text(const json& document) {
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

ApiResponse Answer(const json& document) {
  return ApiResponse{200, Text(document), {}};
}

// "problems" is left out when the list is empty, so a reader of the answer must treat it as
// optional; "error" is there in each failure.
ApiResponse Failure(int status, const std::string& message,
                    const std::vector<std::string>& problems = {}) {
  json document;
  document["error"] = message;
  if (!problems.empty()) {
    document["problems"] = problems;
  }
  return ApiResponse{status, Text(document), {}};
}

// The request's JSON, read as the tool reads every JSON text.
bool ParseBody(const std::string& body, json& document, std::string& error) {
  if (!ParseJson(body, document, error)) {
    error = "the request is not JSON as the tool reads it: " + error;
    return false;
  }
  // A text such as [1] parses as JSON too, but the callers go on to look members up by name, which
  // needs an object.
  if (!document.is_object()) {
    error = "the request must be a JSON object";
    return false;
  }
  return true;
}

// The request's JSON and the printer it names.
bool ParsePrinterRequest(const std::string& body, json& document, std::u16string& printer,
                         std::string& error) {
  if (!ParseBody(body, document, error)) {
    return false;
  }
  // The order of the tests matters: get_ref throws on a value that is not a string, so the type is
  // tested first, and `printer` can be tested for emptiness only once the conversion has filled
  // it.
  if (!document.contains("printer") || !document["printer"].is_string() ||
      !Utf8ToUtf16(document["printer"].get_ref<const std::string&>(), printer) || printer.empty()) {
    error = "\"printer\" must name a printer";
    return false;
  }
  return true;
}

// The settings of a request's "settings" list, checked as an export file's entries are.
bool SettingsOf(const json& document, std::vector<Setting>& settings,
                std::vector<std::string>& problems) {
  if (!document.contains("settings") || !document["settings"].is_array()) {
    problems.push_back("\"settings\" must be a list of {\"key\", \"type\", \"value\"}");
    return false;
  }
  // A document with just the members that an export file has is built and written out as text
  // again, so that the page's edits go through the same parser as a file. The request's other
  // members, such as "printer" and "before", stay out of it. The last argument of ParseSettings
  // makes its messages count from 1: the first setting is reported as `the changes: entry 1
  // "printer.width"`.
  json file;
  // A whole printer's settings, from its export's plan, carry its marker back.
  if (document.contains("all")) {
    file["all"] = document["all"];
  }
  file["settings"] = document["settings"];
  return ParseSettings(Text(file), "the changes", settings, problems, 1);
}

// Apply builds its results on this object and renames "value" to "wanted" there, so a change of
// member names here must be carried over to it.
json SettingJson(const Setting& setting) {
  json entry;
  entry["key"] = ToUtf8(setting.key);
  entry["type"] = TypeName(setting.value.type);
  entry["value"] = ShownValueJson(setting.value);
  return entry;
}

// There is no default label, so a compiler that warns of unhandled enumerators points here when an
// outcome is added; until it gets a case, it would read as "not tried".
const char* OutcomeName(ChangeOutcome outcome) {
  switch (outcome) {
    case ChangeOutcome::kWritten:
      return "written";
    case ChangeOutcome::kFailed:
      return "failed";
    case ChangeOutcome::kNotTried:
      break;
  }
  return "not tried";
}

// Letters, digits, '-', '_' and '.' of the printer's name, for the download's file name.
std::string FileNameOf(const std::u16string& printer) {
  std::string name;
  // The loop runs over UTF-8 bytes, not characters: "Receipt Printer" gives
  // "Receipt-Printer.json", while a letter of two bytes gives two dashes. Quotes, slashes and line
  // breaks become dashes as well, so none of them ends up in the file name.
  for (char c : ToUtf8(printer)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '-';
  }
  return (name.empty() ? "printer" : name) + ".json";
}

// The printer of one request, opened for it; `failure` holds the answer when it cannot be.
class RequestPrinter {
 public:
  // Sets journal options that name the program from the start, for the requests that do not call
  // Record.
  RequestPrinter(const LibraryExports& exports, PrinterSource& source)
      : m_source(source), m_opened(exports) {
    JournalOptions journal;
    journal.origin.program = "korvane serve";
    m_opened.SetJournal(std::move(journal));
  }

  // Each step that can fail has its own status: 500 when the printers cannot be listed, 404 when
  // the name is not among them, 503 when the printer is there but does not open. Looking the name
  // up first is what tells the last two apart. The comparison is exact, so a name in other
  // capitals is not found.
  bool Open(const std::u16string& printer, PrinterAccess access, ApiResponse& failure) {
    std::vector<std::u16string> names;
    std::string error;
    if (!m_source.Printers(names, error)) {
      failure = Failure(500, error);
      return false;
    }
    if (std::find(names.begin(), names.end(), printer) == names.end()) {
      failure = Failure(404, "there is no printer \"" + ToUtf8(printer) + "\"");
      return false;
    }
    if (!m_opened.Open(m_source, printer, access, m_complete, error)) {
      failure = Failure(503, "printer \"" + ToUtf8(printer) + "\": " + error);
      return false;
    }
    return true;
  }

  // Meant for use after Open has returned true; both callers of Open return its failure before
  // they reach the session.
  Session& GetSession() { return m_opened.GetSession(); }
  bool Complete() const { return m_complete; }
  bool Commit(std::string& error) { return m_opened.Commit(error); }
  // The change's note and the change it undoes, for the journal (before Open).
  void Record(const std::string& message, const std::string& undoOf) {
    // SetJournal gets a fresh set of options here, not an addition to the constructor's, so the
    // program has to be named again.
    JournalOptions journal;
    journal.origin.program = "korvane serve";
    journal.origin.message = message;
    journal.undoOf = undoOf;
    m_opened.SetJournal(std::move(journal));
  }
  std::optional<std::string> ChangeId() const { return m_opened.ChangeId(); }

 private:
  PrinterSource& m_source;
  OpenedPrinter m_opened;
  bool m_complete = false;
};

// Runs `use` on a printer opened for one request, under the API's lock; the answer is the
// failure when the printer cannot be opened.
template <typename Use>
ApiResponse WithPrinter(std::mutex& mutex, const LibraryExports& exports, PrinterSource& source,
                        const std::u16string& printer, PrinterAccess access, Use&& use) {
  // Declared before `opened`, the lock is released after it: the printer's object is destroyed
  // while other requests still wait. `use` runs under the lock too, and std::mutex is not
  // recursive, so it must not call a method of SettingsApi that locks.
  std::lock_guard<std::mutex> lock(mutex);
  ApiResponse failure;
  RequestPrinter opened(exports, source);
  if (!opened.Open(printer, access, failure)) {
    return failure;
  }
  return use(opened);
}

// The same, to read the printer that a query parameter names: `use(printer, opened)`.
template <typename Use>
ApiResponse WithQueryPrinter(std::mutex& mutex, const LibraryExports& exports,
                             PrinterSource& source, const std::string& name, Use&& use) {
  std::u16string printer;
  // An empty name and one that is not UTF-8 (the query printer=%FF) get the same 400, before the
  // lock is taken.
  if (!Utf8ToUtf16(name, printer) || printer.empty()) {
    return Failure(400, "the \"printer\" parameter must name a printer");
  }
  return WithPrinter(mutex, exports, source, printer, PrinterAccess::kRead,
                     [&](RequestPrinter& opened) { return use(printer, opened); });
}

// The newest changes the history shows, and the longest note or id a change takes.
constexpr size_t kHistoryShown = 50;
constexpr size_t kMessageMaximum = 4096;

}  // namespace

// Both references are kept for the object's life, so the library's exports and the printer source
// must outlive it.
SettingsApi::SettingsApi(const LibraryExports& exports, PrinterSource& source,
                         std::optional<std::u16string> selected)
    : m_exports(exports), m_source(source), m_selected(std::move(selected)) {}

ApiResponse SettingsApi::Printers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::u16string> names;
  std::string error;
  if (!m_source.Printers(names, error)) {
    return Failure(500, error);
  }
  json document;
  document["printers"] = json::array();
  for (const std::u16string& name : names) {
    document["printers"].push_back(ToUtf8(name));
  }
  // Both branches are made json so that a missing selection becomes null. The name is the one
  // given at construction and is not compared with the list, so it may name a printer that the
  // list lacks.
  document["selected"] = m_selected ? json(ToUtf8(*m_selected)) : json(nullptr);
  return Answer(document);
}

ApiResponse SettingsApi::Types() {
  json document;
  document["types"] = json::array();
  for (const ValueType type : kAllTypes) {
    // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
    // this is one object of three members, not a list of lists.
    json entry = {
        {"type", TypeName(type)}, {"name", ShortTypeName(type)}, {"form", TypeForm(type)}};
    // The limits that the page's hints name.
    if (type == kValueInteger || type == kArrayInteger) {
      entry["minimum"] = std::numeric_limits<int32_t>::min();
      entry["maximum"] = std::numeric_limits<int32_t>::max();
    } else if (type == kValueRecord || type == kValueLayout || type == kArrayRecord ||
               type == kArrayLayout) {
      entry["bytes"] = kRecordSize;
    } else if (type == kValueFontPair || type == kArrayFontPair) {
      entry["nameMaximum"] = kFontNameMaximum;
    }
    document["types"].push_back(std::move(entry));
  }
  return Answer(document);
}

ApiResponse SettingsApi::Check(const std::string& body) {
  json document;
  std::string error;
  if (!ParseBody(body, document, error)) {
    return Failure(400, error);
  }
  if (!document.contains("settings") || !document["settings"].is_array()) {
    return Failure(400, "\"settings\" must be a list of {\"key\", \"type\", \"fields\"}");
  }
  json answer;
  answer["settings"] = json::array();
  const json& settings = document["settings"];
  for (size_t i = 0; i < settings.size(); ++i) {
    const json& entry = settings[i];
    const std::string where = "settings[" + std::to_string(i) + "]: ";
    // Three members in all, together with the three names found, rules out any further member: an
    // entry that also has "value" is refused.
    if (!entry.is_object() || entry.size() != 3 || !entry.contains("key") ||
        !entry.contains("type") || !entry.contains("fields")) {
      return Failure(400, where + "an entry must be an object of \"key\", \"type\" and \"fields\"");
    }
    std::u16string key;
    if (!SettingKeyFromJson(entry["key"], key, error)) {
      return Failure(400, where + error);
    }
    ValueType type{};
    if (!SettingTypeFromJson(entry["type"], type, error)) {
      return Failure(400, where + error);
    }
    FieldsCheck check;
    // A false return means fields of the wrong shape, such as the number 1 for an integer, and
    // refuses the whole request. A well-shaped but unusable value, such as "3000000000", returns
    // true with no value set; it becomes that entry's "problem" and the loop goes on to the
    // others.
    if (!CheckFields(key, type, entry["fields"], check, error)) {
      return Failure(400, where + error);
    }
    json result;
    // The key goes back in the request's own spelling ("PRINTER.WIDTH" stays so), while the type
    // is answered by its full name: "integer" comes back as "kValueInteger".
    result["key"] = entry["key"];
    result["type"] = TypeName(type);
    if (check.value) {
      result["value"] = ShownValueJson(check.value);
    } else {
      json problem;
      // The message counts from 1 and the members below from 0: a fault in the third pair reads
      // "pair 3" and has "element" 2. The conditions below test whether a position is present, not
      // its value, so position 0 is sent too.
      problem["message"] = check.problem.Said(1);
      if (check.problem.element) {
        problem["element"] = *check.problem.element;
      }
      if (check.problem.part) {
        problem["part"] = *check.problem.part;
      }
      result["problem"] = std::move(problem);
    }
    answer["settings"].push_back(std::move(result));
  }
  return Answer(answer);
}

ApiResponse SettingsApi::Settings(const std::string& name) {
  return WithQueryPrinter(m_mutex, m_exports, m_source, name,
                          [](const std::u16string& printer, RequestPrinter& opened) {
                            json document;
                            document["printer"] = ToUtf8(printer);
                            document["complete"] = opened.Complete();
                            document["settings"] = json::array();
                            for (const CatalogueEntry& entry : Catalogue()) {
                              // A setting without a value on the printer is listed all the same,
                              // with "set" false and "value" null.
                              const std::optional<Value> value =
                                  ReadSetting(opened.GetSession(), entry.key, entry.type);
                              json item;
                              item["key"] = ToUtf8(entry.key);
                              item["type"] = TypeName(entry.type);
                              item["set"] = value.has_value();
                              item["value"] = ShownValueJson(value);
                              document["settings"].push_back(std::move(item));
                            }
                            return Answer(document);
                          });
}

ApiResponse SettingsApi::History(const std::string& name) {
  return WithQueryPrinter(
      m_mutex, m_exports, m_source, name, [this](const std::u16string& printer, RequestPrinter&) {
        // The session is not needed here, but the printer has been opened by now, so an unknown
        // name has already been answered with 404 before the journal is looked for.
        JournalPlace place;
        std::string error;
        if (!m_source.JournalOf(printer, place, error)) {
          return Failure(500, error);
        }
        std::vector<JournalChange> changes;
        std::vector<JournalRecord> outside;
        std::vector<JournalDamage> damage;
        if (!Journal(place).ReadChanges(kHistoryShown, std::nullopt, changes, outside, damage,
                                        error)) {
          return Failure(500, "cannot read the change journal: " + error);
        }
        json document;
        document["printer"] = ToUtf8(printer);
        document["changes"] = json::array();
        for (const JournalChange& change : changes) {
          const JournalRecord& begin = change.begin;
          json item;
          item["id"] = begin.change;
          item["time"] = begin.time;
          item["who"] = begin.origin.account + "@" + begin.origin.host;
          item["program"] = begin.origin.program;
          item["message"] = begin.origin.message;
          item["undo"] = begin.undoOf.empty() ? json(nullptr) : json(begin.undoOf);
          // A change without an end record was begun and not finished, hence "interrupted". Any
          // end other than kDone and kPutBack falls through to "recovered", so a new RecordKind
          // that can end a change needs its own branch.
          item["state"] = !change.end                                ? "interrupted"
                          : change.end->kind == RecordKind::kDone    ? "done"
                          : change.end->kind == RecordKind::kPutBack ? "put back"
                                                                     : "recovered";
          item["settings"] = json::array();
          for (const JournalSetting& setting : begin.settings) {
            json entry;
            entry["key"] = ToUtf8(setting.key);
            entry["type"] = TypeName(setting.type);
            entry["before"] =
                setting.beforeUnknown ? json(nullptr) : ShownValueJson(setting.before);
            entry["after"] = setting.afterUnknown ? json(nullptr) : ShownValueJson(setting.after);
            // A null "before" or "after" can mean that the setting was not set or that its value
            // is unknown; "recorded" tells the two apart, being false as soon as either side is
            // unknown.
            entry["recorded"] = !setting.beforeUnknown && !setting.afterUnknown;
            item["settings"].push_back(std::move(entry));
          }
          document["changes"].push_back(std::move(item));
        }
        document["damage"] = json::array();
        for (const JournalDamage& one : damage) {
          document["damage"].push_back(one.ToString());
        }
        return Answer(document);
      });
}

ApiResponse SettingsApi::Export(const std::string& name) {
  return WithQueryPrinter(m_mutex, m_exports, m_source, name,
                          [](const std::u16string& printer, RequestPrinter& opened) {
                            std::vector<std::pair<std::u16string, std::string>> leftOut;
                            const json document = BuildExport(opened.GetSession(), leftOut);
                            // JsonText, not Text, lays the document out, so that the body equals
                            // the output of `korvane export`. The file name in the third member
                            // marks the answer as a download.
                            return ApiResponse{200, JsonText(document), FileNameOf(printer)};
                          });
}

ApiResponse SettingsApi::Plan(const std::string& body) {
  json document;
  std::u16string printer;
  std::string error;
  if (!ParsePrinterRequest(body, document, printer, error)) {
    return Failure(400, error);
  }
  std::vector<Setting> settings;
  std::vector<std::string> problems;
  bool wholePrinter = false;  // the file is an `export --all`: its apply sends "all" back
  if (document.contains("file")) {
    // The conditional yields a temporary, either a copy of the member or the default; binding it
    // to a const reference keeps it alive to the end of the block, so the references taken from it
    // below stay valid.
    const json& name = document.contains("name") ? document["name"] : json("the file");
    if (!document["file"].is_string() || !name.is_string()) {
      return Failure(400, "\"file\" and \"name\" must be strings");
    }
    const std::string& file = document["file"].get_ref<const std::string&>();
    // The file is read as a second JSON text: its cost is bounded as the request's is.
    const std::string tooMuch = JsonWorkProblem(file);
    if (!tooMuch.empty()) {
      return Failure(413, name.get<std::string>() + " is too large to read: " + tooMuch);
    }
    // The return value is not needed, since `problems` decides below, for this branch and for
    // SettingsOf alike.
    ParseSettings(file, name.get_ref<const std::string&>(), settings, problems, 1);
    json parsed;
    // The file is parsed a second time for its marker, and only when its settings were in order.
    // The marker must be the boolean true; a string "true" does not count.
    wholePrinter = problems.empty() && ParseJson(file, parsed, error) && parsed.is_object() &&
                   parsed.contains("all") && parsed["all"] == true;
  } else {
    SettingsOf(document, settings, problems);
  }
  if (!problems.empty()) {
    return Failure(400, "nothing was changed", problems);
  }

  return WithPrinter(m_mutex, m_exports, m_source, printer, PrinterAccess::kRead,
                     [&](RequestPrinter& opened) {
                       const ChangePlan plan = PlanChanges(opened.GetSession(), settings);
                       json answer;
                       answer["printer"] = ToUtf8(printer);
                       if (wholePrinter) {
                         // The page has to send this member back with its apply: without it,
                         // ParseSettings refuses the values that the library keeps its own data
                         // in.
                         answer["all"] = true;
                       }
                       answer["changes"] = json::array();
                       for (const PlannedChange& change : plan.changes) {
                         json entry;
                         entry["key"] = ToUtf8(change.setting.key);
                         entry["type"] = TypeName(change.setting.value.type);
                         entry["before"] = ShownValueJson(change.before);
                         entry["after"] = ShownValueJson(change.setting.value);
                         // Null means that there is nothing to show inside the value. For
                         // "FeatureKeyword" the list names the settings held in it, such as
                         // layout.ScalingMode from 2 to 0.
                         if (json inside = ShownChangeJson(change); !inside.is_null()) {
                           entry["settings"] = std::move(inside);
                         }
                         answer["changes"].push_back(std::move(entry));
                       }
                       answer["unchanged"] = json::array();
                       for (const Setting& setting : plan.unchanged) {
                         answer["unchanged"].push_back(SettingJson(setting));
                       }
                       return Answer(answer);
                     });
}

ApiResponse SettingsApi::Apply(const std::string& body) {
  json document;
  std::u16string printer;
  std::string error;
  if (!ParsePrinterRequest(body, document, printer, error)) {
    return Failure(400, error);
  }
  std::vector<Setting> settings;
  std::vector<std::string> problems;
  if (!SettingsOf(document, settings, problems)) {
    return Failure(400, "nothing was changed", problems);
  }
  // The two lists are matched by position, so equal lengths are what keeps the index into "before"
  // within range in the loop below.
  if (!document.contains("before") || !document["before"].is_array() ||
      document["before"].size() != settings.size()) {
    return Failure(400,
                   "\"before\" must list, for each setting, the value the page showed "
                   "(null for not set)");
  }
  std::vector<std::optional<Value>> shown(settings.size());
  for (size_t i = 0; i < settings.size(); ++i) {
    const json& before = document["before"][i];
    // Null leaves shown[i] empty, which stands for "the page showed it as not set" and later
    // compares equal to a setting that still has no value.
    if (before.is_null()) {
      continue;
    }
    Value value;
    ValueProblem problem;
    // Read with the type of the wanted value, so that the comparison with the printer's value is
    // between like and like. A bad entry does not end the loop: the answer names each one.
    if (!ValueFromJson(settings[i].value.type, before, value, problem)) {
      problems.push_back("the changes: before, entry " + std::to_string(i + 1) + " \"" +
                         ToUtf8(settings[i].key) + "\": " + problem.Said(1));
      continue;
    }
    shown[i] = std::move(value);
  }
  if (!problems.empty()) {
    return Failure(400, "nothing was changed", problems);
  }

  // The change's note, and for an undo the change it undoes (the page sends its before-values as
  // the settings, and its after-values as what it showed: one changed since is not written).
  std::string message;
  std::string undoOf;
  // One loop serves both optional members: `text` points at the string to fill, which stays empty
  // when the member is absent. The limit counts bytes of UTF-8, so a note in accented letters
  // reaches it with fewer characters.
  for (const auto& [member, text] : {std::pair{"message", &message}, std::pair{"undo", &undoOf}}) {
    if (document.contains(member)) {
      if (!document[member].is_string() ||
          document[member].get_ref<const std::string&>().size() > kMessageMaximum) {
        return Failure(400, std::string("\"") + member + "\" must be a string of at most " +
                                std::to_string(kMessageMaximum) + " bytes");
      }
      *text = document[member].get<std::string>();
    }
  }
  // Apply takes the lock itself instead of using WithPrinter, because Record has to run between
  // the making of the RequestPrinter and its Open. The journal is searched under the same lock.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!undoOf.empty()) {
    JournalPlace place;
    JournalChange change;
    if (!m_source.JournalOf(printer, place, error) ||
        !Journal(place).FindChange(undoOf, change, error)) {
      return Failure(404, "printer \"" + ToUtf8(printer) + "\": " + error);
    }
    // The request may give just the start of an id, such as its first six characters; the full id
    // found replaces it, so that the journal records a complete one.
    undoOf = change.begin.change;
  }
  ApiResponse failure;
  RequestPrinter opened(m_exports, m_source);
  opened.Record(message, undoOf);
  if (!opened.Open(printer, PrinterAccess::kChange, failure)) {
    return failure;
  }
  Session& session = opened.GetSession();
  // What changed since the page read it is left alone; what already holds the wanted value needs
  // no write.
  json results = json::array();
  std::vector<size_t> resultOf;  // for each planned change, its place in `results`
  std::vector<PlannedChange> planned;
  size_t meanwhile = 0;
  for (size_t i = 0; i < settings.size(); ++i) {
    std::optional<Value> now = ReadCurrent(session, settings[i]);
    json entry = SettingJson(settings[i]);
    entry["wanted"] = std::move(entry["value"]);
    entry.erase("value");
    entry["before"] = ShownValueJson(shown[i]);
    // This test comes first, so a setting that someone else has meanwhile set to the wanted value
    // also counts as changed: shown 576, now 640, wanted 640 is "changed meanwhile", not
    // "unchanged". With 576 shown, 600 now and 640 wanted, the 600 stays.
    if (now != shown[i]) {
      entry["outcome"] = "changed meanwhile";
      entry["now"] = ShownValueJson(now);
      ++meanwhile;
    } else if (now && *now == settings[i].value) {
      entry["outcome"] = "unchanged";
    } else {
      resultOf.push_back(results.size());
      // `now` goes along as the change's before-value. It is moved from here, so it must not be
      // read after this line.
      planned.push_back(PlannedChange{settings[i], std::move(now)});
    }
    results.push_back(std::move(entry));
  }
  ApplyResult applied = ApplyChanges(session, planned);
  // Every setting once more, now that all are written: none reported as written may fail to hold
  // (a later write may have undone it).
  std::vector<PlannedChange> notHeld;
  // After a failed run the earlier writes may have been put back, so reading them for the wanted
  // values would report false faults; the second look is for complete runs only.
  if (applied.ok) {
    std::vector<Setting> written;
    for (const PlannedChange& change : planned) {
      written.push_back(change.setting);
    }
    notHeld = SettingsNotHeld(session, written);
    applied.ok = notHeld.empty();
  }
  for (size_t i = 0; i < applied.results.size(); ++i) {
    const ChangeResult& result = applied.results[i];
    // `applied.results` follows `planned`, which lacks the skipped settings. If the second of four
    // was changed meanwhile, resultOf is {0, 2, 3}, and the second applied result belongs to
    // results[2].
    json& entry = results[resultOf[i]];
    entry["outcome"] = OutcomeName(result.outcome);
    if (result.outcome == ChangeOutcome::kFailed) {
      entry["failure"] = result.failure;
    }
    // An entry can say "written" and have "putBack" true: when the third write fails, the first
    // two were written and then restored, so their new values are not on the printer.
    entry["putBack"] = result.putBack;
    if (!result.notPutBack.empty()) {
      entry["notPutBack"] = result.notPutBack;
    }
    for (const PlannedChange& change : notHeld) {
      // Matching by key is enough because ParseSettings refuses a key given twice, in other
      // capitals too. In these entries `before` holds what the setting reads now, as the message
      // below uses it.
      if (change.setting.key == result.key) {
        entry["outcome"] = OutcomeName(ChangeOutcome::kFailed);
        entry["failure"] = "written, but does not hold once all were written: it reads " +
                           (change.before ? FormatValueDisplay(*change.before) : "not set");
      }
    }
  }
  // Even a failed run may have changed the printer (what could not be put back): the printer is
  // saved either way, and nothing counts as written before it is.
  if (!opened.Commit(error)) {
    return Failure(500,
                   "printer \"" + ToUtf8(printer) + "\": the changes could not be saved: " + error);
  }
  json answer;
  answer["printer"] = ToUtf8(printer);
  // A setting changed meanwhile makes "ok" false although the others were written, so the page
  // must look at each result to know what happened.
  answer["ok"] = applied.ok && meanwhile == 0;
  answer["results"] = std::move(results);
  answer["putBack"] = applied.putBack;
  answer["notTried"] = applied.notTried;
  // A stop has a place only when a write failed. When the second look found a value that does not
  // hold, the run itself went to its end, and the results carry the failure instead.
  if (!applied.ok && notHeld.empty()) {
    answer["stoppedAt"] = ToUtf8(applied.stoppedAt);
  }
  const std::optional<std::string> change = opened.ChangeId();
  answer["change"] = change ? json(*change) : json(nullptr);
  return Answer(answer);
}

}  // namespace korvane::tool::serve
