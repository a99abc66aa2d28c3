#include "sources/driver_setting_unidrv_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr char16_t kPrinter[] = u"Receipt";
constexpr char16_t kKey[] = u"PrinterDriverData";

// The view carries its length, so zero bytes inside the text survive. Callers need the sv suffix:
// a plain literal converted to a view would stop at its first zero byte, which here ends the first
// feature keyword.
Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Takes the first part by value, so it is extended in place and the caller's bytes stay as they
// were.
Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Two records of served features: "layout.ScalingMode" selects I2, "font.TTFSEnabled" true.
constexpr std::string_view kTwoRecords = "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0true\0\n"sv;

class UnidrvRegistryTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
  }

  // Writes straight into the simulated registry, past the store under test. It leaves
  // "FeatureKeywordSize" alone, so a size found there later comes from the store's own write or
  // from an earlier loop round.
  void StoreFeatureKeyword(const Bytes& bytes, DWORD type = REG_BINARY) {
    Sim().SetValue(kPrinter, kKey, u"FeatureKeyword", {type, bytes});
  }

  // Gives nullopt for an absent value, which lets tests tell "not written" from "written empty".
  std::optional<sim::RegistryValue> Stored(const std::u16string& name) {
    return Sim().Value(kPrinter, kKey, name);
  }

  // A store over a handle of the test's own, driven through the interface.
  IDriverSetting& MakeStore(ACCESS_MASK access = PRINTER_ALL_ACCESS) {
    // Construction already queries the value, so plant the bytes and arm any shrink first. A
    // second call replaces the store and leaves references from the first one dangling.
    m_store = std::make_unique<CDriverSettingUnidrvRegistry>(Open(kPrinter, access));
    return *m_store;
  }

  void TearDown() override {
    // The store goes before the base fixture is torn down, the reverse of the order in which they
    // were set up.
    m_store.reset();
    SimTest::TearDown();
  }

  // The written "FeatureKeyword" and "FeatureKeywordSize" agree with `expected`.
  void ExpectWritten(const Bytes& expected, DWORD type = REG_BINARY) {
    // The value is compared with its registry type, so a rewrite that turned REG_SZ into
    // REG_BINARY would fail even with equal bytes.
    EXPECT_EQ(Stored(u"FeatureKeyword"), (sim::RegistryValue{type, expected}));
    EXPECT_EQ(Stored(u"FeatureKeywordSize"),
              (sim::RegistryValue{REG_DWORD, DwordBytes(static_cast<uint32_t>(expected.size()))}));
  }

  std::unique_ptr<IDriverSetting> m_store;
};

// The value is rewritten byte for byte, keeps its registry type, and its size follows it.
class UnidrvRegistryTypeTest : public UnidrvRegistryTest,
                               public ::testing::WithParamInterface<DWORD> {};

// Replaces the first of two records with a longer option, so the second record has to move and
// still be found afterwards.
TEST_P(UnidrvRegistryTypeTest, ReplacesOneOptionAndWritesTheValueAndItsSize) {
  StoreFeatureKeyword(B(kTwoRecords), GetParam());
  IDriverSetting& store = MakeStore();

  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{-15}));

  // A negative integer is written as "I_" and its magnitude: -15 gives "I_15", four characters in
  // place of the two of "I2", hence the size difference of 2 below.
  const Bytes expected = B("layout_ScalingMode\0I_15\0\nfont_TTFSEnabled\0true\0\n"sv);
  ASSERT_EQ(expected.size(), kTwoRecords.size() + 2);
  ExpectWritten(expected, GetParam());
  int32_t value = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_EQ(value, -15);
  bool flag = false;
  EXPECT_TRUE(store.GetValue(u"font.TTFSEnabled", flag));
  EXPECT_TRUE(flag);
}

// The option bytes contain zeroes, so the REG_SZ run also shows that a string type does not cut
// the value at its first zero.
INSTANTIATE_TEST_SUITE_P(RegistryTypes, UnidrvRegistryTypeTest,
                         ::testing::Values(REG_BINARY, REG_SZ));

TEST_F(UnidrvRegistryTest, ReadsEachShapeOfTheStoredOptions) {
  StoreFeatureKeyword(
      B("layout_ScalingMode\0I_7\0\n"
        "command_Image\0S Caf\xE9\0\n"
        "command_Speed\0B0102030405\0\n"
        "font_AliasEnabled\0false\0\n"
        "font_TTFSEnabled\0true\0\n"sv));
  IDriverSetting& store = MakeStore();

  int32_t integer = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", integer));
  EXPECT_EQ(integer, -7);
  std::u16string text;
  EXPECT_TRUE(store.GetValue(u"command.Image", text));
  EXPECT_EQ(text, u" Caf\u00e9");
  std::vector<std::u16string> texts;
  EXPECT_TRUE(store.GetArray(u"command.Image", texts));
  // A single stored text also reads as an array of one element.
  EXPECT_EQ(texts, std::vector<std::u16string>{u" Caf\u00e9"});
  ByteArray bytes;
  EXPECT_TRUE(store.GetArray(u"command.Speed", bytes));
  EXPECT_EQ(bytes, (ByteArray{1, 2, 3, 4, 5}));
  std::vector<int32_t> integers;
  EXPECT_TRUE(store.GetArray(u"command.Speed", integers));
  // Integers are assembled from groups of four bytes, lowest first: 01 02 03 04 gives 0x04030201,
  // and the fifth byte is dropped because it does not fill another integer.
  EXPECT_EQ(integers, std::vector<int32_t>{0x04030201});
  std::vector<bool> flags;
  EXPECT_TRUE(store.GetArray(u"font.TTFSEnabled", flags));
  EXPECT_EQ(flags, std::vector<bool>{true});
  bool flag = true;
  EXPECT_TRUE(store.GetValue(u"font.AliasEnabled", flag));
  EXPECT_FALSE(flag);

  // A shape the read does not serve, a key outside the table and a feature the value lacks.
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", text));
  EXPECT_FALSE(store.GetArray(u"font.TTFSEnabled", bytes));
  EXPECT_FALSE(store.GetValue(u"udp.Options", integer));
  // Keys use dots. The underscore spelling belongs to the stored bytes and is not accepted as a
  // key.
  EXPECT_FALSE(store.GetValue(u"layout_ScalingMode", integer));
  EXPECT_FALSE(store.GetValue(u"command.Speed.max", integer));
  EXPECT_FALSE(store.SetValue(u"command.Speed.max", int32_t{1}));
  // The refused write above left no trace, not even a size value.
  EXPECT_FALSE(Stored(u"FeatureKeywordSize").has_value());
}

TEST_F(UnidrvRegistryTest, BytesWithoutAWholeIntegerFailTheSingleIntegerRead) {
  // "B" holds no bytes, and "B123" holds too few digits for the eight that a whole integer takes.
  StoreFeatureKeyword(B("layout_ScalingMode\0B\0\nfont_TTFSEnabled\0B123\0\n"sv));
  IDriverSetting& store = MakeStore();
  std::vector<int32_t> integers = {5};
  EXPECT_TRUE(store.GetArray(u"layout.ScalingMode", integers));
  // The array read succeeds with no elements and clears the 5 that was there, while the single
  // read below fails for the same option.
  EXPECT_TRUE(integers.empty());
  int32_t integer = 42;
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", integer));
  EXPECT_FALSE(store.GetValue(u"font.TTFSEnabled", integer));
  // A failed read leaves the caller's variable as it was.
  EXPECT_EQ(integer, 42);
}

TEST_F(UnidrvRegistryTest, AFeatureKeywordThatIsAPrefixOfAnotherDoesNotMatchIt) {
  // Both stored keywords begin with the text of a looked-up one: "command_Move_x_unit" starts with
  // "command_Move_x". A match has to run up to the terminator, otherwise a write would replace the
  // option of another feature.
  StoreFeatureKeyword(B("command_Move_x_unit\0I5\0\ncommand_Image_height\0I6\0\n"sv));
  IDriverSetting& store = MakeStore();
  int32_t value = 0;
  EXPECT_FALSE(store.GetValue(u"command.Move.x", value));
  EXPECT_FALSE(store.GetValue(u"command.Image", value));
  EXPECT_FALSE(store.SetValue(u"command.Move.x", int32_t{1}));
  EXPECT_TRUE(store.GetValue(u"command.Move.x.unit", value));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);
}

TEST_F(UnidrvRegistryTest, TheFirstOfTwoRecordsOfOneFeatureCounts) {
  StoreFeatureKeyword(B("layout_ScalingMode\0I1\0\nlayout_ScalingMode\0I2\0\n"sv));
  IDriverSetting& store = MakeStore();
  int32_t value = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{9}));
  // The replacement changes the same record that the read finds, the first. The duplicate stays as
  // it was, since removing or updating it would alter bytes the caller did not ask about.
  ExpectWritten(B("layout_ScalingMode\0I9\0\nlayout_ScalingMode\0I2\0\n"sv));
}

TEST_F(UnidrvRegistryTest, AnEmptyOptionIsFoundButReadsAsNothing) {
  // The two zero bytes in a row are the end of the keyword and the end of an empty option. With no
  // shape letter there is nothing to convert, yet the record exists, so a write can fill it in.
  StoreFeatureKeyword(B("layout_ScalingMode\0\0\nfont_TTFSEnabled\0true\0\n"sv));
  IDriverSetting& store = MakeStore();
  int32_t value = 7;
  std::u16string text = u"untouched";
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", text));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(text, u"untouched");
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{4}));
  ExpectWritten(B("layout_ScalingMode\0I4\0\nfont_TTFSEnabled\0true\0\n"sv));
}

// Records that end early are completed on rewrite.
TEST_F(UnidrvRegistryTest, RepairsTheRecordItRewrites) {
  const struct {
    const char* name;
    std::string_view stored;
    const char16_t* key;
    int32_t value;
    std::string_view written;
  } kCases[] = {
      {"last record without separator", "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I1\0"sv,
       u"font.TTFSEnabled", 0, "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I0\0\n"sv},
      {"last option without terminator", "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I1"sv,
       u"font.TTFSEnabled", 25, "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I25\0"sv},
      {"last option empty, no terminator", "font_TTFSEnabled\0"sv, u"font.TTFSEnabled", 3,
       "font_TTFSEnabled\0I3\0"sv},
      {"feature keyword without terminator", "font_TTFSEnabled"sv, u"font.TTFSEnabled", 3,
       "font_TTFSEnabled\0I3\0"sv},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Sim().RemoveValue(kPrinter, kKey, u"FeatureKeywordSize");
    StoreFeatureKeyword(B(c.stored));
    CDriverSettingUnidrvRegistry concrete(Open());
    IDriverSetting& store = concrete;
    ASSERT_TRUE(store.SetValue(c.key, c.value));
    ExpectWritten(B(c.written));
    int32_t read = 0;
    EXPECT_TRUE(store.GetValue(c.key, read));
    EXPECT_EQ(read, c.value);
  }
}

// The byte after an option's terminator is its record's separator, whatever it holds: the walk
// steps over it, and a record whose separator is not 0x0A is not rewritten (false, nothing
// written), since a 0x0A put before that byte would make it the first of the next feature's
// keyword. The records around it still read and write.
TEST_F(UnidrvRegistryTest, ARecordWhoseSeparatorIsNotALineFeedIsNotRewritten) {
  const struct {
    const char* name;
    std::string_view stored;
  } kCases[] = {
      {"carriage return", "font_TTFSEnabled\0I1\0\rlayout_ScalingMode\0I2\0\n"sv},
      {"space", "font_TTFSEnabled\0I1\0 layout_ScalingMode\0I2\0\n"sv},
      {"zero byte", "font_TTFSEnabled\0I1\0\0layout_ScalingMode\0I2\0\n"sv},
      {"last byte of the value", "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I1\0\r"sv},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Sim().RemoveValue(kPrinter, kKey, u"FeatureKeywordSize");
    StoreFeatureKeyword(B(c.stored));
    CDriverSettingUnidrvRegistry concrete(Open());
    IDriverSetting& store = concrete;
    int32_t value = 0;
    EXPECT_TRUE(store.GetValue(u"font.TTFSEnabled", value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(store.SetValue(u"font.TTFSEnabled", int32_t{5}));
    EXPECT_EQ(Stored(u"FeatureKeyword"), (sim::RegistryValue{REG_BINARY, B(c.stored)}));
    EXPECT_FALSE(Stored(u"FeatureKeywordSize").has_value());
    EXPECT_TRUE(store.GetValue(u"font.TTFSEnabled", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
    EXPECT_EQ(value, 2);
  }

  // The other record is rewritten, the odd separator carried along as it is.
  StoreFeatureKeyword(B(kCases[0].stored));
  IDriverSetting& store = MakeStore();
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{3}));
  ExpectWritten(B("font_TTFSEnabled\0I1\0\rlayout_ScalingMode\0I3\0\n"sv));

  // Without a separator between two records, the walk takes the next keyword's first byte as
  // it: that feature is not found, and the record before it is not rewritten either.
  StoreFeatureKeyword(B("layout_ScalingMode\0I2\0font_TTFSEnabled\0true\0\n"sv));
  CDriverSettingUnidrvRegistry joined(Open());
  bool flag = false;
  EXPECT_FALSE(joined.GetValue(u"font.TTFSEnabled", flag));
  EXPECT_FALSE(joined.SetValue(u"layout.ScalingMode", int32_t{3}));
  EXPECT_EQ(
      Stored(u"FeatureKeyword"),
      (sim::RegistryValue{REG_BINARY, B("layout_ScalingMode\0I2\0font_TTFSEnabled\0true\0\n"sv)}));
}

TEST_F(UnidrvRegistryTest, WritesEveryShape) {
  StoreFeatureKeyword(B(kTwoRecords));
  IDriverSetting& store = MakeStore();
  // Extracts the first record's option, the text between the first and second zero bytes. It needs
  // the value to exist and "layout_ScalingMode" to be the first record.
  const auto option = [&]() {
    const Bytes value = Stored(u"FeatureKeyword")->data;
    const std::string text(value.begin(), value.end());
    const size_t begin = text.find('\0') + 1;
    return text.substr(begin, text.find('\0', begin) - begin);
  };

  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", std::numeric_limits<int32_t>::min()));
  // The smallest int32_t has no positive counterpart in that type, so the minus sign stays behind
  // the underscore. The read below has to turn this form back into the same number.
  EXPECT_EQ(option(), "I_-2147483648");
  int32_t integer = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", integer));
  EXPECT_EQ(integer, std::numeric_limits<int32_t>::min());

  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", true));
  // A flag is written as the integer 1 or 0, although the words true and false are also understood
  // when read.
  EXPECT_EQ(option(), "I1");
  ASSERT_TRUE(store.SetArray(u"layout.ScalingMode", std::vector<int32_t>{12}));
  EXPECT_EQ(option(), "I12");
  ASSERT_TRUE(store.SetArray(u"layout.ScalingMode", std::vector<bool>{false}));
  EXPECT_EQ(option(), "I0");
  ASSERT_TRUE(store.SetArray(u"layout.ScalingMode", ByteArray{0x0A, 0xFF}));
  EXPECT_EQ(option(), "B0AFF");
  ASSERT_TRUE(store.SetArray(u"layout.ScalingMode", ByteArray(600, 0xAB)));
  std::string digits = "B";
  // 511 bytes give 1022 hex digits, 1023 characters with the leading B. The remaining 89 of the
  // 600 bytes are dropped and the write still succeeds.
  for (int i = 0; i < 511; ++i) {
    digits += "AB";
  }
  EXPECT_EQ(option(), digits);  // only the first 511 bytes fit the keyword area
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", std::u16string()));
  EXPECT_EQ(option(), "S");
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", u"Caf\u00e9 \u20ac"));
  // Text is stored one byte per character in the ANSI code page, here E9 for the accented letter
  // and 80 for the euro sign.
  EXPECT_EQ(option(), "SCaf\xE9 \x80");
  ASSERT_TRUE(store.SetArray(u"layout.ScalingMode", std::vector<std::u16string>{u"12"}));
  EXPECT_EQ(option(), "S12");
  // An integer read also accepts text made of digits, so "S12" reads as 12.
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", integer));
  EXPECT_EQ(integer, 12);

  // A fresh store reads the text back from the registry.
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", u"Caf\u00e9 \u20ac"));
  CDriverSettingUnidrvRegistry fresh(Open());
  std::u16string text;
  EXPECT_TRUE(static_cast<IDriverSetting&>(fresh).GetValue(u"layout.ScalingMode", text));
  EXPECT_EQ(text, u"Caf\u00e9 \u20ac");
}

TEST_F(UnidrvRegistryTest, RefusedWritesChangeNothing) {
  StoreFeatureKeyword(B(kTwoRecords));
  IDriverSetting& store = MakeStore();
  // Drops the calls made while loading, so the count below covers just the refused writes.
  Sim().ClearCalls();
  // One feature holds one option, so an array needs exactly one element to be written as an
  // integer or text. An empty byte array is refused as well, though a stored "B" reads as an empty
  // array.
  EXPECT_FALSE(store.SetArray(u"layout.ScalingMode", std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(store.SetArray(u"layout.ScalingMode", std::vector<int32_t>{}));
  EXPECT_FALSE(store.SetArray(u"layout.ScalingMode", std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_FALSE(store.SetArray(u"layout.ScalingMode", ByteArray{}));
  // With the leading S this makes 1024 characters, one more than the longest byte option written
  // above. Overlong text is refused, whereas overlong byte arrays are cut.
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", std::u16string(1023, u'a')));
  // The explicit length keeps the zero in the middle. Written out, it would end the option after
  // "a" and leave "b" to break the record.
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", std::u16string(u"a\0b", 3)));
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", IntPair{1, 2}));
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", OpaqueRecord{}));
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);
  EXPECT_EQ(Stored(u"FeatureKeyword"), (sim::RegistryValue{REG_BINARY, B(kTwoRecords)}));
  int32_t value = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_EQ(value, 2);

  // A prefix is part of the value name, which then matches no served key.
  store.SetPrefix(u"x");
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", int32_t{1}));
}

TEST_F(UnidrvRegistryTest, AMissingValueIsLoadedAgainOnlyByAReplacement) {
  IDriverSetting& store = MakeStore();
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 1u);  // the size query found nothing

  int32_t value = 0;
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", int32_t{1}));
  // The failed replacement added one more size query. As that found nothing either, no read
  // followed.
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 2u);
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);

  // Reads never load; the next replacement does.
  StoreFeatureKeyword(B(kTwoRecords));
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 2u);
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{5}));
  // This replacement made two calls, a size query and the read itself, which takes the count from
  // 2 to 4.
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 4u);
  ExpectWritten(B("layout_ScalingMode\0I5\0\nfont_TTFSEnabled\0true\0\n"sv));

  // Once loaded, the value is never read again.
  StoreFeatureKeyword(B("layout_ScalingMode\0I77\0\n"sv));
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 4u);
}

// A refused value write leaves the store's copy as the printer has it: later finds report the
// option the printer holds, and the next write of another feature carries no refused change.
TEST_F(UnidrvRegistryTest, ARefusedValueWritePutsTheCopyBack) {
  // Each row makes the value write fail at a different stage; the number of write calls shows how
  // far the store got.
  struct Case {
    const char* what;
    ACCESS_MASK access;
    void (*arrange)(sim::Spooler&);
    size_t writes;  // SetPrinterDataExW calls of the refused write
  };
  const Case cases[] = {
      {"write fails", PRINTER_ALL_ACCESS,
       [](sim::Spooler& s) { s.FailNext("SetPrinterDataExW", ERROR_INVALID_HANDLE); }, 1},
      {"write and its retry denied", PRINTER_ALL_ACCESS,
       [](sim::Spooler& s) {
         sim::Fault denied;
         denied.function = "SetPrinterDataExW";
         denied.sticky = true;
         s.Inject(denied);
       },
       2},
      {"reopen fails", PRINTER_ACCESS_USE,
       [](sim::Spooler& s) { s.FailNext("OpenPrinterW", ERROR_ACCESS_DENIED); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFeatureKeyword(B(kTwoRecords));
    Sim().RemoveValue(kPrinter, kKey, u"FeatureKeywordSize");
    // Built before the fault is armed, because opening the test's own handle would otherwise use
    // up the OpenPrinterW failure meant for the store's reopen.
    IDriverSetting& store = MakeStore(c.access);
    Sim().ClearCalls();
    c.arrange(Sim());
    EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", int32_t{8}));
    // An invalid handle is not retried, so one call is made. A denied write is retried on a
    // reopened handle, giving two calls, or one if the reopen fails.
    EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), c.writes) << "no size written";
    EXPECT_EQ(Stored(u"FeatureKeyword"), (sim::RegistryValue{REG_BINARY, B(kTwoRecords)}));
    EXPECT_FALSE(Stored(u"FeatureKeywordSize").has_value());
    // The sticky fault would otherwise refuse the second write below as well.
    Sim().ClearFaults();

    int32_t value = 0;
    EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
    EXPECT_EQ(value, 2);
    // Writing the other feature sends the whole copy. Had the refused 8 stayed in it, "I8" would
    // reach the printer here in place of "I2".
    ASSERT_TRUE(store.SetValue(u"font.TTFSEnabled", false));
    ExpectWritten(B("layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I0\0\n"sv));
  }
}

// Once the value is written the copy holds what the printer holds, even when its size's write
// then fails.
TEST_F(UnidrvRegistryTest, AFailedSizeWriteFailsAfterTheValueWasWritten) {
  StoreFeatureKeyword(B(kTwoRecords));
  IDriverSetting& store = MakeStore();
  // The last argument selects the second call: the value write goes through and the size write
  // fails.
  Sim().FailNext("SetPrinterDataExW", ERROR_INVALID_HANDLE, 2);
  EXPECT_FALSE(store.SetValue(u"layout.ScalingMode", int32_t{8}));
  EXPECT_EQ(Stored(u"FeatureKeyword"),
            (sim::RegistryValue{REG_BINARY,
                                B("layout_ScalingMode\0I8\0\nfont_TTFSEnabled\0true\0\n"sv)}));
  EXPECT_FALSE(Stored(u"FeatureKeywordSize").has_value());

  int32_t value = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
  // The copy is not put back this time, since the printer already holds the 8. Going back to 2
  // would make the next write undo a stored change.
  EXPECT_EQ(value, 8);
  ASSERT_TRUE(store.SetValue(u"font.TTFSEnabled", false));
  ExpectWritten(B("layout_ScalingMode\0I8\0\nfont_TTFSEnabled\0I0\0\n"sv));
}

TEST_F(UnidrvRegistryTest, EachDeniedWriteReopensFromTheCallersHandle) {
  StoreFeatureKeyword(B(kTwoRecords));
  // With use access alone a write through this handle is denied, which forces the store to reopen
  // the printer with more rights.
  HANDLE caller = Open(kPrinter, PRINTER_ACCESS_USE);
  CDriverSettingUnidrvRegistry concrete(caller);
  IDriverSetting& store = concrete;
  Sim().ClearCalls();

  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{3}));

  const std::vector<sim::Call> writes = Sim().Calls("SetPrinterDataExW");
  // Two values, each tried on the caller's handle and then on a reopened one. The assertion stops
  // the test before the indexing below can run past the end.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].handle, caller);
  EXPECT_EQ(writes[0].name, u"FeatureKeyword");
  EXPECT_EQ(writes[0].result, ERROR_ACCESS_DENIED);
  EXPECT_NE(writes[1].handle, caller);
  EXPECT_EQ(writes[1].name, u"FeatureKeyword");
  EXPECT_EQ(writes[1].result, ERROR_SUCCESS);
  EXPECT_EQ(writes[2].handle, caller);
  EXPECT_EQ(writes[2].name, u"FeatureKeywordSize");
  EXPECT_EQ(writes[2].result, ERROR_ACCESS_DENIED);
  EXPECT_EQ(writes[2].size, 4u);
  EXPECT_NE(writes[3].handle, caller);
  // The handle reopened for the value is not kept for the size: each retry has its own, and the
  // equal open and close counts below show that both are released.
  EXPECT_NE(writes[3].handle, writes[1].handle);
  EXPECT_EQ(writes[3].name, u"FeatureKeywordSize");
  EXPECT_EQ(writes[3].result, ERROR_SUCCESS);
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 2u);
  EXPECT_EQ(Sim().CountCalls("ClosePrinter"), 2u);
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 0u);
  ExpectWritten(B("layout_ScalingMode\0I3\0\nfont_TTFSEnabled\0true\0\n"sv));
}

// A value that shrank between the size query and the read is loaded at its new size, so the
// replacement carries no zeroes of the size first reported.
TEST_F(UnidrvRegistryTest, AValueThatShrinksBeforeTheReadIsLoadedAtItsNewSize) {
  StoreFeatureKeyword(Concat(B(kTwoRecords), B("more"sv)));
  // Cuts off the four bytes of "more" once the size has been reported, so the read returns less
  // than the store was told to expect. It has to be armed before the constructor runs its query.
  Sim().ShrinkValueAfterSizeQuery(kPrinter, u"FeatureKeyword", 4);
  IDriverSetting& store = MakeStore();
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{3}));
  ExpectWritten(B("layout_ScalingMode\0I3\0\nfont_TTFSEnabled\0true\0\n"sv));
}

// A value that the read finds emptied since the size query was not loaded: the next replacement
// loads it again, as for a missing value.
TEST_F(UnidrvRegistryTest, AValueEmptiedBeforeTheReadIsLoadedAgainByAReplacement) {
  StoreFeatureKeyword(B(kTwoRecords));
  Sim().ShrinkValueAfterSizeQuery(kPrinter, u"FeatureKeyword", B(kTwoRecords).size());
  IDriverSetting& store = MakeStore();
  int32_t value = 0;
  EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));
  // Puts the bytes back after the store came up empty, so the replacement below can succeed only
  // by loading again.
  StoreFeatureKeyword(B(kTwoRecords));
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{3}));
  ExpectWritten(B("layout_ScalingMode\0I3\0\nfont_TTFSEnabled\0true\0\n"sv));
}

// A fill that fails after the size query found the value is made again, the size asked anew, up
// to three more times; a value that still cannot be read leaves no copy, as a missing value does:
// reads fail and the next write loads the value again.
TEST_F(UnidrvRegistryTest, AFailedFillIsMadeAgainAndAValueNeverReadLeavesNoCopy) {
  // The nth GetPrinterDataExW calls from now on fail.
  const auto failCalls = [&](std::initializer_list<int> calls) {
    for (const int nth : calls) {
      Sim().FailNext("GetPrinterDataExW", ERROR_INVALID_PARAMETER, nth);
    }
  };
  for (const Bytes& stored : {B(kTwoRecords), B("A"sv)}) {
    SCOPED_TRACE(stored.size());
    StoreFeatureKeyword(stored);
    Sim().RemoveValue(kPrinter, kKey, u"FeatureKeywordSize");
    Sim().ClearCalls();
    failCalls({2, 4, 6, 8});  // every fill; the size queries succeed
    CDriverSettingUnidrvRegistry concrete(Open());
    IDriverSetting& store = concrete;
    EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 8u);
    int32_t value = 0;
    std::u16string text;
    ByteArray bytes;
    EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));
    EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", text));
    EXPECT_FALSE(store.GetArray(u"layout.ScalingMode", bytes));
    EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 8u);  // reads never load
    EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);
    // The next write reads the value again, as it is now.
    StoreFeatureKeyword(B(kTwoRecords));
    ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{4}));
    EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 10u);
    ExpectWritten(B("layout_ScalingMode\0I4\0\nfont_TTFSEnabled\0true\0\n"sv));
  }

  // Fewer failures: the last read loads the value, and nothing is read again.
  for (int failures = 1; failures <= 3; ++failures) {
    SCOPED_TRACE(failures);
    StoreFeatureKeyword(B(kTwoRecords));
    Sim().ClearCalls();
    for (int i = 1; i <= failures; ++i) {
      failCalls({2 * i});
    }
    CDriverSettingUnidrvRegistry concrete(Open());
    IDriverSetting& store = concrete;
    int32_t value = 0;
    EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 2u * (failures + 1));
  }
}

// The value grows between the size query and the fill (the driver's own dialog saving meanwhile):
// the fill finds more than it made room for, and the read made again loads the grown value.
TEST_F(UnidrvRegistryTest, AValueThatGrowsBeforeTheFillIsLoadedAtItsNewSize) {
  StoreFeatureKeyword(B(kTwoRecords));
  Sim().GrowValueAfterSizeQuery(kPrinter, u"FeatureKeyword", 2);
  IDriverSetting& store = MakeStore();
  EXPECT_EQ(Sim().CountCalls("GetPrinterDataExW"), 4u);
  int32_t value = 0;
  EXPECT_TRUE(store.GetValue(u"layout.ScalingMode", value));
  EXPECT_EQ(value, 2);
  ASSERT_TRUE(store.SetValue(u"layout.ScalingMode", int32_t{3}));
  ExpectWritten(Concat(B("layout_ScalingMode\0I3\0\nfont_TTFSEnabled\0true\0\n"sv), Bytes(2, 0)));
}

// Stored bytes that do not follow the format give a failure, or a rewrite whose record is whole
// and whose other bytes are carried unchanged.
TEST_F(UnidrvRegistryTest, HostileValuesGiveFailureOrAWellFormedRewrite) {
  // The s suffix keeps the embedded zero bytes, which a plain literal would lose when joined to a
  // string.
  const std::string hugeOption = "font_TTFSEnabled\0I"s + std::string(1 << 20, '7') + "\0\n"s;
  const struct {
    const char* name;
    Bytes stored;
    std::optional<Bytes> written;  // nullopt: the write fails and nothing is written
  } kCases[] = {
      {"one byte", B("A"sv), std::nullopt},
      {"one zero byte", B("\0"sv), std::nullopt},
      {"one separator", B("\n"sv), std::nullopt},
      {"terminator and separator", B("\0\n"sv), std::nullopt},
      {"only separators", B("\n\n\n\n\n"sv), std::nullopt},
      {"only zeroes", Bytes(64, 0), std::nullopt},
      {"no terminator at all", Bytes(1 << 20, 'A'), std::nullopt},
      {"huge feature keyword", Bytes(1 << 20, 'f'), std::nullopt},
      {"prefix of the feature name, unterminated", B("font_TTFSEnable"sv), std::nullopt},
      {"feature name without its option", B("font_TTFSEnabled"sv), B("font_TTFSEnabled\0I_4\0"sv)},
      {"empty records before the feature", B("\0\0\n\0\0\nfont_TTFSEnabled\0I1\0\n"sv),
       B("\0\0\n\0\0\nfont_TTFSEnabled\0I_4\0\n"sv)},
      {"huge option", B(hugeOption), B("font_TTFSEnabled\0I_4\0\n"sv)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Sim().RemoveValue(kPrinter, kKey, u"FeatureKeywordSize");
    StoreFeatureKeyword(c.stored);
    CDriverSettingUnidrvRegistry concrete(Open());
    IDriverSetting& store = concrete;
    int32_t value = 0;
    std::u16string text;
    ByteArray bytes;
    // The results are left unchecked because they differ between rows. The calls are made to show
    // that reading malformed bytes returns at all.
    store.GetValue(u"font.TTFSEnabled", value);
    store.GetValue(u"font.TTFSEnabled", text);
    store.GetArray(u"font.TTFSEnabled", bytes);
    EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", value));

    // Whether the write succeeds depends on the keyword being found: a row with expected bytes
    // must be rewritten, the others must fail and leave the registry untouched.
    EXPECT_EQ(store.SetValue(u"font.TTFSEnabled", int32_t{-4}), c.written.has_value());
    if (c.written) {
      ExpectWritten(*c.written);
      EXPECT_TRUE(store.GetValue(u"font.TTFSEnabled", value));
      EXPECT_EQ(value, -4);
    } else {
      EXPECT_EQ(Stored(u"FeatureKeyword"), (sim::RegistryValue{REG_BINARY, c.stored}));
      EXPECT_FALSE(Stored(u"FeatureKeywordSize").has_value());
    }
  }
}

TEST_F(UnidrvRegistryTest, RandomBytesNeverMatchAndRandomTailsAreCarriedUnchanged) {
  // The fixed seed repeats the same bytes on each run with the same standard library, so a failing
  // round can be reproduced from its number.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  // Bytes biased towards the format's own, so records, terminators and separators turn up.
  const auto randomBytes = [&](size_t size) {
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
      const int pick = byte(random);
      // Of the 256 picks, 64 give a zero and 32 a newline; the other 160 draw a fresh byte, which
      // may again be either.
      b = pick < 64 ? 0x00 : pick < 96 ? 0x0A : static_cast<uint8_t>(byte(random));
    }
    return bytes;
  };
  const Bytes record = B("font_TTFSEnabled\0I1\0\n"sv);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Lengths run from 1 to 50 and repeat four times over the 200 rounds. Noise this short has
    // next to no chance of spelling a whole 16-character keyword, which the failures expected
    // below rely on.
    const Bytes noise = randomBytes(static_cast<size_t>(round % 50) + 1);

    Sim().RemoveValue(kPrinter, kKey, u"FeatureKeywordSize");
    StoreFeatureKeyword(noise);
    {
      CDriverSettingUnidrvRegistry concrete(Open());
      IDriverSetting& store = concrete;
      int32_t value = 0;
      std::u16string text;
      EXPECT_FALSE(store.GetValue(u"font.TTFSEnabled", value));
      EXPECT_FALSE(store.GetValue(u"layout.ScalingMode", text));
      EXPECT_FALSE(store.SetValue(u"font.TTFSEnabled", int32_t{2}));
      EXPECT_EQ(Stored(u"FeatureKeyword"), (sim::RegistryValue{REG_BINARY, noise}));
    }

    Bytes withRecord = record;
    // The noise follows a complete record, so there is nothing to repair, and it must come through
    // byte for byte even where it looks like broken records.
    withRecord.insert(withRecord.end(), noise.begin(), noise.end());
    StoreFeatureKeyword(withRecord);
    CDriverSettingUnidrvRegistry concrete(Open());
    IDriverSetting& store = concrete;
    // "I1" becomes "I22", one byte longer, so the tail has to move and is not simply left in
    // place.
    ASSERT_TRUE(store.SetValue(u"font.TTFSEnabled", int32_t{22}));
    Bytes expected = B("font_TTFSEnabled\0I22\0\n"sv);
    expected.insert(expected.end(), noise.begin(), noise.end());
    ExpectWritten(expected);
  }
}

}  // namespace
}  // namespace korvane::testing
