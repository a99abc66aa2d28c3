// The change journal's cost, through the request layer that the tool, the page and the module
// share (OpenedPrinter, PlanChanges, ApplyChanges, Commit) over a printer store: a change of 1
// and of 300 values with the journal and without it, side by side in one run; the newest 20
// changes read from a journal of 100,000; and one append (with its fsync) on that journal against
// one on an empty journal. Each figure is the median of its runs.
//
//   korvane_journal_bench [--smoke]     (--smoke: a few runs on a small journal)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/client/apply.h"
#include "tools/client/journal.h"
#include "tools/client/opened_printer.h"
#include "tools/client/printer_source.h"
#include "tools/client/settings_client.h"
#include "tools/client/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane::tool;
using korvane::kValueInteger;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds.empty() ? 0 : seconds[seconds.size() / 2];
}

std::string Shown(double seconds) {
  char text[32];
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  }
  return text;
}

std::vector<Setting> Values(size_t count, int32_t value) {
  std::vector<Setting> settings;
  for (size_t i = 0; i < count; ++i) {
    Value v;
    v.type = kValueInteger;
    v.integer = value + static_cast<int32_t>(i);
    char key[32];
    std::snprintf(key, sizeof key, "bench.value%03zu", i);
    settings.push_back(Setting{std::u16string(key, key + std::char_traits<char>::length(key)), v});
  }
  return settings;
}

// One change of `count` values, as the tool makes it; the seconds it took.
double Change(const LibraryExports& exports, PrinterSource& source, size_t count, int32_t value,
              bool journal) {
  const Clock::time_point start = Clock::now();
  OpenedPrinter opened(exports);
  JournalOptions options;
  options.enabled = journal;
  options.origin.program = "korvane";
  opened.SetJournal(options);
  bool complete = false;
  std::string error;
  if (!opened.Open(source, u"Receipt Printer", PrinterAccess::kChange, complete, error)) {
    std::fprintf(stderr, "korvane_journal_bench: %s\n", error.c_str());
    std::exit(1);
  }
  const ChangePlan plan = PlanChanges(opened.GetSession(), Values(count, value));
  const ApplyResult applied = ApplyChanges(opened.GetSession(), plan.changes);
  if (!applied.ok || plan.changes.size() != count || !opened.Commit(error)) {
    std::fprintf(stderr, "korvane_journal_bench: the change failed %s\n", error.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A journal of `changes` done changes of one setting each, written directly (chained as Append
// chains them, without an fsync for each).
void WriteJournal(const std::string& file, size_t changes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string previous;
  uint64_t sequence = 0;
  for (size_t i = 0; i < changes; ++i) {
    for (int part = 0; part < 2; ++part) {
      JournalRecord record;
      record.kind = part == 0 ? RecordKind::kBegin : RecordKind::kDone;
      record.change = Journal::NewChangeId();
      record.time = "2027-01-04T12:00:00.000Z";
      record.sequence = ++sequence;
      if (part == 0) {
        record.origin = CurrentOrigin("korvane");
        Value before;
        before.integer = static_cast<int32_t>(i);
        Value after;
        after.integer = static_cast<int32_t>(i + 1);
        record.settings.push_back(
            JournalSetting{u"printer.width", kValueInteger, before, after, false, false});
      }
      const std::string line =
          RecordLine(record, previous.empty() ? std::string(64, '0') : Sha256Hex(previous));
      out << line << '\n';
      previous = line;
    }
  }
}

double TimeAppend(Journal& journal, size_t runs) {
  std::vector<double> seconds;
  for (size_t i = 0; i < runs; ++i) {
    JournalRecord record;
    record.kind = RecordKind::kOutside;
    record.change = Journal::NewChangeId();
    record.origin = CurrentOrigin("korvane");
    std::string error;
    const Clock::time_point start = Clock::now();
    if (!journal.Append(record, error)) {
      std::fprintf(stderr, "korvane_journal_bench: %s\n", error.c_str());
      std::exit(1);
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const size_t runs = smoke ? 2 : 21;
  const size_t journalChanges = smoke ? 200 : 100000;
  const fs::path folder =
      fs::temp_directory_path() / ("korvane-journal-bench-" + std::to_string(::getpid()));
  const fs::path store = folder / "printers";
  fs::create_directories(store);
  fs::copy_file(fs::path(KORVANE_SOURCE_DIR) / "examples" / "printers" / "receipt-printer.reg",
                store / "receipt-printer.reg");

  KorvaneLibrary library;
  std::string error;
  ToolEnvironment environment;
  std::unique_ptr<PrinterSource> source;
  if (!library.Load(error) || !(source = MakePrinterSource(store.string(), environment, error))) {
    std::fprintf(stderr, "korvane_journal_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("The change journal's cost (bench/journal_bench.cpp): medians of %zu runs%s\n", runs,
              smoke ? " (smoke run: the figures mean nothing)" : "");
  std::printf("%-28s %12s %12s %7s\n", "change", "journal", "no journal", "ratio");
  int32_t value = 1000;
  for (const size_t count : {size_t{1}, size_t{300}}) {
    std::vector<double> with;
    std::vector<double> without;
    // The runs without the journal first: a change made without it is one the journal finds
    // made outside it, and records as such before the next change (one more append), once.
    Change(library.Exports(), *source, count, value++, false);  // the values exist from here on
    for (size_t i = 0; i < runs; ++i) {
      without.push_back(Change(library.Exports(), *source, count, value++, false));
    }
    Change(library.Exports(), *source, count, value++, true);
    for (size_t i = 0; i < runs; ++i) {
      with.push_back(Change(library.Exports(), *source, count, value++, true));
    }
    const std::string name = count == 1 ? "set, 1 value" : "import, 300 values";
    std::printf("%-28s %12s %12s %7.2f\n", name.c_str(), Shown(Median(with)).c_str(),
                Shown(Median(without)).c_str(), Median(with) / Median(without));
  }

  // The newest 20 of a long journal, and appends on it and on an empty one.
  const std::string large = (folder / "large.journal").string();
  WriteJournal(large, journalChanges);
  const Journal long_journal(JournalPlace{large, ""});
  std::vector<double> reads;
  for (size_t i = 0; i < runs; ++i) {
    std::vector<JournalChange> changes;
    std::vector<JournalRecord> outside;
    std::vector<JournalDamage> damage;
    const Clock::time_point start = Clock::now();
    if (!long_journal.ReadChanges(20, std::nullopt, changes, outside, damage, error) ||
        changes.size() != 20) {
      std::fprintf(stderr, "korvane_journal_bench: %s\n", error.c_str());
      return 1;
    }
    reads.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%-28s %12s   (%zu changes, %.1f MB)\n", "history --limit 20",
              Shown(Median(reads)).c_str(), journalChanges,
              static_cast<double>(fs::file_size(large)) / 1e6);
  Journal appendLarge(JournalPlace{large, ""}, uint64_t{1} << 40);
  Journal appendEmpty(JournalPlace{(folder / "empty.journal").string(), ""});
  const double onLarge = TimeAppend(appendLarge, runs);
  const double onEmpty = TimeAppend(appendEmpty, runs);
  std::printf("%-28s %12s %12s %7.2f   (on %zu changes, on none)\n", "append, with fsync",
              Shown(onLarge).c_str(), Shown(onEmpty).c_str(), onLarge / onEmpty, journalChanges);
  source.reset();
  fs::remove_all(folder);
  return 0;
}
