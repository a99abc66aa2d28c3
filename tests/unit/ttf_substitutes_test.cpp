// The TrueType substitution table store over the simulated spooler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sources/driver_setting_ttf_substitutes.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

// Checks how font substitution pairs travel between a caller's array and two registry values of a
// simulated printer: a list of strings, face and device font in turn, and a DWORD with that list's
// size in bytes. The fixture adds a printer, opens it and builds the store on that handle; tests
// then act through the store's interface and look at the simulated registry and its call log
// directly, or plant raw values and read them back through the store. Helpers build the expected
// bytes without the store, so a mistake in its encoding cannot hide in both sides of a comparison.
// A second fixture plants old values first, to show what a refused write leaves behind. Since the
// call log runs on within a test, counts are meaningful only from the last ClearCalls.
constexpr char16_t kPrinter[] = u"Receipt";
constexpr char16_t kDriverData[] = u"PrinterDriverData";
constexpr char16_t kTable[] = u"TTFontSubTable";
constexpr char16_t kTableSize[] = u"TTFontSubTableSize";
const WideString kSetting = u"font.TTFSubstitutes";

using Names = std::vector<std::pair<std::u16string, std::u16string>>;

// A pair as a caller fills it: each name copied into its field, at most 32 units (then with no
// NUL), the rest zero.
FontSubstitutePair MakePair(const std::u16string& face, const std::u16string& device) {
  // Zeroed first, so the reserved fields and the units behind each name are known. PairBytes
  // compares those too, and garbage there would make equal pairs differ.
  FontSubstitutePair pair{};
  std::copy_n(face.begin(), std::min<size_t>(face.size(), 32), pair.trueTypeFace);
  std::copy_n(device.begin(), std::min<size_t>(device.size(), 32), pair.deviceFont);
  return pair;
}

// Takes the whole struct, reserved fields and units behind a NUL included, so leftovers that a
// comparison of the two names would miss still fail a test.
Bytes PairBytes(const FontSubstitutePair& pair) {
  Bytes bytes(sizeof(pair));
  std::memcpy(bytes.data(), &pair, sizeof(pair));
  return bytes;
}

// `count` letters starting at `first`, cycling through the alphabet.
std::u16string Letters(size_t count, char16_t first = u'A') {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) {
    // Letters(31) runs A to Z and then A to E. With `first` u'K' the offset is 10, so unit 15 is Z
    // and unit 16 wraps to A.
    text.push_back(static_cast<char16_t>(u'A' + (first - u'A' + i) % 26));
  }
  return text;
}

// A REG_MULTI_SZ built independently of the store: each string and its NUL, then one more NUL.
Bytes MultiSz(const std::vector<std::u16string>& strings) {
  // {"Arial", "A"} gives 12 + 4 + 2 = 18 bytes. An empty list gives just the two zero bytes of the
  // closing NUL. An empty string inside the list is encoded as a bare NUL, which lets a test build
  // a table that ends early.
  Bytes bytes;
  for (const std::u16string& text : strings) {
    const Bytes encoded = Utf16Bytes(text);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Joins encoded pieces where MultiSz would add a closing NUL that the case must lack, or appends
// stray bytes behind a list.
Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// Every pair byte for byte against a pair holding exactly these names and zeroes elsewhere.
void ExpectPairs(const std::vector<FontSubstitutePair>& actual, const Names& expected) {
  // Stops here on a size mismatch, because the loop indexes `expected` by the size of `actual`.
  // The assertion leaves this helper alone; the calling test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "pair " << i);
    EXPECT_EQ(PairBytes(actual[i]), PairBytes(MakePair(expected[i].first, expected[i].second)));
  }
}

class TtfSubstitutesTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The printer must exist before it is opened, and the store needs the open handle. If the
    // assertion below fails, GoogleTest skips the test body, so no test runs with an empty
    // m_store.
    AddPrinter(kPrinter);
    m_handle = Open(kPrinter);
    ASSERT_NE(m_handle, nullptr);
    m_store = std::make_unique<CDriverSettingTTFSubstitutes>(m_handle);
  }

  // Hands out the interface, so a call picks its overload from IDriverSetting and not from
  // whatever names the concrete class leaves visible.
  IDriverSetting& Store() { return *m_store; }

  // Plants a value behind the store's back, with a type and bytes that the store itself might
  // refuse to write.
  void StoreValue(const std::u16string& name, DWORD type, const Bytes& data) {
    Sim().SetValue(kPrinter, kDriverData, name, sim::RegistryValue{type, data});
  }
  // Gives nullopt when the value does not exist, which keeps "never written" apart from "written
  // empty".
  std::optional<sim::RegistryValue> Stored(const std::u16string& name) const {
    return Sim().Value(kPrinter, kDriverData, name);
  }
  // Adds up reads and writes; zero means that the store decided without asking the spooler for
  // printer data.
  size_t PrinterDataCalls() const {
    return Sim().CountCalls("GetPrinterDataExW") + Sim().CountCalls("SetPrinterDataExW");
  }

  HANDLE m_handle = nullptr;
  std::unique_ptr<IDriverSetting> m_store;
};

TEST_F(TtfSubstitutesTest, WritesTheExampleByteForByte) {
  ASSERT_TRUE(Store().SetArray(kSetting, std::vector{MakePair(u"Arial", u"A")}));

  // UTF-16 in little-endian order: "Arial" and its NUL take 12 bytes, "A" and its NUL 4, the
  // closing NUL 2. The size value below is this total of 18 bytes, not a count of units or
  // strings.
  const Bytes expected = {0x41, 0x00, 0x72, 0x00, 0x69, 0x00, 0x61, 0x00, 0x6C,
                          0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, expected}));
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(18)}));
  // The table first, then its size, both on the caller's handle.
  const std::vector<sim::Call> writes = Sim().Calls("SetPrinterDataExW");
  // Fatal, since the lines below index both entries.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].name, kTable);
  EXPECT_EQ(writes[0].handle, m_handle);
  EXPECT_EQ(writes[1].name, kTableSize);
  EXPECT_EQ(writes[1].handle, m_handle);
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
}

// Each case is written, checked in the registry, and read back.
struct RoundTripCase {
  const char* name;
  std::vector<FontSubstitutePair> given;
  std::vector<std::u16string> table;  // the strings stored, in order
  // Kept apart from `given`, because reserved fields and units behind a NUL are not stored and so
  // come back as zeroes.
  Names readBack;
};

TEST_F(TtfSubstitutesTest, WritesTablesAndReadsThemBack) {
  // 31 units is the longest name that still leaves room for its NUL in a field of 32.
  const std::u16string name31 = Letters(31);
  const std::u16string other31 = Letters(31, u'K');
  FontSubstitutePair withJunk = MakePair(u"Arial", u"A");
  // Nonzero on purpose: the pair read back is compared with one whose reserved fields are zero, so
  // a store that carried these along would fail.
  withJunk.reserved0 = 0x11111111;
  withJunk.reserved1 = 0x22222222;
  withJunk.reserved2 = 0x33333333;
  withJunk.reserved3 = 0x44444444;
  withJunk.trueTypeFace[10] = u'X';  // behind the NUL: not part of the name
  withJunk.deviceFont[31] = u'Y';

  const RoundTripCase cases[] = {
      {"empty table", {}, {}, {}},
      {"two pairs",
       {MakePair(u"Arial", u"A"), MakePair(u"Courier New", u"Font B")},
       {u"Arial", u"A", u"Courier New", u"Font B"},
       {{u"Arial", u"A"}, {u"Courier New", u"Font B"}}},
      {"names of 31 units", {MakePair(name31, other31)}, {name31, other31}, {{name31, other31}}},
      // The last pair's empty device font is stored as the face alone and reads back as given.
      {"empty device font in the last pair",
       {MakePair(u"Times", u"B"), MakePair(u"Arial", u"")},
       {u"Times", u"B", u"Arial"},
       {{u"Times", u"B"}, {u"Arial", u""}}},
      {"reserved fields and bytes behind the NUL ignored",
       {withJunk},
       {u"Arial", u"A"},
       {{u"Arial", u"A"}}},
  };

  // The cases share one printer and no value is removed between them, so each write must fully
  // replace the last. The 31-unit names take 130 bytes and the next table 30; bytes left over from
  // the longer one would show.
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Store().SetArray(kSetting, c.given));

    const Bytes table = MultiSz(c.table);
    EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, table}));
    EXPECT_EQ(Stored(kTableSize),
              (sim::RegistryValue{REG_DWORD, DwordBytes(static_cast<uint32_t>(table.size()))}));

    // A new array for each case, because reading pairs appends to what the array holds.
    std::vector<FontSubstitutePair> pairs;
    ASSERT_TRUE(Store().GetArray(kSetting, pairs));
    ExpectPairs(pairs, c.readBack);
  }
}

// Any other empty name would end the stored table there and lose the pairs after it.
TEST_F(TtfSubstitutesTest, EmptyNamesThatWouldEndTheTableWriteNothing) {
  // Stored as they stand, the first would read back as "Arial" alone, with "Times" lost, and the
  // second as an empty table. In the third the last pair's empty device font could be left out,
  // but its empty face would still remain.
  const std::vector<FontSubstitutePair> cases[] = {
      {MakePair(u"Arial", u""), MakePair(u"Times", u"B")},
      {MakePair(u"", u"A")},
      {MakePair(u"Times", u"B"), MakePair(u"", u"")},
  };
  for (const auto& pairs : cases) {
    Sim().ClearCalls();
    EXPECT_FALSE(Store().SetArray(kSetting, pairs));
    EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);
    // Nothing was stored beforehand, so a value found here could only come from the refused write.
    EXPECT_FALSE(Stored(kTable).has_value());
    EXPECT_FALSE(Stored(kTableSize).has_value());
  }
}

// A field without a NUL holds a name of 32 code units, which the table would read back cut to 31:
// refused, in either field and in any pair, the last pair's device font included.
TEST_F(TtfSubstitutesTest, NamesOf32UnitsWriteNothing) {
  const std::u16string name32 = Letters(32);
  // Full fields followed by letters in the reserved fields: a read past a field would show.
  FontSubstitutePair face = MakePair(name32, u"A");
  // In memory this is the units u'A' and u'B', so a name read beyond its field would pick up
  // letters instead of stopping at a zero.
  face.reserved1 = 0x00420041;
  FontSubstitutePair device = MakePair(u"Arial", name32);
  device.reserved3 = 0x00420041;
  // A valid pair stands before or after the bad one in the last two cases: one bad name refuses
  // the whole array, not just its own pair.
  const std::vector<FontSubstitutePair> cases[] = {
      {face},
      {device},
      {MakePair(u"Times", u"B"), device},
      {face, MakePair(u"Times", u"B")},
  };
  for (const auto& pairs : cases) {
    Sim().ClearCalls();
    EXPECT_FALSE(Store().SetArray(kSetting, pairs));
    EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);
    EXPECT_FALSE(Stored(kTable).has_value());
    EXPECT_FALSE(Stored(kTableSize).has_value());
  }
}

// An empty table is a real value, a closing NUL alone, and reading it succeeds with no pairs. A
// value of zero bytes or none at all makes the read fail instead.
TEST_F(TtfSubstitutesTest, EmptyTableIsTwoZeroBytesOfSizeTwo) {
  ASSERT_TRUE(Store().SetArray(kSetting, std::vector<FontSubstitutePair>{}));
  EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, Bytes{0, 0}}));
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(2)}));

  std::vector<FontSubstitutePair> pairs;
  EXPECT_TRUE(Store().GetArray(kSetting, pairs));
  EXPECT_TRUE(pairs.empty());
}

// Tables as other programs may have stored them.
struct ReadCase {
  const char* name;
  DWORD type;
  // Raw bytes, which may lack NULs or have an odd length.
  Bytes data;
  Names expected;
};

TEST_F(TtfSubstitutesTest, ReadsStoredTables) {
  const Bytes arialA = MultiSz({u"Arial", u"A"});
  // Strings are taken two at a time, and an odd one out becomes a face with an empty device font.
  // A list ends at its first empty string, so "Arial", "", "Times", "B" gives one pair. The other
  // string types hold a single string and give one face, even an empty one: the lone byte 0x41
  // yields no pair as REG_MULTI_SZ but one empty pair as REG_SZ.
  const ReadCase cases[] = {
      {"multi-string", REG_MULTI_SZ, arialA, {{u"Arial", u"A"}}},
      {"REG_SZ gives a face alone", REG_SZ, Utf16Bytes(u"Arial"), {{u"Arial", u""}}},
      {"REG_SZ up to its first NUL", REG_SZ, MultiSz({u"Arial", u"A"}), {{u"Arial", u""}}},
      {"REG_SZ without NUL", REG_SZ, Utf16Bytes(u"Arial", false), {{u"Arial", u""}}},
      {"REG_EXPAND_SZ not expanded", REG_EXPAND_SZ, Utf16Bytes(u"%Font%"), {{u"%Font%", u""}}},
      {"odd number of strings",
       REG_MULTI_SZ,
       MultiSz({u"Arial", u"A", u"Times"}),
       {{u"Arial", u"A"}, {u"Times", u""}}},
      {"stops at the first empty string",
       REG_MULTI_SZ,
       Cat(Utf16Bytes(u"Arial"), MultiSz({u"", u"Times", u"B"})),
       {{u"Arial", u""}}},
      {"begins with a NUL", REG_MULTI_SZ, Bytes{0, 0, 0x41, 0, 0, 0, 0, 0}, {}},
      {"name of 40 units cut to 31",
       REG_MULTI_SZ,
       MultiSz({Letters(40), Letters(40, u'C')}),
       {{Letters(31), Letters(31, u'C')}}},
      {"final NUL of the list missing",
       REG_MULTI_SZ,
       Cat(Utf16Bytes(u"Arial"), Utf16Bytes(u"A")),
       {{u"Arial", u"A"}}},
      {"every final NUL missing",
       REG_MULTI_SZ,
       Cat(Utf16Bytes(u"Arial"), Utf16Bytes(u"A", false)),
       {{u"Arial", u"A"}}},
      // A lone last byte makes no code unit: it neither extends the last name nor starts one.
      {"odd byte count after the list", REG_MULTI_SZ, Cat(arialA, Bytes{0x42}), {{u"Arial", u"A"}}},
      {"odd byte count inside the last name",
       REG_MULTI_SZ,
       Cat(Cat(Utf16Bytes(u"Arial"), Utf16Bytes(u"A", false)), Bytes{0x42}),
       {{u"Arial", u"A"}}},
      {"a single byte", REG_MULTI_SZ, Bytes{0x41}, {}},
      {"REG_SZ of a single byte", REG_SZ, Bytes{0x41}, {{u"", u""}}},
  };

  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The size value is not planted in this test, so these reads must work without it.
    StoreValue(kTable, c.type, c.data);
    std::vector<FontSubstitutePair> pairs;
    ASSERT_TRUE(Store().GetArray(kSetting, pairs));
    ExpectPairs(pairs, c.expected);
  }
}

TEST_F(TtfSubstitutesTest, AppendsBehindPairsTheArrayHolds) {
  StoreValue(kTable, REG_MULTI_SZ, MultiSz({u"Arial", u"A", u"Times", u"B"}));
  // The pair already there has to stay in front. Reading a string list behaves differently and
  // replaces the array's contents.
  std::vector<FontSubstitutePair> pairs = {MakePair(u"Old", u"X")};
  ASSERT_TRUE(Store().GetArray(kSetting, pairs));
  ExpectPairs(pairs, {{u"Old", u"X"}, {u"Arial", u"A"}, {u"Times", u"B"}});
}

TEST_F(TtfSubstitutesTest, PairOperationsAnswerOnlyTheExactKey) {
  const Bytes table = MultiSz({u"Arial", u"A"});
  StoreValue(kTable, REG_MULTI_SZ, table);
  StoreValue(kTableSize, REG_DWORD, DwordBytes(18));
  Sim().ClearCalls();

  // The match is exact: case counts, a trailing space counts, and the registry name of the table
  // is no alias. The fifth key is the 19 units of the right one plus a NUL, so a comparison that
  // stopped at the NUL would wrongly accept it.
  const WideString keys[] = {u"font.ttfsubstitutes",
                             u"FONT.TTFSUBSTITUTES",
                             u"font.TTFSubstitutes ",
                             u"TTFontSubTable",
                             WideString(u"font.TTFSubstitutes\0", 20),
                             u""};
  for (const WideString& key : keys) {
    SCOPED_TRACE(::testing::Message() << "key length " << key.size());
    std::vector<FontSubstitutePair> pairs = {MakePair(u"Old", u"X")};
    EXPECT_FALSE(Store().GetArray(key, pairs));
    // A refused read must leave the caller's array as it was.
    ExpectPairs(pairs, {{u"Old", u"X"}});
    EXPECT_FALSE(Store().SetArray(key, std::vector{MakePair(u"Times", u"B")}));
  }
  EXPECT_EQ(PrinterDataCalls(), 0u);
  EXPECT_TRUE(Sim().Calls().empty());
  EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, table}));
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(18)}));
}

TEST_F(TtfSubstitutesTest, ReadFailsWithoutAStringTable) {
  struct Case {
    const char* name;
    std::optional<sim::RegistryValue> table;  // none: no value at all
  };
  // The type decides before the content does: a well-formed list stored as REG_BINARY or REG_NONE
  // is refused. Zero bytes fail even under a string type, unlike the two zero bytes of an empty
  // table.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"zero bytes", sim::RegistryValue{REG_MULTI_SZ, {}}},
      {"zero bytes REG_SZ", sim::RegistryValue{REG_SZ, {}}},
      {"REG_BINARY", sim::RegistryValue{REG_BINARY, MultiSz({u"Arial", u"A"})}},
      {"REG_DWORD", sim::RegistryValue{REG_DWORD, DwordBytes(0x41)}},
      {"REG_NONE", sim::RegistryValue{REG_NONE, MultiSz({u"Arial", u"A"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the value of the case before, which "missing" would otherwise find still in place.
    Sim().RemoveValue(kPrinter, kDriverData, kTable);
    if (c.table) {
      StoreValue(kTable, c.table->type, c.table->data);
    }
    std::vector<FontSubstitutePair> pairs = {MakePair(u"Old", u"X")};
    EXPECT_FALSE(Store().GetArray(kSetting, pairs));
    ExpectPairs(pairs, {{u"Old", u"X"}});
  }
}

TEST_F(TtfSubstitutesTest, ReadFailsWhenTheSpoolerFailsTheRead) {
  StoreValue(kTable, REG_MULTI_SZ, MultiSz({u"Arial", u"A"}));

  // The value grows between the size query and the read, which then answers ERROR_MORE_DATA.
  Sim().GrowValueAfterSizeQuery(kPrinter, kTable, 8);
  std::vector<FontSubstitutePair> pairs;
  EXPECT_FALSE(Store().GetArray(kSetting, pairs));
  EXPECT_TRUE(pairs.empty());

  // The last argument picks which call from now on fails. With 2, the size query succeeds and the
  // read after it is denied.
  Sim().FailNext("GetPrinterDataExW", ERROR_ACCESS_DENIED, 2);
  EXPECT_FALSE(Store().GetArray(kSetting, pairs));
  EXPECT_TRUE(pairs.empty());
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
}

class TtfSubstitutesWriteFailureTest : public TtfSubstitutesTest {
 protected:
  void SetUp() override {
    TtfSubstitutesTest::SetUp();
    StoreValue(kTable, REG_MULTI_SZ, m_oldTable);
    // 99 is deliberately wrong. The old and new tables are both 18 bytes long, so with a true size
    // here a test could not tell whether the size had been rewritten.
    StoreValue(kTableSize, REG_DWORD, DwordBytes(99));
    Sim().ClearCalls();
  }

  // Initialised when the fixture is constructed, before SetUp runs and plants it.
  const Bytes m_oldTable = MultiSz({u"Arial", u"A"});
  const std::vector<FontSubstitutePair> m_newPairs = {MakePair(u"Times", u"B")};
};

// Because the table goes first, a refusal there ends the operation before the size is touched, and
// the two values still belong together.
TEST_F(TtfSubstitutesWriteFailureTest, RefusedTableWriteLeavesBothValues) {
  Sim().FailNext("SetPrinterDataExW", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Store().SetArray(kSetting, m_newPairs));

  EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, m_oldTable}));
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(99)}));
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 1u);  // no retry, no size write
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
}

// The table is not rolled back when its size cannot be written. SetArray then returns false
// although the table has changed, so false does not mean that the registry is as it was.
TEST_F(TtfSubstitutesWriteFailureTest, RefusedSizeWriteKeepsTheNewTable) {
  Sim().FailNext("SetPrinterDataExW", ERROR_ACCESS_DENIED, 2);
  EXPECT_FALSE(Store().SetArray(kSetting, m_newPairs));

  EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, MultiSz({u"Times", u"B"})}));
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(99)}));
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 2u);
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
}

TEST_F(TtfSubstitutesWriteFailureTest, HandleWithoutAdministerRightCannotWrite) {
  HANDLE useOnly = Open(kPrinter, PRINTER_ACCESS_USE);
  ASSERT_NE(useOnly, nullptr);
  CDriverSettingTTFSubstitutes concrete(useOnly);
  IDriverSetting& store = concrete;
  Sim().ClearCalls();

  EXPECT_FALSE(store.SetArray(kSetting, m_newPairs));
  const int32_t number = 7;
  // The integer write needs the same right as the table and fails the same way.
  EXPECT_FALSE(store.SetValue(u"cutter.DocBegin.Mode", number));

  EXPECT_EQ(Stored(kTable), (sim::RegistryValue{REG_MULTI_SZ, m_oldTable}));
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(99)}));
  EXPECT_FALSE(Stored(u"cutter.DocBegin.Mode").has_value());
  // The store reports the denial and does not open the printer again with more rights, unlike the
  // Unidrv registry store.
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
  for (const sim::Call& call : Sim().Calls("SetPrinterDataExW")) {
    EXPECT_EQ(call.handle, useOnly);
  }
  // Reading needs no administer right.
  std::vector<FontSubstitutePair> pairs;
  EXPECT_TRUE(store.GetArray(kSetting, pairs));
  ExpectPairs(pairs, {{u"Arial", u"A"}});
}

// Unlike pairs, which answer to a single key, string lists use the given key directly as the
// registry value name.
TEST_F(TtfSubstitutesTest, StringListsUnderAnyName) {
  const std::vector<WideString> written = {u"one", u"two", u"three"};
  ASSERT_TRUE(Store().SetArray(u"some.List", written));
  EXPECT_EQ(Stored(u"some.List"),
            (sim::RegistryValue{REG_MULTI_SZ, MultiSz({u"one", u"two", u"three"})}));

  // A read replaces what the array held.
  std::vector<WideString> read = {u"stale", u"stale"};
  ASSERT_TRUE(Store().GetArray(u"some.List", read));
  EXPECT_EQ(read, written);

  // A list that would read back as another is not written.
  EXPECT_FALSE(Store().SetArray(u"some.List", std::vector<WideString>{u"one", u"", u"three"}));
  EXPECT_FALSE(Store().SetArray(u"some.List", std::vector<WideString>{WideString(u"o\0ne", 4)}));
  EXPECT_EQ(Stored(u"some.List"), (sim::RegistryValue{REG_MULTI_SZ, MultiSz(written)}));

  ASSERT_TRUE(Store().SetArray(u"some.List", std::vector<WideString>{}));
  EXPECT_EQ(Stored(u"some.List"), (sim::RegistryValue{REG_MULTI_SZ, Bytes{0, 0}}));
  // Filled again so that the read of an empty list has something to clear.
  read = {u"stale"};
  ASSERT_TRUE(Store().GetArray(u"some.List", read));
  EXPECT_TRUE(read.empty());
}

TEST_F(TtfSubstitutesTest, IntegersAreWrittenButNeverRead) {
  const int32_t negative = -5;
  ASSERT_TRUE(Store().SetValue(u"cutter.DocBegin.Mode", negative));
  // -5 is 0xFFFFFFFB, stored with its low byte first.
  EXPECT_EQ(Stored(u"cutter.DocBegin.Mode"),
            (sim::RegistryValue{REG_DWORD, Bytes{0xFB, 0xFF, 0xFF, 0xFF}}));
  const bool flag = true;
  ASSERT_TRUE(Store().SetValue(u"any key", flag));
  EXPECT_EQ(Stored(u"any key"), (sim::RegistryValue{REG_DWORD, DwordBytes(1)}));

  Sim().ClearCalls();
  int32_t integer = 42;
  // The value exists as a DWORD at this point, yet the read is refused and leaves the integer
  // alone.
  EXPECT_FALSE(Store().GetValue(u"cutter.DocBegin.Mode", integer));
  EXPECT_EQ(integer, 42);
  bool boolean = true;
  EXPECT_FALSE(Store().GetValue(u"any key", boolean));
  // A failed bool read still sets the flag to false, even though the stored value is 1. A caller
  // cannot keep a default in the variable as it can with an integer.
  EXPECT_FALSE(boolean);
  std::vector<int32_t> integers;
  EXPECT_FALSE(Store().GetArray(u"cutter.DocBegin.Mode", integers));
  EXPECT_EQ(PrinterDataCalls(), 0u);
}

TEST_F(TtfSubstitutesTest, UnsupportedOperationsTouchNothing) {
  Sim().ClearCalls();
  // Without such an overload the literal would convert to bool, which C++ prefers to building a
  // WideString, and the call would write a DWORD of 1.
  EXPECT_FALSE(Store().SetValue(kTable, u"Arial"));  // the C-string overload
  EXPECT_FALSE(Store().SetValue(kTable, WideString(u"Arial")));
  WideString text = u"kept";
  EXPECT_FALSE(Store().GetValue(kTable, text));
  EXPECT_EQ(text, u"kept");
  // Pairs are served as arrays only; the key that SetArray accepts does not help a single pair.
  EXPECT_FALSE(Store().SetValue(kSetting, MakePair(u"Arial", u"A")));
  EXPECT_FALSE(Store().SetArray(u"some.Flags", std::vector<bool>{true, false}));
  EXPECT_FALSE(Store().SetArray(u"some.Bytes", ByteArray{1, 2}));
  EXPECT_TRUE(Sim().Calls().empty());
  EXPECT_FALSE(Stored(kTable).has_value());
}

// Reads the table through whatever string-list read the final overrider supplies.
class ScriptedTable : public CDriverSettingTTFSubstitutes {
 public:
  using CDriverSettingTTFSubstitutes::CDriverSettingTTFSubstitutes;
  using CDriverSettingTTFSubstitutes::GetArray;
  using CDriverSettingTTFSubstitutes::SetArray;

  // Answers from a fixed list without touching the spooler and notes the key it was asked for.
  // Overriding this overload would hide the base's others, hence the using-declarations above.
  bool GetArray(const WideString& key, std::vector<WideString>& value) override {
    m_readKey = key;
    value = {u"Scripted", u"S"};
    return true;
  }
  // Accepts any list and stores nothing in the registry, so a table that turned up there would
  // have bypassed this override.
  bool SetArray(const WideString& key, const std::vector<WideString>& value) override {
    m_writeKey = key;
    m_written = value;
    return true;
  }

  WideString m_readKey;
  WideString m_writeKey;
  std::vector<WideString> m_written;
};

// Pair operations must convert to and from a string list and pass it through the virtual
// string-list calls under the registry name of the table. A direct spooler call in the base would
// ignore what a derived class supplies.
TEST_F(TtfSubstitutesTest, PairOperationsGoThroughTheFinalOverrider) {
  ScriptedTable scripted(m_handle);
  IDriverSetting& store = scripted;
  Sim().ClearCalls();

  std::vector<FontSubstitutePair> pairs;
  ASSERT_TRUE(store.GetArray(kSetting, pairs));
  ExpectPairs(pairs, {{u"Scripted", u"S"}});
  EXPECT_EQ(scripted.m_readKey, kTable);

  ASSERT_TRUE(store.SetArray(kSetting, std::vector{MakePair(u"Arial", u"A")}));
  EXPECT_EQ(scripted.m_writeKey, kTable);
  // The pair arrives flattened, face first, with its fields already cut at their NULs.
  EXPECT_EQ(scripted.m_written, (std::vector<WideString>{u"Arial", u"A"}));
  // Only the size reached the spooler, through the base store's integer write.
  const std::vector<sim::Call> calls = Sim().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "SetPrinterDataExW");
  // 18 again, although no table was stored: the size is worked out from the list and not by
  // looking at the registry.
  EXPECT_EQ(Stored(kTableSize), (sim::RegistryValue{REG_DWORD, DwordBytes(18)}));
}

}  // namespace
}  // namespace korvane::testing
