/*
 * Keeps a printer's journal of setting changes as one JSON record per line, in a live file and
 * older archives. `Append` gives a record the next number and the hash of the last line, and first
 * moves a live file that has reached the limit into an archive. The queries go through
 * `VisitBackward`, newest record first, so they meet a change's end before its begin and hold it
 * until then. `Verify` goes forward from the oldest file and checks the chain. The hash covers the
 * bytes of a line as written, so rewriting an old line, even with equal JSON, breaks the chain.
 */
#include "tools/client/journal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/client/journal_archive.h"
#include "tools/client/sha256.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

// The hash that the first record ever holds as its predecessor's.
const std::string kNoPrevious(64, '0');
// How much of a file the readers take from its end at a time.
constexpr size_t kChunk = 64 * 1024;
// A record longer than this is not one the journal wrote (300 settings of the largest types stay
// far below it); a reader gives up on a line that grows past it.
constexpr size_t kRecordMaximum = size_t{64} << 20;

struct KindName {
  RecordKind kind;
  const char* name;
};
// Both directions use this table: `KindText` to write a record and `ParseRecordLine` to read one.
// A kind without a row here would be written as "begin" and so read back as the start of a change.
constexpr KindName kKindNames[] = {{RecordKind::kBegin, "begin"},
                                   {RecordKind::kDone, "done"},
                                   {RecordKind::kPutBack, "put-back"},
                                   {RecordKind::kRecovered, "recovered"},
                                   {RecordKind::kOutside, "outside"}};

const char* KindText(RecordKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) {
      return entry.name;
    }
  }
  return "begin";
}

// The current time in UTC with milliseconds, such as "T02:03:04.045Z" after the day. Every field
// is padded to a fixed width, so comparing two such texts as strings orders them by time;
// `ReadChanges` relies on that for `since`.
std::string NowText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to the POSIX one below.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

// Null stands for three cases: no value, an unknown one, and one that JSON cannot carry.
// `SettingJson` writes a separate flag so that a reader can tell "not set" from "not known".
json ValueMember(const std::optional<Value>& value, bool unknown) {
  json out;
  std::string error;
  if (unknown || !value || !ValueToJson(*value, out, error)) {
    return nullptr;
  }
  return out;
}

json SettingJson(const JournalSetting& setting) {
  json out;
  out["key"] = ToUtf8(setting.key);
  out["type"] = TypeName(setting.type);
  std::string error;
  json before;
  // A value that cannot be written as JSON is recorded as unknown rather than as unset: it comes
  // out as "before": null with "before_unknown": true. The converted text is discarded here, which
  // is why the next test can use the same scratch variable.
  const bool beforeUnknown =
      setting.beforeUnknown || (setting.before && !ValueToJson(*setting.before, before, error));
  const bool afterUnknown =
      setting.afterUnknown || (setting.after && !ValueToJson(*setting.after, before, error));
  out["before"] = ValueMember(setting.before, beforeUnknown);
  out["after"] = ValueMember(setting.after, afterUnknown);
  if (beforeUnknown) {
    out["before_unknown"] = true;
  }
  if (afterUnknown) {
    out["after_unknown"] = true;
  }
  return out;
}

// An absent member and a null both give an empty `value` and succeed; whether that means unset or
// unknown is told by the flags that `SettingFromJson` reads. A value that does not fit `type`
// fails, with the member's name put before the error.
bool ReadValue(const json& entry, const char* member, ValueType type, std::optional<Value>& value,
               std::string& error) {
  const auto found = entry.find(member);
  if (found == entry.end() || found->is_null()) {
    value.reset();
    return true;
  }
  Value read;
  if (!ValueFromJson(type, *found, read, error)) {
    error = std::string("\"") + member + "\": " + error;
    return false;
  }
  value = std::move(read);
  return true;
}

bool SettingFromJson(const json& entry, JournalSetting& setting, std::string& error) {
  if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string() ||
      !entry.contains("type") || !entry["type"].is_string()) {
    error = "a setting without its key and type";
    return false;
  }
  if (!Utf8ToUtf16(entry["key"].get_ref<const std::string&>(), setting.key)) {
    error = "a key that is not UTF-8";
    return false;
  }
  // The type has to be known before the values are read, since it decides how their JSON is
  // interpreted.
  const std::optional<ValueType> type = ParseTypeName(entry["type"].get_ref<const std::string&>());
  if (!type) {
    error = "an unknown type";
    return false;
  }
  setting.type = *type;
  setting.beforeUnknown = entry.value("before_unknown", false);
  setting.afterUnknown = entry.value("after_unknown", false);
  return ReadValue(entry, "before", *type, setting.before, error) &&
         ReadValue(entry, "after", *type, setting.after, error);
}

// The member's text, or an empty string when it is missing or not a string. This leniency is for
// optional members; those a record cannot do without are checked in `ParseRecordLine`.
std::string TextMember(const json& document, const char* member) {
  const auto found = document.find(member);
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The lines of a file read from its end, a part at a time: each call gives the line before the
// last one given.
class BackwardLines {
 public:
  // `size` fixes where reading starts, so records appended after it was measured are not seen by
  // this reader.
  BackwardLines(std::string path, uint64_t size) : m_path(std::move(path)), m_start(size) {}

  // The next line back, without its line end; false at the file's beginning, or with `error`
  // set. `whole` is false for a last line with no line end after it (cut short).
  bool Next(std::string& line, bool& whole, std::string& error) {
    if (m_exhausted) {
      return false;
    }
    if (m_fresh) {
      m_fresh = false;
      if (m_start == 0 || !Load(error)) {
        m_exhausted = true;
        return false;
      }
      // The last byte decides whether the final line is complete. At least one byte is there,
      // because an empty file has already returned. A final line end is dropped from the count, or
      // it would be given as an extra empty line.
      m_lastWhole = m_buffer[m_used - 1] == '\n';
      if (m_lastWhole) {
        --m_used;
      }
    }
    while (true) {
      // The test for zero matters: 0 - 1 would wrap round and make `rfind` search the whole
      // buffer, finding the line end already dropped from a file that is just "\n".
      const size_t newline = m_used == 0 ? std::string::npos : m_buffer.rfind('\n', m_used - 1);
      // A line is ready when the line end before it is in the buffer, or when the buffer reaches
      // back to the file's first byte. Otherwise its beginning is still unread and another part is
      // loaded.
      if (newline != std::string::npos || m_start == 0) {
        const size_t begin = newline == std::string::npos ? 0 : newline + 1;
        line.assign(m_buffer, begin, m_used - begin);
        // Only the first line given can lack a line end; those before it were found by the one
        // that closes them.
        whole = m_given || m_lastWhole;
        m_given = true;
        if (newline == std::string::npos) {
          m_exhausted = true;
        } else {
          // Cuts off the line just given together with the line end before it. With "a\nb\n", the
          // first call gives "b" and leaves "a"; the second finds no line end, gives "a" and marks
          // the reader exhausted.
          m_used = newline;
          m_buffer.resize(m_used);
        }
        return true;
      }
      // Checked before each further load, so a file without line ends cannot pull itself into
      // memory whole; the buffer goes past the maximum by at most one part.
      if (m_used > kRecordMaximum) {
        error = m_path + ": a line longer than any record";
        return false;
      }
      if (!Load(error)) {
        return false;
      }
    }
  }

 private:
  // Puts the part of the file before what was read in front of it.
  bool Load(std::string& error) {
    // Parts are taken from the end and the last one is whatever remains: a file of 150000 bytes is
    // read from offset 84464, then from 18928, then from 0 with 18928 bytes.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(m_start, kChunk));
    std::string part;
    if (!ReadFilePart(m_path, m_start - take, take, part, error)) {
      return false;
    }
    // Fewer bytes than asked for means the file shrank after its size was taken. Joining such a
    // part to the buffer would make up a line that was never in the file.
    if (part.size() != take) {
      error = m_path + ": it changed while it was read";
      return false;
    }
    m_start -= take;
    m_buffer.insert(0, part);
    m_used += take;
    return true;
  }

  std::string m_path;
  uint64_t m_start;      // the file's offset of m_buffer's first byte
  std::string m_buffer;  // read and not yet given: the file from m_start
  size_t m_used = 0;     // the bytes of m_buffer not yet given
  bool m_fresh = true;
  bool m_lastWhole = true;
  bool m_given = false;
  bool m_exhausted = false;
};

// The live file's size, when it is there: a journal with no change recorded yet, or whose live
// file was just moved into an archive, has none, which is no failure.
enum class LiveFile { kThere, kAbsent, kFailed };
// `error` must be empty on entry, because an empty one is what separates an absent file from a
// failure.
LiveFile LiveFileSize(const std::string& file, uint64_t& size, std::string& error) {
  bool exists = false;
  if (JournalFileSize(file, size, exists, error)) {
    return LiveFile::kThere;
  }
  return !exists && error.empty() ? LiveFile::kAbsent : LiveFile::kFailed;
}

// The journal's files, newest first: the live one, then the archives from the newest.
std::vector<std::string> FilesNewestFirst(const JournalPlace& place) {
  std::vector<std::string> files{place.file};
  const std::vector<std::string> archives = ArchiveFiles(place);
  // `ArchiveFiles` lists the oldest first, hence the reversal: archives A1 and A2 give live, A2,
  // A1. `Verify` uses the same list unreversed.
  files.insert(files.end(), archives.rbegin(), archives.rend());
  return files;
}

// Calls `visit(record, line)` for each record from the newest back until it returns false.
// Damage is collected; lines that are no record are skipped.
template <typename Visit>
bool VisitBackward(const JournalPlace& place, std::vector<JournalDamage>* damage,
                   std::string& error, Visit visit) {
  // Returns true both when the visitor stops early and when the oldest record has been passed;
  // false is kept for files that cannot be read. `error` must be empty on entry, since a non-empty
  // one after the loop over the live file counts as a failure.
  for (const std::string& file : FilesNewestFirst(place)) {
    std::string text;  // an archive, whole
    uint64_t size = 0;
    if (file != place.file) {
      // Archives are read whole, while the live file is read in parts from its end, so a query
      // answered by recent records opens no archive.
      if (!ReadArchive(file, text, error)) {
        return false;
      }
    } else if (const LiveFile live = LiveFileSize(file, size, error); live != LiveFile::kThere) {
      if (live == LiveFile::kAbsent) {
        continue;
      }
      return false;
    }
    const auto handle = [&](const std::string& line, bool whole) {
      // An empty line that has its line end is passed over without being reported as damage.
      if (line.empty() && whole) {
        return true;
      }
      JournalRecord record;
      std::string previous;
      std::string problem;
      if (!ParseRecordLine(line, record, previous, problem)) {
        if (damage != nullptr) {
          damage->push_back({file, 0,
                             whole ? "a line that is not a record (" + problem + ")"
                                   : "the last record is cut short"});
        }
        return true;
      }
      return visit(record, line);
    };
    if (file == place.file) {
      BackwardLines lines(file, size);
      std::string line;
      bool whole = true;
      while (lines.Next(line, whole, error)) {
        if (!handle(line, whole)) {
          return true;
        }
      }
      if (!error.empty()) {
        return false;
      }
    } else {
      size_t end = text.size();
      bool whole = !text.empty() && text.back() == '\n';
      if (whole) {
        --end;
      }
      // The same walk as in `BackwardLines`, on text already in memory. For "a\nb\n", `end` goes
      // from 3 to 1, giving "b", and then to `npos` after "a", which ends the loop. An empty
      // archive starts at 0 and is not entered.
      while (end != std::string::npos && end > 0) {
        const size_t newline = text.rfind('\n', end - 1);
        const size_t begin = newline == std::string::npos ? 0 : newline + 1;
        if (!handle(text.substr(begin, end - begin), whole)) {
          return true;
        }
        // Lines further back end at the line end just found, so only the first one handled can be
        // cut short.
        whole = true;
        end = newline;
      }
    }
  }
  return true;
}

// The last line of the journal (of the live file, else of the newest archive), cut short or
// not, which the next record's chain follows; empty when there is none.
bool LastLine(const JournalPlace& place, std::string& line, bool& whole, std::string& error) {
  line.clear();
  whole = true;
  for (const std::string& file : FilesNewestFirst(place)) {
    if (file != place.file) {
      std::string text;
      if (!ReadArchive(file, text, error)) {
        return false;
      }
      // Removes the final line end and blank lines after the last record; an archive with nothing
      // else is passed over for the next older one.
      while (!text.empty() && text.back() == '\n') {
        text.pop_back();
      }
      if (text.empty()) {
        continue;
      }
      const size_t newline = text.rfind('\n');
      line = newline == std::string::npos ? text : text.substr(newline + 1);
      return true;
    }
    uint64_t size = 0;
    if (const LiveFile live = LiveFileSize(file, size, error); live != LiveFile::kThere) {
      if (live == LiveFile::kAbsent) {
        continue;
      }
      return false;
    }
    BackwardLines lines(file, size);
    while (lines.Next(line, whole, error)) {
      // A line that is not a record still counts here, unlike in `LastSequence`: the chain follows
      // the bytes that stand last, damaged or not.
      if (!line.empty() || !whole) {
        return true;
      }
    }
    if (!error.empty()) {
      return false;
    }
  }
  line.clear();
  whole = true;
  return true;
}

// The sequence number of the newest record that can be read; 0 when there is none.
bool LastSequence(const JournalPlace& place, uint64_t& sequence, std::string& error) {
  sequence = 0;
  // Returning false stops the walk at the first record that parses, the newest readable one. Lines
  // that do not parse are skipped, so the number continues from the record before a damaged line.
  return VisitBackward(place, nullptr, error, [&](const JournalRecord& record, const std::string&) {
    sequence = record.sequence;
    return false;
  });
}

}  // namespace

ChangeOrigin CurrentOrigin(std::string program) {
  // The play, task and message are not filled in here; `RecordLine` omits them while they are
  // empty.
  ChangeOrigin origin;
  origin.account = CurrentAccount();
  origin.host = CurrentHost();
  origin.program = std::move(program);
  return origin;
}

std::string JournalDamage::ToString() const {
  return line == 0 ? file + ": " + message : file + ":" + std::to_string(line) + ": " + message;
}

// Turns a printer's name into a file name by writing each byte of its UTF-8 outside a small set as
// % and two hexadecimal digits: "Lab 2" becomes "lab%202". A dot is escaped only in first place,
// so ".." becomes "%2E." and no result is a relative folder or starts with a dot. An empty name
// gives "%" alone, which cannot clash, because elsewhere two digits follow the sign.
std::string JournalFileName(std::u16string_view printer) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string utf8 = ToUtf8(printer);
  std::string name;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '_' || byte == '-' || (byte == '.' && !name.empty());
    if (byte >= 'A' && byte <= 'Z') {
      name += static_cast<char>(byte - 'A' + 'a');  // printer names are case-insensitive
    } else if (plain) {
      name += c;
    } else {
      name += '%';
      name += kDigits[byte >> 4];
      name += kDigits[byte & 15];
    }
  }
  return name.empty() ? "%" : name;
}

// One record as a single line without its line end. JSON escapes line breaks inside strings, so a
// message with several lines cannot split the record, which the line-based readers depend on.
std::string RecordLine(const JournalRecord& record, const std::string& previousHash) {
  json out;
  out["seq"] = record.sequence;
  out["prev"] = previousHash;
  out["record"] = KindText(record.kind);
  out["change"] = record.change;
  out["time"] = record.time;
  // The other kinds, done and put-back, leave the origin out; a reader finds it in the begin
  // record with the same change id.
  if (record.kind == RecordKind::kBegin || record.kind == RecordKind::kOutside ||
      record.kind == RecordKind::kRecovered) {
    out["account"] = record.origin.account;
    out["host"] = record.origin.host;
    out["program"] = record.origin.program;
    if (!record.origin.play.empty()) {
      out["play"] = record.origin.play;
    }
    if (!record.origin.task.empty()) {
      out["task"] = record.origin.task;
    }
    if (!record.origin.message.empty()) {
      out["message"] = record.origin.message;
    }
  }
  if (!record.undoOf.empty()) {
    out["undo"] = record.undoOf;
  }
  // A begin record carries the list even when it is empty; in the other kinds a missing list reads
  // back as an empty one.
  if (!record.settings.empty() || record.kind == RecordKind::kBegin) {
    json settings = json::array();
    for (const JournalSetting& setting : record.settings) {
      settings.push_back(SettingJson(setting));
    }
    out["settings"] = std::move(settings);
  }
  if (!record.kept.empty()) {
    json kept = json::array();
    for (const JournalSetting& setting : record.kept) {
      kept.push_back(SettingJson(setting));
    }
    out["kept"] = std::move(kept);
  }
  if (!record.notes.empty()) {
    out["notes"] = record.notes;
  }
  // Lone surrogates cannot reach here (the values were checked); anything else is replaced
  // rather than throwing.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ParseRecordLine(const std::string& line, JournalRecord& record, std::string& previousHash,
                     std::string& error) {
  json document;
  if (!ParseJson(line, document, error)) {
    return false;
  }
  // These four members are what numbering, chaining and pairing need, so a line without them is no
  // record. A negative or fractional "seq" is refused too.
  if (!document.is_object() || !document.contains("seq") || !document["seq"].is_number_unsigned() ||
      !document.contains("prev") || !document["prev"].is_string() || !document.contains("record") ||
      !document["record"].is_string() || !document.contains("change") ||
      !document["change"].is_string()) {
    error = "not a journal record";
    return false;
  }
  const std::string kind = document["record"].get<std::string>();
  const auto named = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                  [&](const KindName& entry) { return kind == entry.name; });
  if (named == std::end(kKindNames)) {
    error = "an unknown kind of record";
    return false;
  }
  // Clears what the caller's record held before, as the lists below are appended to. When a later
  // step fails, the record is left partly filled and is not to be used.
  record = JournalRecord{};
  record.kind = named->kind;
  record.sequence = document["seq"].get<uint64_t>();
  previousHash = document["prev"].get<std::string>();
  record.change = document["change"].get<std::string>();
  record.time = TextMember(document, "time");
  record.origin.account = TextMember(document, "account");
  record.origin.host = TextMember(document, "host");
  record.origin.program = TextMember(document, "program");
  record.origin.play = TextMember(document, "play");
  record.origin.task = TextMember(document, "task");
  record.origin.message = TextMember(document, "message");
  record.undoOf = TextMember(document, "undo");
  for (const auto& [member, list] :
       {std::pair{"settings", &record.settings}, std::pair{"kept", &record.kept}}) {
    const auto settings = document.find(member);
    if (settings == document.end()) {
      continue;
    }
    if (!settings->is_array()) {
      error = std::string("\"") + member + "\" is not a list";
      return false;
    }
    for (const json& entry : *settings) {
      JournalSetting setting;
      if (!SettingFromJson(entry, setting, error)) {
        return false;
      }
      list->push_back(std::move(setting));
    }
  }
  // Notes are read leniently: a member that is not a list, or an entry that is not text, is
  // ignored and does not make the record invalid.
  if (const auto notes = document.find("notes"); notes != document.end() && notes->is_array()) {
    for (const json& note : *notes) {
      if (note.is_string()) {
        record.notes.push_back(note.get<std::string>());
      }
    }
  }
  return true;
}

// `limit` is the size in bytes at which the live file is archived. It is tested before a record is
// written, so the file may pass it: with a limit of 1000, a file of 990 takes a record of 300 and
// is archived before a later change begins.
Journal::Journal(JournalPlace place, uint64_t limit) : m_place(std::move(place)), m_limit(limit) {}

// Twelve hexadecimal digits, 48 random bits. One draw supplies 32 bits, thus eight digits, and a
// second the remaining four. `FindChange` accepts a beginning of the id, from six digits on.
std::string Journal::NewChangeId() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  while (id.size() < 12) {
    const unsigned bits = random();
    for (int shift = 0; shift < 32 && id.size() < 12; shift += 4) {
      id += kDigits[(bits >> shift) & 15];
    }
  }
  return id;
}

// Adds the record as the journal's newest line and fills in its number, and its time unless the
// caller has set one.
bool Journal::Append(JournalRecord& record, std::string& error, bool flush) {
  if (!PrepareJournalFolder(m_place, error)) {
    return false;
  }
  // Comes before the last line and number are read, so that both are taken from the files as this
  // step leaves them.
  if (!FinishArchiving(m_place, error)) {
    return false;
  }
  std::string last;
  bool whole = true;
  uint64_t sequence = 0;
  if (!LastLine(m_place, last, whole, error) || !LastSequence(m_place, sequence, error)) {
    return false;
  }
  uint64_t size = 0;
  bool exists = false;
  std::string sizeError;
  // The outcome is kept out of `error`, because having no live file is normal for a first record,
  // and the size only decides about archiving.
  JournalFileSize(m_place.file, size, exists, sizeError);
  // Only between changes: an unfinished one's begin stays in the live file for its recovery.
  if (exists && size >= m_limit && whole &&
      (record.kind == RecordKind::kBegin || record.kind == RecordKind::kOutside)) {
    // The last line and its number are already in hand, so the first record of the new live file
    // continues the chain from the archived one.
    if (!ArchiveLiveFile(m_place, error)) {
      return false;
    }
  }
  record.sequence = sequence + 1;
  if (record.time.empty()) {
    record.time = NowText();
  }
  std::string bytes = whole ? std::string() : std::string("\n");  // a cut line stays a line apart
  bytes += RecordLine(record, last.empty() && whole ? kNoPrevious : Sha256Hex(last));
  bytes += '\n';
  return AppendDurably(m_place.file, m_place.model, bytes, error, flush);
}

bool Journal::ReadChanges(size_t limit, const std::optional<std::string>& since,
                          std::vector<JournalChange>& changes, std::vector<JournalRecord>& outside,
                          std::vector<JournalDamage>& damage, std::string& error) const {
  std::map<std::string, JournalRecord> ends;
  return VisitBackward(m_place, &damage, error,
                       [&](const JournalRecord& record, const std::string&) {
                         // Ends the whole walk, on the footing that records stand in order of
                         // time. A change that began before `since` is left out even if it ended
                         // after it.
                         if (since && record.time < *since) {
                           return false;
                         }
                         switch (record.kind) {
                           case RecordKind::kBegin: {
                             JournalChange change{record, std::nullopt};
                             // Its end, if there was one, was met earlier in this backward walk.
                             // Without one the change is reported with an empty `end`.
                             if (const auto end = ends.find(record.change); end != ends.end()) {
                               change.end = std::move(end->second);
                               ends.erase(end);
                             }
                             changes.push_back(std::move(change));
                             // A limit of 0 means no limit. Stopping here also means that outside
                             // records older than the last change taken are not collected.
                             return limit == 0 || changes.size() < limit;
                           }
                           case RecordKind::kOutside:
                             outside.push_back(record);
                             return true;
                           default:
                             // `emplace` keeps the entry already there, so of several end records
                             // for one change the newest counts.
                             ends.emplace(record.change, record);
                             return true;
                         }
                       });
}

bool Journal::FindChange(const std::string& id, JournalChange& change, std::string& error) const {
  if (id.size() < 6) {
    error = "a change id has at least 6 of its digits";
    return false;
  }
  std::optional<JournalRecord> end;
  std::vector<JournalRecord> begins;
  const bool read =
      VisitBackward(m_place, nullptr, error, [&](const JournalRecord& record, const std::string&) {
        // The walk goes on to the oldest record even after a match, since an older change may
        // share the same first digits and make the id ambiguous.
        if (!record.change.starts_with(id)) {
          return true;
        }
        if (record.kind == RecordKind::kBegin) {
          begins.push_back(record);
        } else if (record.kind != RecordKind::kOutside && !end) {
          end = record;
        }
        return true;
      });
  if (!read) {
    return false;
  }
  // Counts distinct ids, not records, so a change with two begin records is not taken for two
  // changes.
  std::set<std::string> ids;
  for (const JournalRecord& begin : begins) {
    ids.insert(begin.change);
  }
  if (ids.empty()) {
    error = "no change " + Excerpt(id) + " in the journal";
    return false;
  }
  if (ids.size() > 1) {
    error = "the id " + Excerpt(id) + " names more than one change; give more of it";
    return false;
  }
  change.begin = begins.front();
  // The end was matched by the digits given only, so its full id is compared before it is paired
  // with the begin.
  change.end = end && end->change == change.begin.change ? end : std::nullopt;
  return true;
}

bool Journal::UnfinishedChange(std::optional<JournalRecord>& begin, std::string& error) const {
  begin.reset();
  // Looks at the newest readable record only: if it is a begin, nothing has closed that change. An
  // end record cut short is skipped as damage, so its change counts as unfinished. An empty
  // journal succeeds with `begin` unset.
  return VisitBackward(m_place, nullptr, error,
                       [&](const JournalRecord& record, const std::string&) {
                         if (record.kind == RecordKind::kBegin) {
                           begin = record;
                         }
                         return false;
                       });
}

bool Journal::LastKnownValues(std::vector<JournalSetting>& values, std::string& error,
                              const std::vector<std::u16string>* keys) const {
  // A set, so that a key listed twice is counted once; `complete` compares its size with the
  // number of keys found.
  std::set<std::u16string> wanted;
  if (keys != nullptr) {
    wanted.insert(keys->begin(), keys->end());
  }
  std::set<std::u16string> seen;
  std::map<std::string, JournalRecord> ends;  // the end records met, by change
  const auto know = [&](const JournalSetting& setting, const std::optional<Value>& value,
                        bool unknown) {
    if (keys != nullptr && wanted.count(setting.key) == 0) {
      return;
    }
    // The first record to mention a key is the newest and settles it. An unknown value marks the
    // key as seen as well, so that an older, outdated value is not given in its place.
    if (seen.insert(setting.key).second && !unknown) {
      JournalSetting known = setting;
      // The result always stands in `after`, also when it is the before-value of a change that was
      // put back.
      known.after = value;
      values.push_back(std::move(known));
    }
  };
  // Whether every wanted key was found (never, without a list).
  const auto complete = [&] { return keys != nullptr && seen.size() == wanted.size(); };
  return VisitBackward(m_place, nullptr, error,
                       [&](const JournalRecord& record, const std::string&) {
                         switch (record.kind) {
                           case RecordKind::kOutside:
                             for (const JournalSetting& setting : record.settings) {
                               know(setting, setting.after, setting.afterUnknown);
                             }
                             return !complete();
                           case RecordKind::kBegin:
                             break;
                           default:
                             ends.emplace(record.change, record);
                             return !complete();
                         }
                         const auto end = ends.find(record.change);
                         if (end == ends.end()) {
                           return !complete();  // unfinished: which value holds is not known
                         }
                         if (end->second.kind == RecordKind::kDone) {
                           for (const JournalSetting& setting : record.settings) {
                             know(setting, setting.after, setting.afterUnknown);
                           }
                           return !complete();
                         }
                         // Put back: each holds its before-value, except those the end record names
                         // as kept.
                         for (const JournalSetting& kept : end->second.kept) {
                           know(kept, kept.after, kept.afterUnknown);
                         }
                         for (const JournalSetting& setting : record.settings) {
                           know(setting, setting.before, setting.beforeUnknown);
                         }
                         return !complete();
                       });
}

// Returns false only when a file cannot be read. Damage found is a successful check: it returns
// true with `damage` set to the first bad line, and `records` then counts the good ones before it.
bool Journal::Verify(std::optional<JournalDamage>& damage, uint64_t& records,
                     std::string& error) const {
  damage.reset();
  records = 0;
  std::vector<std::string> files = ArchiveFiles(m_place);
  files.push_back(m_place.file);
  // This and the two variables below live outside the loop over the files, so the first line of a
  // file is checked against the last line of the one before.
  std::string previous;  // the line before, across files
  bool first = true;
  uint64_t expected = 0;
  for (const std::string& file : files) {
    std::string text;
    if (file == m_place.file) {
      uint64_t size = 0;
      if (const LiveFile live = LiveFileSize(file, size, error); live != LiveFile::kThere) {
        if (live == LiveFile::kAbsent) {
          continue;
        }
        return false;
      }
      if (!ReadFilePart(file, 0, static_cast<size_t>(size), text, error)) {
        return false;
      }
    } else if (!ReadArchive(file, text, error)) {
      return false;
    }
    uint64_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
      const size_t newline = text.find('\n', start);
      ++lineNumber;
      const bool whole = newline != std::string::npos;
      const std::string line = text.substr(start, whole ? newline - start : std::string::npos);
      start = whole ? newline + 1 : text.size();
      const auto bad = [&](std::string message) {
        damage = JournalDamage{file, lineNumber, std::move(message)};
        return true;
      };
      if (!whole) {
        return bad("the last record is cut short (written when the program was stopped?)");
      }
      JournalRecord record;
      std::string hash;
      std::string problem;
      if (!ParseRecordLine(line, record, hash, problem)) {
        return bad("not a journal record: " + problem + " (edited, or cut short)");
      }
      const std::string want = first ? kNoPrevious : Sha256Hex(previous);
      if (hash != want) {
        if (first) {
          return bad("the chain does not start here: older records were removed");
        }
        return bad("record " + std::to_string(record.sequence) +
                   " does not follow the line before it: that line was edited, or records "
                   "between them were removed");
      }
      // The first record may have any number, as there is none to compare it with; from then on
      // each must be one higher than the last.
      if (!first && record.sequence != expected) {
        return bad("record " + std::to_string(record.sequence) + " comes where record " +
                   std::to_string(expected) + " should");
      }
      expected = record.sequence + 1;
      previous = line;
      first = false;
      ++records;
    }
  }
  return true;
}

}  // namespace korvane::tool
