// What the public header promises, sentence by sentence, through the twelve exports over the
// simulated spooler: where each request is stored, how a value stored in another shape reads,
// what the engine's copies mean for a caller, what works after a failed CreateDriverSetting and
// the spooler calls of each request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/korvane.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

using namespace std::string_view_literals;

constexpr char16_t kPrinter[] = u"Receipt";
constexpr char16_t kData[] = u"PrinterDriverData";
// "layout.ScalingMode" selects I2 and "font.TTFSEnabled" is true.
constexpr std::string_view kFeatures = "layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0true\0\n"sv;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

uint32_t Length(std::u16string_view key) {
  return static_cast<uint32_t>(key.size());
}

class HeaderContractTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
    Put(u"FeatureKeyword", REG_BINARY, B(kFeatures));
    m_engine = Initialize(1);
    ASSERT_NE(m_engine, nullptr);
  }

  void TearDown() override {
    Finalize(&m_engine);
    SimTest::TearDown();
  }

  void Put(const std::u16string& name, DWORD type, const Bytes& data) {
    Sim().SetValue(kPrinter, kData, name, {type, data});
  }
  std::optional<sim::RegistryValue> Stored(const std::u16string& name) {
    return Sim().Value(kPrinter, kData, name);
  }

  bool GetInt(std::u16string_view key, int32_t& value) {
    return GetValue(m_engine, key.data(), Length(key), kValueInteger, &value);
  }
  bool SetInt(std::u16string_view key, int32_t value) {
    return SetValue(m_engine, key.data(), Length(key), kValueInteger, &value);
  }
  bool SetLayout(std::u16string_view key, const LayoutRecord& record) {
    return SetValue(m_engine, key.data(), Length(key), kValueLayout, &record);
  }

  // The layout slot of a DEVMODE made by MakeDevMode: 156 bytes into its OEM area.
  static Bytes Slot(const Bytes& devMode) {
    const auto at = devMode.begin() + static_cast<ptrdiff_t>(OemOffset(devMode) + 156);
    return Bytes(at, at + 192);
  }
  static LayoutRecord Record(uint8_t seed) {
    LayoutRecord record;
    for (size_t i = 0; i < sizeof(record.bytes); ++i) {
      record.bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return record;
  }
  static Bytes BytesOf(const LayoutRecord& record) {
    return Bytes(record.bytes, record.bytes + sizeof(record.bytes));
  }

  KorvaneEngine* m_engine = nullptr;
};

// "Where a request is stored follows from its key and its value type code."
TEST_F(HeaderContractTest, EachRequestReachesTheStoreItsKeyAndCodeName) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));

  // The layout record under any key goes to the DEVMODE, never to the printer data.
  const LayoutRecord record = Record(5);
  ASSERT_TRUE(SetLayout(u"shop.logo", record));
  EXPECT_EQ(Slot(*Sim().UserDevMode(kPrinter)), BytesOf(record));
  EXPECT_FALSE(Stored(u"shop.logo").has_value());

  // The three feature keys' integers are options of "FeatureKeyword".
  ASSERT_TRUE(SetInt(u"layout.ScalingMode", 3));
  const int32_t one[] = {0};
  ASSERT_TRUE(SetArray(m_engine, u"font.TTFSEnabled", 16, kArrayInteger, one, 1));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data,
            B("layout_ScalingMode\0I3\0\nfont_TTFSEnabled\0I0\0\n"sv));
  EXPECT_FALSE(Stored(u"layout.ScalingMode").has_value());
  const int32_t two[] = {1, 2};
  EXPECT_FALSE(SetArray(m_engine, u"font.TTFSEnabled", 16, kArrayInteger, two, 2));

  // "udp.Options" read as one integer asks the feature options, which have no such feature.
  Put(u"udp.Options", REG_DWORD, DwordBytes(12));
  int32_t value = -1;
  EXPECT_FALSE(GetInt(u"udp.Options", value));
  uint32_t count = 0;
  int32_t options = 0;
  EXPECT_TRUE(GetArray(m_engine, u"udp.Options", 11, kArrayInteger, &options, 1, &count));
  EXPECT_EQ(options, 12);

  // The substitution table under its one key; other codes of a feature key are printer data.
  FontSubstitutePair pair{};
  std::memcpy(pair.trueTypeFace, u"Arial", sizeof(u"Arial"));
  std::memcpy(pair.deviceFont, u"A", sizeof(u"A"));
  ASSERT_TRUE(SetArray(m_engine, u"font.TTFSubstitutes", 19, kArrayFontPair, &pair, 1));
  EXPECT_EQ(Stored(u"TTFontSubTable")->type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(Stored(u"TTFontSubTableSize")->data, DwordBytes(18));
  const std::u16string text = u"9";
  ASSERT_TRUE(SetValue(m_engine, u"layout.ScalingMode", 18, kValueString, &text));
  EXPECT_EQ(Stored(u"layout.ScalingMode")->type, static_cast<DWORD>(REG_SZ));

  // A cutter key's integer is the printer-data value of that name, not the DEVMODE field.
  const Bytes devMode = *Sim().UserDevMode(kPrinter);
  EXPECT_FALSE(GetInt(u"cutter.DocEnd.Mode", value));  // the DEVMODE's field holds a value
  ASSERT_TRUE(SetInt(u"cutter.DocEnd.Mode", 2));
  EXPECT_EQ(Stored(u"cutter.DocEnd.Mode"), (sim::RegistryValue{REG_DWORD, DwordBytes(2)}));
  EXPECT_EQ(*Sim().UserDevMode(kPrinter), devMode);
  ASSERT_TRUE(GetInt(u"cutter.DocEnd.Mode", value));
  EXPECT_EQ(value, 2);
}

// The table of reads of a value stored in another shape.
TEST_F(HeaderContractTest, ValuesStoredInAnotherShapeReadAsTheTableSays) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  struct Case {
    const char* what;
    DWORD type;
    Bytes data;
    uint32_t code;
    bool result;
    uint32_t count;             // elements read by GetArray
    std::vector<int32_t> ints;  // for the integer reads
    std::vector<std::u16string> strings;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Bytes list = Utf16Bytes(u"a");
  Bytes gappedList = list;
  for (const Bytes& more : {Utf16Bytes(u""), Utf16Bytes(u"b"), Utf16Bytes(u"")}) {
    gappedList.insert(gappedList.end(), more.begin(), more.end());
  }
  const Case cases[] = {
      {"text as integer", REG_SZ, Utf16Bytes(u"  -42x"), kArrayInteger, true, 1, {-42}, {}},
      {"text without digits as integer",
       REG_SZ,
       Utf16Bytes(u"abc"),
       kArrayInteger,
       true,
       1,
       {0},
       {}},
      {"large text as integer",
       REG_SZ,
       Utf16Bytes(u"99999999999"),
       kArrayInteger,
       true,
       1,
       {kMax},
       {}},
      {"list as integer", REG_MULTI_SZ, gappedList, kArrayInteger, false, 0, {}, {}},
      {"binary as integers",
       REG_BINARY,
       Bytes(10, 1),
       kArrayInteger,
       true,
       2,
       {0x01010101, 0x01010101},
       {}},
      {"short dword", REG_DWORD, {0x34, 0x12}, kArrayInteger, true, 1, {0x1234}, {}},
      {"text as strings", REG_SZ, Utf16Bytes(u"a"), kArrayString, true, 1, {}, {u"a"}},
      {"expandable text, not expanded",
       REG_EXPAND_SZ,
       Utf16Bytes(u"%X%"),
       kArrayString,
       true,
       1,
       {},
       {u"%X%"}},
      {"list up to its empty string", REG_MULTI_SZ, gappedList, kArrayString, true, 1, {}, {u"a"}},
      {"binary as strings", REG_BINARY, Bytes(4, 0x41), kArrayString, false, 0, {}, {}},
      {"dword as strings", REG_DWORD, DwordBytes(1), kArrayString, false, 0, {}, {}},
      {"text as bytes", REG_SZ, Utf16Bytes(u"a"), kArrayByte, false, 0, {}, {}},
      {"binary as bytes", REG_BINARY, Bytes(3, 7), kArrayByte, true, 3, {}, {}},
      {"dword as bytes", REG_DWORD, DwordBytes(1), kArrayByte, false, 0, {}, {}},
      {"binary shorter than a record", REG_BINARY, Bytes(100, 1), kArrayRecord, true, 0, {}, {}},
      {"binary of a pair and a part", REG_BINARY, Bytes(200, 1), kArrayFontPair, true, 1, {}, {}},
      {"text as records", REG_SZ, Utf16Bytes(u"a"), kArrayLayout, false, 0, {}, {}},
      {"value of no bytes", REG_BINARY, {}, kArrayInteger, false, 0, {}, {}},
      {"other registry type", 11, Bytes(8, 1), kArrayInteger, false, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(u"value", c.type, c.data);
    uint32_t count = 99;
    EXPECT_EQ(GetArray(m_engine, u"value", 5, c.code, nullptr, 0, &count), c.result);
    EXPECT_EQ(count, c.count);
    if (c.code == kArrayInteger && c.result) {
      std::vector<int32_t> ints(c.count);
      ASSERT_TRUE(GetArray(m_engine, u"value", 5, c.code, ints.data(), c.count, &count));
      EXPECT_EQ(ints, c.ints);
      int32_t single = 0;
      EXPECT_TRUE(GetInt(u"value", single));  // the first element
      EXPECT_EQ(single, c.ints.front());
    }
    if (c.code == kArrayString && c.result) {
      std::vector<std::u16string> strings(c.count);
      ASSERT_TRUE(GetArray(m_engine, u"value", 5, c.code, strings.data(), c.count, &count));
      EXPECT_EQ(strings, c.strings);
    }
  }

  // A single-value read of an array without elements fails and leaves the value.
  Put(u"value", REG_BINARY, Bytes(100, 1));
  OpaqueRecord record;
  std::memset(record.bytes, 0xEE, sizeof(record.bytes));
  EXPECT_FALSE(GetValue(m_engine, u"value", 5, kValueRecord, &record));
  EXPECT_EQ(record.bytes[0], 0xEE);
  Put(u"value", REG_MULTI_SZ, {0, 0});
  StringBuffer text{nullptr, 0, 77};
  EXPECT_FALSE(GetValueString(m_engine, u"value", 5, &text));
  EXPECT_EQ(text.required, 77u);
}

// "An empty array is written": a string list reads back as no strings and a substitution table
// as no pairs, the rest as not set; a feature key refuses one.
TEST_F(HeaderContractTest, EmptyArraysReadBackAsTheHeaderSays) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  uint32_t count = 99;
  ASSERT_TRUE(SetArray(m_engine, u"list", 4, kArrayString, nullptr, 0));
  EXPECT_TRUE(GetArray(m_engine, u"list", 4, kArrayString, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  count = 99;
  ASSERT_TRUE(SetArray(m_engine, u"font.TTFSubstitutes", 19, kArrayFontPair, nullptr, 0));
  EXPECT_TRUE(GetArray(m_engine, u"font.TTFSubstitutes", 19, kArrayFontPair, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(SetArray(m_engine, u"layout.ScalingMode", 18, kArrayInteger, nullptr, 0));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data, B(kFeatures));
  EXPECT_FALSE(Stored(u"layout.ScalingMode").has_value());
  for (uint32_t code : {kArrayInteger, kArrayByte, kArrayRecord, kArrayFontPair, kArrayLayout}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(SetArray(m_engine, u"array", 5, code, nullptr, 0));
    EXPECT_EQ(Stored(u"array")->data, Bytes{});
    EXPECT_FALSE(GetArray(m_engine, u"array", 5, code, nullptr, 0, &count));
  }
}

// Feature options are read from, and written back from, the copy taken by CreateDriverSetting.
TEST_F(HeaderContractTest, FeatureOptionsAreTheCopyTakenAtCreate) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  // Another program selects I7 afterwards: not seen...
  const Bytes others = B("layout_ScalingMode\0I7\0\nfont_TTFSEnabled\0true\0\n"sv);
  Put(u"FeatureKeyword", REG_BINARY, others);
  int32_t mode = 0;
  ASSERT_TRUE(GetInt(u"layout.ScalingMode", mode));
  EXPECT_EQ(mode, 2);
  // ...and overwritten by a write of another option.
  ASSERT_TRUE(SetInt(u"font.TTFSEnabled", 0));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data,
            B("layout_ScalingMode\0I2\0\nfont_TTFSEnabled\0I0\0\n"sv));

  // Created just before the change, the engine works on what the printer holds.
  Put(u"FeatureKeyword", REG_BINARY, others);
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  ASSERT_TRUE(SetInt(u"font.TTFSEnabled", 0));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data,
            B("layout_ScalingMode\0I7\0\nfont_TTFSEnabled\0I0\0\n"sv));
}

// "Writes are checked against what they would store": the refusals that the header names beside
// the string's NUL, each leaving the printer as it was.
TEST_F(HeaderContractTest, WritesThatWouldReadBackAsAnotherValueAreRefused) {
  // A feature record whose separator was written by hand as a carriage return.
  const Bytes handWritten = B("font_TTFSEnabled\0true\0\rlayout_ScalingMode\0I2\0\n"sv);
  Put(u"FeatureKeyword", REG_BINARY, handWritten);
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  EXPECT_FALSE(SetInt(u"font.TTFSEnabled", 0));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data, handWritten);
  int32_t mode = 0;
  ASSERT_TRUE(GetInt(u"layout.ScalingMode", mode));
  EXPECT_EQ(mode, 2);

  // A substitution name of 32 code units, which would read back as 31.
  FontSubstitutePair pair{};
  std::fill(std::begin(pair.trueTypeFace), std::end(pair.trueTypeFace), u'F');
  pair.deviceFont[0] = u'A';
  EXPECT_FALSE(SetArray(m_engine, u"font.TTFSubstitutes", 19, kArrayFontPair, &pair, 1));
  EXPECT_FALSE(Stored(u"TTFontSubTable").has_value());
  pair.trueTypeFace[31] = u'\0';
  EXPECT_TRUE(SetArray(m_engine, u"font.TTFSubstitutes", 19, kArrayFontPair, &pair, 1));
}

// The layout write stores the whole DEVMODE as CreateDriverSetting read it.
TEST_F(HeaderContractTest, LayoutWriteStoresTheDevModeAsCreateReadIt) {
  const Bytes atCreate = *Sim().UserDevMode(kPrinter);
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  Bytes changed = atCreate;
  changed[OemOffset(changed) + 28] ^= 0xFF;  // another program's change to a field
  Sim().SetUserDevMode(kPrinter, changed);
  LayoutRecord read = Record(0);
  ASSERT_TRUE(GetValue(m_engine, u"layout", 6, kValueLayout, &read));
  EXPECT_EQ(BytesOf(read), Slot(atCreate));  // from the copy

  const LayoutRecord record = Record(9);
  ASSERT_TRUE(SetLayout(u"layout", record));
  Bytes expected = atCreate;
  std::memcpy(expected.data() + OemOffset(expected) + 156, record.bytes, 192);
  EXPECT_EQ(*Sim().UserDevMode(kPrinter), expected) << "the other change is undone";

  // A global DEVMODE read at level 8 is stored as the user's.
  Sim().ClearUserDevMode(kPrinter);
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  ASSERT_TRUE(SetLayout(u"layout", record));
  const Bytes global = *Sim().GlobalDevMode(kPrinter);
  ASSERT_TRUE(Sim().UserDevMode(kPrinter).has_value());
  EXPECT_EQ(Slot(*Sim().UserDevMode(kPrinter)), BytesOf(record));
  EXPECT_NE(Slot(global), BytesOf(record)) << "the global DEVMODE itself is not written";
}

// kValueLayout: the write fills the slot whatever the key, the read answers only to "layout".
TEST_F(HeaderContractTest, LayoutUnderAnotherKey) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  const LayoutRecord record = Record(3);
  ASSERT_TRUE(SetLayout(u"Layout", record));
  EXPECT_EQ(Slot(*Sim().UserDevMode(kPrinter)), BytesOf(record));
  LayoutRecord untouched = Record(100);
  EXPECT_TRUE(GetValue(m_engine, u"other", 5, kValueLayout, &untouched));
  EXPECT_EQ(BytesOf(untouched), BytesOf(Record(100)));
  LayoutRecord read{};
  EXPECT_TRUE(GetValue(m_engine, u"layout", 6, kValueLayout, &read));
  EXPECT_EQ(BytesOf(read), BytesOf(record));
}

// After a CreateDriverSetting that returned false: exactly what works.
TEST_F(HeaderContractTest, AfterAFailedCreateOnlySingleReadsAndTheLayoutWriteFail) {
  Sim().ClearUserDevMode(kPrinter);
  Sim().SetGlobalDevMode(kPrinter, Bytes(100, 0));
  ASSERT_FALSE(CreateDriverSetting(m_engine, Open()));
  Put(u"width", REG_DWORD, DwordBytes(42));
  Put(u"note", REG_SZ, Utf16Bytes(u"hi"));
  Put(u"list", REG_MULTI_SZ, Utf16Bytes(u"hi"));

  int32_t value = 0;
  EXPECT_FALSE(GetInt(u"width", value));
  EXPECT_FALSE(GetInt(u"layout.ScalingMode", value));
  StringBuffer text{nullptr, 0, 0};
  EXPECT_FALSE(GetValueString(m_engine, u"note", 4, &text));
  LayoutRecord record = Record(1);
  EXPECT_FALSE(GetValue(m_engine, u"layout", 6, kValueLayout, &record));
  EXPECT_FALSE(SetLayout(u"layout", record));

  EXPECT_TRUE(SetInt(u"width", 43));
  EXPECT_TRUE(SetInt(u"layout.ScalingMode", 4));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data,
            B("layout_ScalingMode\0I4\0\nfont_TTFSEnabled\0true\0\n"sv));
  const std::u16string note = u"there";
  EXPECT_TRUE(SetValue(m_engine, u"note", 4, kValueString, &note));
  uint32_t count = 0;
  int32_t ints[1] = {};
  EXPECT_TRUE(GetArray(m_engine, u"width", 5, kArrayInteger, ints, 1, &count));
  EXPECT_EQ(ints[0], 43);
  EXPECT_TRUE(GetArray(m_engine, u"layout.ScalingMode", 18, kArrayInteger, ints, 1, &count));
  EXPECT_EQ(ints[0], 4);
  EXPECT_TRUE(SetArray(m_engine, u"width", 5, kArrayInteger, ints, 1));
  char16_t chars[4];
  StringBuffer records[1] = {{chars, 4, 0}};
  EXPECT_TRUE(GetArrayString(m_engine, u"list", 4, records, 1, &count));
  EXPECT_EQ(std::u16string(chars), u"hi");
}

// The spooler calls of each request are the contract.
TEST_F(HeaderContractTest, EachRequestMakesTheCallsTheHeaderLists) {
  using Calls = std::vector<std::string>;
  const auto names = [] {
    Calls names;
    for (const sim::Call& call : sim::Spooler::Get().Calls()) {
      names.push_back(call.function + (call.level != 0 ? std::to_string(call.level) : ""));
    }
    return names;
  };
  HANDLE caller = Open(kPrinter, PRINTER_ACCESS_USE);
  Sim().ClearCalls();
  ASSERT_TRUE(CreateDriverSetting(m_engine, caller));
  EXPECT_EQ(names(),
            (Calls{"GetPrinterDataExW", "GetPrinterDataExW", "GetPrinterW9", "GetPrinterW9"}));
  Put(u"width", REG_DWORD, DwordBytes(1));
  Put(u"list", REG_MULTI_SZ, Utf16Bytes(u"a"));
  char16_t chars[4];
  StringBuffer records[1] = {{chars, 4, 0}};
  LayoutRecord record = Record(1);
  const FontSubstitutePair pair{0, {u'A'}, 0, 0, {u'B'}, 0};
  struct Case {
    const char* what;
    std::function<bool()> request;
    Calls calls;
  };
  const Case cases[] = {
      {"printer-data read",
       [&] {
         int32_t v = 0;
         return GetInt(u"width", v);
       },
       {"GetPrinterDataExW", "GetPrinterDataExW"}},
      {"string list",
       [&] {
         uint32_t count = 0;
         return GetArrayString(m_engine, u"list", 4, records, 1, &count);
       },
       Calls(4, "GetPrinterDataExW")},
      {"feature read",
       [&] {
         int32_t v = 0;
         return GetInt(u"layout.ScalingMode", v);
       },
       {}},
      {"layout read", [&] { return GetValue(m_engine, u"layout", 6, kValueLayout, &record); }, {}},
      {"substitution table read",
       [&] {
         uint32_t count = 0;
         return GetArray(m_engine, u"font.TTFSubstitutes", 19, kArrayFontPair, nullptr, 0, &count);
       },
       {"GetPrinterDataExW", "GetPrinterDataExW"}},
      {"substitution table write",
       [&] {
         Sim().ClearCalls();
         HANDLE admin = Open();
         KorvaneEngine* engine = Initialize(1);
         const bool made = CreateDriverSetting(engine, admin);
         Sim().ClearCalls();
         const bool written =
             made && SetArray(engine, u"font.TTFSubstitutes", 19, kArrayFontPair, &pair, 1);
         Finalize(&engine);
         return written;
       },
       {"SetPrinterDataExW", "SetPrinterDataExW"}},
      // The caller's handle may not write: every write is refused once and retried.
      {"printer-data write",
       [&] { return SetInt(u"width", 2); },
       {"SetPrinterDataExW", "GetPrinterW4", "GetPrinterW4", "OpenPrinterW", "SetPrinterDataExW",
        "ClosePrinter"}},
      {"feature write",
       [&] { return SetInt(u"layout.ScalingMode", 2); },
       {"SetPrinterDataExW", "GetPrinterW4", "GetPrinterW4", "OpenPrinterW", "SetPrinterDataExW",
        "ClosePrinter", "SetPrinterDataExW", "GetPrinterW4", "GetPrinterW4", "OpenPrinterW",
        "SetPrinterDataExW", "ClosePrinter"}},
      {"layout write",
       [&] { return SetLayout(u"layout", record); },
       {"SetPrinterW9", "GetPrinterW4", "GetPrinterW4", "OpenPrinterW", "SetPrinterW9",
        "ClosePrinter"}},
  };
  Put(u"TTFontSubTable", REG_MULTI_SZ, Utf16Bytes(u"A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim().ClearCalls();
    EXPECT_TRUE(c.request());
    EXPECT_EQ(names(), c.calls);
  }

  // A read whose second call fails is made again, both calls.
  Sim().FailNext("GetPrinterDataExW", ERROR_MORE_DATA, 2);
  Sim().FailNext("GetPrinterW", ERROR_INSUFFICIENT_BUFFER, 2);
  Sim().ClearCalls();
  ASSERT_TRUE(CreateDriverSetting(m_engine, caller));
  EXPECT_EQ(names(), (Calls{"GetPrinterDataExW", "GetPrinterDataExW", "GetPrinterDataExW",
                            "GetPrinterDataExW", "GetPrinterW9", "GetPrinterW9", "GetPrinterW9",
                            "GetPrinterW9"}));

  // A printer without feature options: one size query for them. A feature write then reads the
  // value first and works on it as it is then, here as another program has just written it.
  Sim().RemoveValue(kPrinter, kData, u"FeatureKeyword");
  Sim().ClearCalls();
  ASSERT_TRUE(CreateDriverSetting(m_engine, caller));
  EXPECT_EQ(names(), (Calls{"GetPrinterDataExW", "GetPrinterW9", "GetPrinterW9"}));
  Put(u"FeatureKeyword", REG_BINARY, B("layout_ScalingMode\0I7\0\nfont_TTFSEnabled\0I0\0\n"sv));
  int32_t mode = 0;
  EXPECT_FALSE(GetInt(u"layout.ScalingMode", mode));
  // On a handle that may write, so that the write makes its calls alone.
  Sim().RemoveValue(kPrinter, kData, u"FeatureKeyword");
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  Put(u"FeatureKeyword", REG_BINARY, B("layout_ScalingMode\0I7\0\nfont_TTFSEnabled\0I0\0\n"sv));
  Sim().ClearCalls();
  ASSERT_TRUE(SetInt(u"font.TTFSEnabled", 1));
  EXPECT_EQ(names(), (Calls{"GetPrinterDataExW", "GetPrinterDataExW", "SetPrinterDataExW",
                            "SetPrinterDataExW"}));
  EXPECT_EQ(Stored(u"FeatureKeyword")->data,
            B("layout_ScalingMode\0I7\0\nfont_TTFSEnabled\0I1\0\n"sv));
  ASSERT_TRUE(GetInt(u"layout.ScalingMode", mode));
  EXPECT_EQ(mode, 7);
}

}  // namespace
}  // namespace korvane::testing
