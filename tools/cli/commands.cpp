/*
 * Turns one printer's settings, read and changed through a Session, into listings, exports, diffs
 * and imports, with results on Output::out as text or as one JSON document. Reading commands
 * format what ReadSetting and the raw enumeration give. Changing commands first have PlanChanges
 * split the settings into those that differ and those already held, then hand the differing ones
 * to ApplyChanges and turn its per-setting results into messages. Failures go through
 * ReportFailure, which writes a line and keeps it in Output::failures, from which FailureDocument
 * can later build the JSON for a failed request.
 */
#include "tools/cli/commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/registry_case.h"
#include "tools/cli/command_line.h"
#include "tools/client/catalogue.h"
#include "tools/client/file_writer.h"
#include "tools/client/library_values.h"
#include "tools/client/printer_data.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kNotSet = "(not set)";

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + std::string&&.
std::string QuotedKey(std::u16string_view key) {
  std::string quoted = "\"";
  quoted += Excerpt(ToUtf8(key), 200);
  quoted += '"';
  return quoted;
}

void ReportPrinter(Output& output, std::u16string_view printer, const std::string& what) {
  ReportFailure(output, printer, {}, what);
}

void WriteJson(std::ostream& out, const json& document) {
  out << JsonText(document);
}

// The value for messages and listings.
std::string Display(const std::optional<Value>& value) {
  return value ? FormatValueDisplay(*value) : std::string(kNotSet);
}

// The value for a line of text that reports a change: shortened when long, saying how long it
// is (--json shows it whole).
std::string ShortDisplay(const std::optional<Value>& value) {
  constexpr size_t kShown = 120;
  const std::string text = Display(value);
  // Up to 160 bytes pass whole; 161 are cut to an excerpt of 120. The note after the excerpt takes
  // 40 bytes itself for a three-digit size, so without this slack a text just over 120 would come
  // out longer when cut than when shown.
  if (text.size() <= kShown + 40) {
    return text;
  }
  return Excerpt(text, kShown) + " (" + std::to_string(text.size()) +
         " characters; --json shows it whole)";
}

// The code units of one character of `text` at `at`: two for a surrogate pair, else one.
size_t CharacterSize(std::u16string_view text, size_t at) {
  // The bound on `at + 1` is tested first, so a high surrogate that ends the text is not paired
  // with a unit past the end; it counts as one character, as does a surrogate without its partner.
  // U+1F600 is stored as D83D DE00 and gives 2.
  const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF &&
                    text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
  return pair ? 2 : 1;
}

// Glob matching: * any text (none included), ? one character; letters match in either case, as
// the registry compares value names (both sides come folded).
bool MatchesFolded(std::u16string_view pattern, std::u16string_view text) {
  // When a comparison fails, the match goes back to the last * and lets it take one more
  // character; earlier stars need no second try, so there is no recursion. With a*c against abcc,
  // the * takes nothing, then b, then bc, after which the final c matches.
  size_t p = 0;
  size_t t = 0;
  size_t star = std::u16string_view::npos;  // the last * seen, and where its text started
  size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'?') {
      ++p;
      // Stepping by a single unit would let ? match half of a surrogate pair.
      t += CharacterSize(text, t);
    } else if (p < pattern.size() && pattern[p] != u'*' && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      starText = t;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      // starText is not beyond t, and t is inside the text, so the read stays in range. Growing by
      // whole characters keeps a ? after the * from starting in the middle of a pair.
      starText += CharacterSize(text, starText);
      t = starText;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern may be stars alone, which can match
  // nothing: ab** matches ab, ab? does not.
  while (p < pattern.size() && pattern[p] == u'*') {
    ++p;
  }
  return p == pattern.size();
}

// A `list` pattern, folded once, matched against keys.
class KeyPattern {
 public:
  explicit KeyPattern(std::string_view pattern) {
    std::u16string units;
    // A pattern that is not UTF-8 matches no key (every key is valid text).
    m_valid = Utf8ToUtf16(pattern, units);
    m_folded = FoldRegistryName(units);
  }
  bool Matches(std::u16string_view key) const {
    // MatchesFolded compares units exactly, so the key has to be folded the same way as the
    // pattern.
    return m_valid && MatchesFolded(m_folded, FoldRegistryName(key));
  }

 private:
  bool m_valid = false;
  std::u16string m_folded;
};

json ChangeJson(const PlannedChange& change) {
  json entry;
  entry["key"] = ToUtf8(change.setting.key);
  entry["type"] = TypeName(change.setting.value.type);
  entry["from"] = ShownValueJson(change.before);
  entry["to"] = ShownValueJson(change.setting.value);
  // A library value's change as the settings that change inside it.
  if (json inside = ShownChangeJson(change); !inside.is_null()) {
    entry["settings"] = std::move(inside);
  }
  return entry;
}

// The changes of diff, import --dry-run and import alike: as lines, or as one document with
// "changes" and, with `dryRun`, the marker that nothing was written.
void PrintChanges(Session& session, const ChangePlan& plan, bool dryRun, const std::string& summary,
                  Output& output) {
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(session.printer);
    document["dry_run"] = dryRun;
    document["changes"] = json::array();
    for (const PlannedChange& change : plan.changes) {
      document["changes"].push_back(ChangeJson(change));
    }
    document["unchanged"] = plan.unchanged.size();
    WriteJson(output.out, document);
    return;
  }
  for (const PlannedChange& change : plan.changes) {
    // One planned change can give several lines, as when several settings change inside a library
    // value, so the lines can outnumber the changes that the summary counts.
    for (const ShownChange& shown : ShowChange(change)) {
      output.out << Printable(ToUtf8(shown.key) + " (" + std::string(ShortTypeName(shown.type)) +
                              "): " + ShortDisplay(shown.before) + " -> " +
                              ShortDisplay(shown.after))
                 << '\n';
    }
  }
  output.out << summary << '\n';
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a failed change holds now: put back, left as it was, or what could not be undone.
std::string PutBackNote(const ChangeResult& result) {
  // The order matters: a later answer holds only once the earlier ones are ruled out. A change
  // that could not be undone brings its own text in notPutBack; after that, `before` tells whether
  // the printer had a value to keep.
  if (result.notWritten) {
    return "nothing was written";
  }
  if (result.putBack) {
    return "the earlier value was put back";
  }
  if (!result.notPutBack.empty()) {
    return result.notPutBack;
  }
  return result.before ? "it still holds the earlier value" : "it is still not set";
}

void PrintSetOutcome(Session& session, std::u16string_view key, const Value& value, bool changed,
                     Output& output) {
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(session.printer);
    document["key"] = ToUtf8(key);
    document["type"] = TypeName(value.type);
    document["value"] = ShownValueJson(value);
    document["changed"] = changed;
    WriteJson(output.out, document);
  } else {
    output.out << Printable(ToUtf8(key) + " = " + ShortDisplay(value) +
                            (changed ? "" : " (unchanged)"))
               << '\n';
  }
}

}  // namespace

// A key is named only together with a printer: with an empty `printer` the line is "korvane: " and
// `what`, even if a key was given. This overload keeps no record, so it also serves for warnings
// that are not to be counted as failures.
void ReportFailure(std::ostream& err, std::u16string_view printer, std::u16string_view key,
                   const std::string& what) {
  std::string line = "korvane: ";
  if (!printer.empty()) {
    line += "printer \"" + ToUtf8(printer) + "\"";
    if (!key.empty()) {
      line += ", key " + QuotedKey(key);
    }
    line += ": ";
  }
  err << Printable(line + what) << '\n';
}

void ReportFailure(Output& output, std::u16string_view printer, std::u16string_view key,
                   const std::string& what) {
  ReportFailure(output.err, printer, key, what);
  output.failures.push_back(Failure{std::u16string(printer), std::u16string(key), what});
}

// Printer and key fall back separately, so a first failure that names a printer but no key still
// gets the caller's key. With no failures the message is an empty string and the list an empty
// array.
json FailureDocument(const std::vector<Failure>& failures, std::u16string_view printer,
                     std::u16string_view key) {
  const auto textOrNull = [](std::u16string_view text) {
    return text.empty() ? json(nullptr) : json(ToUtf8(text));
  };
  json document;
  // Held to the end of the function, since the views chosen below may point into it.
  const Failure first = failures.empty() ? Failure{} : failures.front();
  document["printer"] = textOrNull(first.printer.empty() ? printer : first.printer);
  document["key"] = textOrNull(first.key.empty() ? key : std::u16string_view(first.key));
  document["message"] = first.message;
  document["failures"] = json::array();
  for (const Failure& failure : failures) {
    document["failures"].push_back({{"printer", textOrNull(failure.printer)},
                                    {"key", textOrNull(failure.key)},
                                    {"message", failure.message}});
  }
  return document;
}

// Text output leaves `broken` out, as its lines belong on standard error. It does not change the
// exit status in either form.
int ListPrinters(const std::vector<std::u16string>& printers,
                 const std::vector<std::string>& broken, Output& output) {
  if (output.json) {
    json document;
    document["printers"] = json::array();
    for (const std::u16string& name : printers) {
      document["printers"].push_back(ToUtf8(name));
    }
    document["broken"] = json::array();
    for (const std::string& problem : broken) {
      document["broken"].push_back(problem);
    }
    WriteJson(output.out, document);
  } else {
    for (const std::u16string& name : printers) {
      output.out << Printable(ToUtf8(name)) << '\n';
    }
  }
  return kExitOk;
}

// Collects the rows first and prints them after: catalogue entries in catalogue order, then, with
// a pattern, uncatalogued values the printer holds. The raw values are read once up front because
// both steps use them, the first to see how a key is really stored, the second to find names the
// catalogue lacks.
int ListSettings(Session& session, const ListFilter& filter, Output& output) {
  // One row of the listing: a catalogued key, or one the printer holds that the catalogue does
  // not know (no type when its stored form is none the tool can show: `note` says why).
  struct Row {
    std::u16string key;
    std::optional<ValueType> type;
    std::optional<Value> value;
    std::string note;
  };
  std::vector<RawValue> values;
  std::string error;
  if (!EnumeratePrinterData(session.handle, values, error)) {
    ReportPrinter(output, session.printer, error);
    return kExitFailure;
  }
  std::vector<Row> rows;
  const KeyPattern pattern(filter.pattern);
  for (const CatalogueEntry& entry : Catalogue()) {
    if (!filter.pattern.empty() && !pattern.Matches(entry.key)) {
      continue;
    }
    Row row{std::u16string(entry.key), entry.type, ReadSetting(session, entry.key, entry.type), {}};
    // Stored as another registry type, it reads as what it does not hold: say what it holds.
    const auto stored = std::find_if(values.begin(), values.end(), [&](const RawValue& raw) {
      return SameKey(raw.name, entry.key);
    });
    if (stored != values.end()) {
      if (const std::optional<StoredOtherwise> other = StoredOtherwiseOf(*stored, entry.type)) {
        // Dropping the value and filling the note go together. A filled note counts as set further
        // down, so `setOnly` still shows this row.
        row.value.reset();
        row.note = "stored as " + other->registryType + ": " + ShortDisplay(other->stored) +
                   ", not as the key's own type";
      }
    }
    rows.push_back(std::move(row));
  }
  if (!filter.pattern.empty()) {
    for (const RawValue& raw : values) {
      // Catalogued names were dealt with in the loop above and would otherwise show twice. Library
      // values are passed over too, so a pattern that fits nothing else ends in the usage error
      // below.
      if (FindCatalogueEntry(raw.name) != nullptr || IsLibraryValueName(raw.name) ||
          !pattern.Matches(raw.name)) {
        continue;
      }
      // The value starts out engaged so that SettingOfRawValue has an object to fill. If that
      // fails, the value is dropped and the note explains the row, whose type then shows as "-" or
      // null.
      Row row{raw.name, std::nullopt, Value{}, {}};
      if (SettingOfRawValue(raw, *row.value, row.note)) {
        row.type = row.value->type;
      } else {
        row.value.reset();
      }
      rows.push_back(std::move(row));
    }
    // Tested before `setOnly` is applied: a pattern that matches only unset keys gives an empty
    // listing and kExitOk, not a usage error.
    if (rows.empty()) {
      const std::string message =
          "no key the tool knows or the printer holds matches \"" + Excerpt(filter.pattern) + "\"";
      output.failures.push_back(Failure{session.printer, {}, message});
      return Usage(output.err, message);
    }
  }

  json settings = json::array();
  std::ostringstream text;
  size_t keyWidth = 0;
  // The width comes from the whole catalogue, not from the chosen rows, so the columns stay put
  // whatever the filter. A longer uncatalogued key widens its own line and is not cut.
  for (const CatalogueEntry& entry : Catalogue()) {
    keyWidth = std::max(keyWidth, entry.key.size());
  }
  for (const Row& row : rows) {
    const bool set = row.value.has_value() || !row.note.empty();
    if (filter.setOnly && !set) {
      continue;
    }
    if (output.json) {
      json item;
      item["key"] = ToUtf8(row.key);
      item["type"] = row.type ? json(TypeName(*row.type)) : json(nullptr);
      item["set"] = set;
      if (row.value) {
        item["value"] = ShownValueJson(row.value);
      } else if (!row.note.empty()) {
        item["note"] = row.note;
      }
      settings.push_back(std::move(item));
    } else {
      std::string key = ToUtf8(row.key);
      std::string type(row.type ? ShortTypeName(*row.type) : "-");
      key.resize(std::max(key.size(), keyWidth), ' ');
      type.resize(std::max<size_t>(type.size(), 15), ' ');
      text << Printable(key + "  " + type + "  " +
                        (row.note.empty() ? Display(row.value) : "(" + row.note + ")"))
           << '\n';
    }
  }
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(session.printer);
    document["settings"] = std::move(settings);
    WriteJson(output.out, document);
  } else {
    output.out << text.str();
  }
  return kExitOk;
}

// Checks the stored type before reading, so that a value kept under another registry type is
// refused with that reason rather than reported as not set.
int GetSetting(Session& session, std::u16string_view key, ValueType type, Output& output) {
  std::string refused;
  if (!CheckStoredType(session.handle, key, type, refused)) {
    ReportFailure(output, session.printer, key, refused);
    return kExitFailure;
  }
  const std::optional<Value> value = ReadSetting(session, key, type);
  if (!value) {
    ReportFailure(output, session.printer, key,
                  "not set (or not readable as " + std::string(ShortTypeName(type)) + ")");
    return kExitFailure;
  }
  if (output.json) {
    json document;
    document["printer"] = ToUtf8(session.printer);
    document["key"] = ToUtf8(key);
    document["type"] = TypeName(type);
    document["value"] = ShownValueJson(value);
    WriteJson(output.out, document);
  } else {
    output.out << FormatValueText(*value) << '\n';
  }
  return kExitOk;
}

int SetSetting(Session& session, std::u16string_view key, const Value& value, Output& output) {
  // A one-setting import: written only when it differs, read back, and put back when it does not
  // read back as written.
  const ChangePlan plan = PlanChanges(session, {Setting{std::u16string(key), value}});
  const ApplyResult applied = ApplyChanges(session, plan.changes);
  if (!applied.ok) {
    // The plan came from a single setting, so the first result is the one to report. A failed
    // apply must carry at least one result for front() to be valid.
    const ChangeResult& result = applied.results.front();
    ReportFailure(output, session.printer, key, result.failure + "; " + PutBackNote(result));
    return kExitFailure;
  }
  PrintSetOutcome(session, key, value, !plan.changes.empty(), output);
  return kExitOk;
}

// A partial export still goes out: settings left out are reported, the rest is written, and the
// status is kExitFailure. A failing status therefore does not mean that there is no file.
int ExportSettings(Session& session, const std::optional<std::string>& file, bool all,
                   Output& output) {
  std::vector<std::pair<std::u16string, std::string>> leftOut;
  const json document = BuildExport(session, leftOut, all);
  int status = kExitOk;
  for (const auto& [key, error] : leftOut) {
    // An empty key stands for a failure of the whole printer, so nothing is written. Returning
    // here also avoids the lookup of "settings" below, since operator[] on a const json requires
    // the key to exist.
    if (key.empty()) {
      ReportPrinter(output, session.printer, error);
      return kExitFailure;
    }
    ReportFailure(output, session.printer, key, "left out of the export: " + error);
    status = kExitFailure;
  }
  const size_t exported = document["settings"].size();
  // The document is itself the output here; a summary on the same stream would spoil it for a JSON
  // reader.
  if (!file || *file == "-") {
    WriteJson(output.out, document);
    return status;
  }
  std::string error;
  if (!WriteWholeFile(*file, JsonText(document), error)) {
    ReportPrinter(output, session.printer, "cannot write the export file " + *file + ": " + error);
    return kExitFailure;
  }
  if (output.json) {
    json summary;
    summary["printer"] = ToUtf8(session.printer);
    summary["file"] = *file;
    summary["exported"] = exported;
    WriteJson(output.out, summary);
  } else {
    output.out << "exported " << Count(exported, "setting", "settings") << " of \""
               << Printable(ToUtf8(session.printer)) << "\" to " << Printable(*file) << '\n';
  }
  return status;
}

// Plans and prints without calling ApplyChanges. Differences are no failure: the status is kExitOk
// either way, so the caller has to read `differs`. Passing true for `dryRun` marks the JSON as a
// preview.
int DiffSettings(Session& session, const std::vector<Setting>& settings, bool& differs,
                 Output& output) {
  const ChangePlan plan = PlanChanges(session, settings);
  PrintChanges(session, plan, true,
               Count(plan.changes.size(), "setting differs", "settings differ") + ", " +
                   std::to_string(plan.unchanged.size()) + " unchanged",
               output);
  differs = !plan.changes.empty();
  return kExitOk;
}

// Plans, applies, checks that the settings hold, then reports; a dry run ends after the plan.
// `failureDropsChanges` alters no write here, just the wording and whether failed put-backs are
// listed, so a caller that passes true must itself discard the changes when this fails.
int ImportSettings(Session& session, const std::vector<Setting>& settings, bool dryRun,
                   Output& output, bool failureDropsChanges) {
  const ChangePlan plan = PlanChanges(session, settings);
  const std::string unchanged = std::to_string(plan.unchanged.size()) + " unchanged";
  if (dryRun) {
    PrintChanges(session, plan, true,
                 Count(plan.changes.size(), "setting", "settings") + " would change, " + unchanged +
                     " (dry run: nothing written)",
                 output);
    return kExitOk;
  }
  const ApplyResult applied = ApplyChanges(session, plan.changes);
  const std::string dropped = "nothing was saved: the printer is as it was";
  if (applied.ok) {
    // Every entry once more, now that all are written: none reported as written may fail to hold.
    const std::vector<PlannedChange> notHeld = SettingsNotHeld(session, settings);
    // The check takes the full `settings`, not plan.changes, so it can also catch one that was
    // skipped as unchanged and then altered by another write.
    if (notHeld.empty()) {
      PrintChanges(
          session, plan, false,
          "imported " + Count(plan.changes.size(), "setting", "settings") + ", " + unchanged,
          output);
      return kExitOk;
    }
    // In these entries `before` is what the printer reads now, and `setting.value` is what the
    // import asked for.
    for (const PlannedChange& change : notHeld) {
      ReportFailure(output, session.printer, change.setting.key,
                    "does not hold " + ShortDisplay(change.setting.value) +
                        " once the import is done: it reads " + ShortDisplay(change.before));
    }
    ReportPrinter(output, session.printer,
                  "import failed: " + Count(notHeld.size(), "setting does", "settings do") +
                      " not hold; " +
                      (failureDropsChanges ? dropped : "what was written stays written"));
    return kExitFailure;
  }
  // The failure, then what could not be put back (last changed first), then the summary.
  for (auto it = applied.results.rbegin(); it != applied.results.rend(); ++it) {
    if (it->outcome == ChangeOutcome::kFailed) {
      ReportFailure(output, session.printer, it->key, it->failure);
    }
  }
  // Returns before the failed put-backs are listed: when nothing is saved, a value that could not
  // be restored does not stay on the printer.
  if (failureDropsChanges) {
    ReportPrinter(output, session.printer,
                  "import stopped at " + QuotedKey(applied.stoppedAt) + "; " + dropped);
    return kExitFailure;
  }
  for (auto it = applied.results.rbegin(); it != applied.results.rend(); ++it) {
    if (!it->notPutBack.empty()) {
      ReportFailure(output, session.printer, it->key, it->notPutBack);
    }
  }
  ReportPrinter(output, session.printer,
                (applied.interrupted ? "import interrupted at " : "import stopped at ") +
                    QuotedKey(applied.stoppedAt) + "; " +
                    Count(applied.putBack, "setting", "settings") + " put back, " +
                    std::to_string(applied.notTried) + " not tried");
  return kExitFailure;
}

}  // namespace korvane::tool
