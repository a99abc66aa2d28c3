// The change journal's own file format: the chain of records, what the readers give back, the
// damage found and named, and the move of old records into compressed files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/client/journal.h"
#include "tools/client/journal_archive.h"
#include "tools/client/sha256.h"
#include "tools/client/tests/sample_store_fixture.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so line ends compare exactly. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the next
// reader sees the whole text.
void WriteAll(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

Value Integer(int32_t n) {
  Value value;
  value.type = kValueInteger;
  value.integer = n;
  return value;
}

class JournalTest : public SampleStoreTest {
 protected:
  JournalTest() : SampleStoreTest("journal_test") {}

  // The journal is a hidden file in the sample store, paired with the printer's own file, whose
  // mode the journal is expected to take on.
  JournalPlace Place() const {
    return JournalPlace{(m_store / ".Receipt.reg.journal").string(), m_sampleFile.string()};
  }

  // A change of `key` from `from` to `to`, begun and ended with `end` (nothing: unfinished).
  std::string Change(Journal& journal, const std::string& key, int from, int to,
                     std::optional<RecordKind> end = RecordKind::kDone) {
    JournalRecord begin;
    begin.kind = RecordKind::kBegin;
    begin.change = Journal::NewChangeId();
    begin.origin = CurrentOrigin("korvane");
    begin.settings.push_back(
        JournalSetting{ToUtf16(key), kValueInteger, Integer(from), Integer(to), false, false});
    std::string error;
    EXPECT_TRUE(journal.Append(begin, error)) << error;
    // An ended change adds two records and an unfinished one adds one. The record counts and line
    // numbers expected by the tests below rest on this.
    if (end) {
      JournalRecord done;
      done.kind = *end;
      done.change = begin.change;
      // A done record carries just the id of its change; any other ending repeats the settings of
      // the begin record.
      if (*end != RecordKind::kDone) {
        done.settings = begin.settings;
      }
      EXPECT_TRUE(journal.Append(done, error)) << error;
    }
    return begin.change;
  }
};

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks, and a length that ends a block exactly.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The 56-byte text above leaves no room in its block for the padding byte and the 8-byte length
  // (56 + 1 + 8 = 65), so they spill into a second one. Here 64 bytes fill the block, and the
  // padding takes a block of its own.
  EXPECT_EQ(Sha256Hex(std::string(64, 'a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST_F(JournalTest, RecordsReadBackNewestFirstAndChainHolds) {
  Journal journal(Place());
  const std::string first = Change(journal, "Cutter", 0, 1);
  const std::string second = Change(journal, "Speed", 3, 5, RecordKind::kPutBack);
  const std::string third = Change(journal, "Cutter", 1, 2, std::nullopt);

  std::vector<JournalChange> changes;
  std::vector<JournalRecord> outside;
  std::vector<JournalDamage> damage;
  std::string error;
  // A limit of 0 means no limit: all three changes come back, the newest at index 0.
  ASSERT_TRUE(journal.ReadChanges(0, std::nullopt, changes, outside, damage, error)) << error;
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].begin.change, third);
  EXPECT_TRUE(changes[0].Interrupted());
  EXPECT_EQ(changes[1].end->kind, RecordKind::kPutBack);
  EXPECT_EQ(changes[2].begin.change, first);
  EXPECT_EQ(changes[2].begin.settings[0].after, Integer(1));
  EXPECT_EQ(changes[2].begin.origin.program, "korvane");
  EXPECT_TRUE(damage.empty());

  // The limit stops the reading; a prefix of an id finds its change.
  changes.clear();
  ASSERT_TRUE(journal.ReadChanges(1, std::nullopt, changes, outside, damage, error));
  EXPECT_EQ(changes.size(), 1u);
  JournalChange found;
  ASSERT_TRUE(journal.FindChange(second.substr(0, 8), found, error)) << error;
  EXPECT_EQ(found.begin.change, second);

  // The third change has a begin record and no end, so its begin record is what comes back here.
  std::optional<JournalRecord> unfinished;
  ASSERT_TRUE(journal.UnfinishedChange(unfinished, error));
  ASSERT_TRUE(unfinished);
  EXPECT_EQ(unfinished->change, third);

  std::vector<JournalSetting> known;
  ASSERT_TRUE(journal.LastKnownValues(known, error));
  // Cutter: the unfinished change is not known to hold, the done one is; Speed was put back.
  ASSERT_EQ(known.size(), 2u);
  // Cutter went from 0 to 1 (done) and then from 1 to 2 (unfinished), so 1 is the last value known
  // to hold. Speed went from 3 to 5 and was put back, so its known value is the earlier 3.
  for (const JournalSetting& setting : known) {
    EXPECT_EQ(setting.after, setting.key == u"Cutter" ? Integer(1) : Integer(3));
  }

  std::optional<JournalDamage> bad;
  uint64_t records = 0;
  ASSERT_TRUE(journal.Verify(bad, records, error)) << error;
  // The streamed message is evaluated only when the expectation fails, so the empty optional is
  // not dereferenced on success.
  EXPECT_FALSE(bad) << bad->ToString();
  // Two records for the first change, two for the second and one for the unfinished third make
  // five.
  EXPECT_EQ(records, 5u);
}

TEST_F(JournalTest, FollowsThePrinterFilesOwnerAndMode) {
  // The mode is set before the first append creates the journal, so that the new file has this
  // mode to follow.
  ASSERT_EQ(::chmod(m_sampleFile.c_str(), 0600), 0);
  Journal journal(Place());
  Change(journal, "Cutter", 0, 1);
  struct stat status {};
  ASSERT_EQ(::stat(Place().file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Each damage is found by Verify at the line named, and the readers go on without a crash.
TEST_F(JournalTest, DamageIsNamed) {
  // A case alters the journal's complete lines in place and may leave a tail, which is written
  // last without a newline. The expected line counts from 1, while the vector's indexes count from
  // 0.
  struct Case {
    const char* name;
    void (*damage)(std::vector<std::string>& lines, std::string& tail);
    uint64_t line;
    const char* says;
  };
  const Case cases[] = {
      {"edited",
       [](std::vector<std::string>& lines, std::string&) {
         lines[2].replace(lines[2].find("\"Cutter\""), 8, "\"Cuttex\"");
       },
       4, "does not follow"},
      {"removed",
       [](std::vector<std::string>& lines, std::string&) { lines.erase(lines.begin() + 1); }, 2,
       "does not follow"},
      {"oldest removed",
       [](std::vector<std::string>& lines, std::string&) { lines.erase(lines.begin()); }, 1,
       "older records were removed"},
      {"cut",
       [](std::vector<std::string>& lines, std::string& tail) {
         tail = lines.back().substr(0, 20);
         lines.pop_back();
       },
       4, "cut short"},
      {"not JSON", [](std::vector<std::string>& lines, std::string&) { lines[2] = "{oops"; }, 3,
       "not a journal record"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove(Place().file);
    Journal journal(Place());
    Change(journal, "Cutter", 0, 1);
    Change(journal, "Cutter", 1, 2);
    std::vector<std::string> lines;
    std::istringstream text(ReadAll(Place().file));
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    std::string tail;
    test.damage(lines, tail);
    std::string damaged;
    for (const std::string& line : lines) {
      // std::getline dropped the newline, so it is put back here; otherwise the records would run
      // together and every case would fail for the wrong reason.
      damaged += line + "\n";
    }
    WriteAll(Place().file, damaged + tail);

    std::optional<JournalDamage> bad;
    uint64_t records = 0;
    std::string error;
    ASSERT_TRUE(journal.Verify(bad, records, error)) << error;
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->line, test.line) << bad->ToString();
    EXPECT_TRUE(Contains(bad->message, test.says)) << bad->ToString();

    std::vector<JournalChange> changes;
    std::vector<JournalRecord> outside;
    std::vector<JournalDamage> damage;
    // Damage does not make the reading itself fail: the call must still return true, with a
    // separate list to receive the damage.
    EXPECT_TRUE(journal.ReadChanges(0, std::nullopt, changes, outside, damage, error)) << error;
    // A record appended after the damage still goes on the chain's end.
    Change(journal, "Speed", 1, 2);
    // The later records must neither hide the damage nor move it: the line reported stays the
    // same.
    ASSERT_TRUE(journal.Verify(bad, records, error));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->line, test.line);
  }
}

TEST_F(JournalTest, OldRecordsMoveToCompressedFilesAndTheChainGoesOn) {
  // The second argument is a size limit in bytes, small enough that twelve changes make the
  // journal move records out several times.
  Journal journal(Place(), 1500);
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(Change(journal, "Cutter", i, i + 1));
  }
  const std::vector<std::string> archives = ArchiveFiles(Place());
  ASSERT_GE(archives.size(), 2u);
  for (const std::string& archive : archives) {
    EXPECT_TRUE(archive.ends_with(".gz")) << archive;
  }
  // The live file may pass the limit by less than 1000 bytes, so the check does not depend on
  // exactly when a move happens.
  EXPECT_LT(fs::file_size(Place().file), 1500u + 1000u);

  std::optional<JournalDamage> bad;
  uint64_t records = 0;
  std::string error;
  ASSERT_TRUE(journal.Verify(bad, records, error)) << error;
  EXPECT_FALSE(bad) << bad->ToString();
  // Twelve changes of two records each give 24, so the count spans the compressed files as well as
  // the live one.
  EXPECT_EQ(records, 24u);

  std::vector<JournalChange> changes;
  std::vector<JournalRecord> outside;
  std::vector<JournalDamage> damage;
  ASSERT_TRUE(journal.ReadChanges(0, std::nullopt, changes, outside, damage, error)) << error;
  ASSERT_EQ(changes.size(), ids.size());
  // The order also holds across files: the oldest change, by now in an archive, comes last and the
  // newest comes first.
  EXPECT_EQ(changes.back().begin.change, ids.front());
  EXPECT_EQ(changes.front().begin.change, ids.back());

  // A move stopped before the compression is finished by the next append.
  const std::string plain = Place().file + "." + std::to_string(archives.size() + 1);
  // Renaming the live file to the next free number, with no compression, recreates the state
  // between the two steps of a move. With two archives, for example, the name ends in ".3".
  fs::rename(Place().file, plain);
  Change(journal, "Speed", 1, 2);
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(plain + ".gz"));
  // The chain must run on from the last record of the file just compressed to the first record of
  // the new live file.
  ASSERT_TRUE(journal.Verify(bad, records, error)) << error;
  EXPECT_FALSE(bad) << bad->ToString();
}

// Letters are lowered, so names that differ only in case share a file. A space becomes %20 and a
// backslash %5C; a leading dot is escaped too, which keeps the name from being a hidden file. The
// empty name gets a lone %, distinct from an escape with its two digits.
TEST(JournalFileNameTest, KeepsPlainLettersAndEscapesTheRest) {
  EXPECT_EQ(JournalFileName(u"Receipt Printer"), "receipt%20printer");
  EXPECT_EQ(JournalFileName(u"\\\\server\\POS-1"), "%5C%5Cserver%5Cpos-1");
  EXPECT_EQ(JournalFileName(u".hidden"), "%2Ehidden");
  EXPECT_EQ(JournalFileName(u""), "%");
}

// The third argument of Uncompress caps the size of the output. The 10000 bytes fit under 1 << 20
// (1048576), but the same intact data is refused under a cap of 100, so a small input cannot
// expand without bound.
TEST(JournalArchiveTest, UncompressRefusesDamage) {
  std::string compressed;
  std::string text;
  std::string error;
  ASSERT_TRUE(Compress(std::string(10000, 'x'), compressed, error));
  ASSERT_TRUE(Uncompress(compressed, text, 1 << 20, error)) << error;
  EXPECT_EQ(text, std::string(10000, 'x'));
  EXPECT_FALSE(Uncompress(compressed.substr(0, compressed.size() / 2), text, 1 << 20, error));
  EXPECT_FALSE(Uncompress(compressed, text, 100, error));
  EXPECT_FALSE(Uncompress("not gzip", text, 100, error));
}

}  // namespace
}  // namespace korvane::tool
