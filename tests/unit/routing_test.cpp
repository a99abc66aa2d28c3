// Request routing through the exports: which store answers which code and key, and how the
// array operations move elements between the caller's buffers and the stores.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvane/korvane.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

// Calls the exported get, set and array functions on a simulated printer, then looks at the
// printer's values directly to see which store took or answered a request. Set-up adds the
// printer, then creates the engine and hands it a printer handle; the tests share this state only
// through the fixture, which is built anew for each one. The Get and Set helpers go through the
// library and pass the key's length without a terminator, while Stored and Store bypass it. The
// engine is finalized before the base class checks for handles left open.
class RoutingTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
    m_engine = Initialize(1);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  }

  void TearDown() override {
    Finalize(&m_engine);
    SimTest::TearDown();
  }

  std::optional<sim::RegistryValue> Stored(const std::u16string& name) {
    return Sim().Value(u"Receipt", u"PrinterDriverData", name);
  }
  void Store(const std::u16string& name, DWORD type, const Bytes& data) {
    Sim().SetValue(u"Receipt", u"PrinterDriverData", name, {type, data});
  }

  bool Get(const std::u16string& key, uint32_t type, void* value) {
    return GetValue(m_engine, key.data(), static_cast<uint32_t>(key.size()), type, value);
  }
  bool Set(const std::u16string& key, uint32_t type, const void* value) {
    return SetValue(m_engine, key.data(), static_cast<uint32_t>(key.size()), type, value);
  }
  bool GetList(const std::u16string& key, uint32_t type, void* buffer, uint32_t capacity,
               uint32_t* count) {
    return GetArray(m_engine, key.data(), static_cast<uint32_t>(key.size()), type, buffer, capacity,
                    count);
  }
  bool SetList(const std::u16string& key, uint32_t type, const void* buffer, uint32_t count) {
    return SetArray(m_engine, key.data(), static_cast<uint32_t>(key.size()), type, buffer, count);
  }

  KorvaneEngine* m_engine = nullptr;
};

TEST_F(RoutingTest, UdpOptionsIsWrittenAsPrinterDataButReadFromTheFeatureStore) {
  const int32_t value = 12;
  ASSERT_TRUE(Set(u"udp.Options", kValueInteger, &value));
  EXPECT_EQ(Stored(u"udp.Options")->type, REG_DWORD);
  EXPECT_EQ(Stored(u"udp.Options")->data, DwordBytes(12));

  int32_t read = 0;
  // The same key fails as a scalar read because that path asks the feature store, which holds
  // nothing here. The array read below does find the printer data: the four bytes of the DWORD 12
  // come back as one element.
  EXPECT_FALSE(Get(u"udp.Options", kValueInteger, &read));
  int32_t elements[2] = {};
  uint32_t count = 0;
  ASSERT_TRUE(GetList(u"udp.Options", kArrayInteger, elements, 2, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(elements[0], 12);
}

// Every key of the key table, written as its type, lands in the store the table names for it.
TEST_F(RoutingTest, EveryKeyOfTheKeyTableReachesItsStore) {
  // The names after the k must match the store column of the key table, since the macros below
  // paste them together.
  enum class Place { kPrinterData, kFeatureOptions, kSubstitutionTable, kOemArea };
  const struct {
    std::u16string key;
    uint32_t type;
    Place store;
  } kTable[] = {
#define KORVANE_KEY(key, type, store) {key, type, Place::k##store},
#define KORVANE_FEATURE_KEY(key, type, store) {key, type, Place::k##store},
#include "keys/setting_keys.inc"
  };
  // The driver's feature options, each of them 0 (the store changes only options it holds).
  Bytes options;
  for (const auto& row : kTable) {
    if (row.store == Place::kFeatureOptions) {
      // Builds one option entry per feature key, with dots turned into underscores: a key "a.b"
      // gives "a_b", a NUL, "I0", a NUL and a newline. Each character is cut to one byte, so this
      // suits ASCII keys.
      for (char16_t c : row.key) {
        options.push_back(c == u'.' ? '_' : static_cast<uint8_t>(c));
      }
      options.insert(options.end(), {0, 'I', '0', 0, '\n'});
    }
  }
  Store(u"FeatureKeyword", REG_BINARY, options);
  for (const auto& row : kTable) {
    SCOPED_TRACE(std::string(row.key.begin(), row.key.end()));
    // Taken afresh for each row because earlier rows may already have changed these shared values;
    // only a difference made by this row's write counts.
    const std::optional<sim::RegistryValue> features = Stored(u"FeatureKeyword");
    const std::optional<sim::RegistryValue> table = Stored(u"TTFontSubTable");
    switch (row.type) {
      case kValueInteger:
        // The value must differ from the seeded 0, or a write to the feature store would leave the
        // bytes equal and look as if it had not arrived.
        ASSERT_TRUE(Set(row.key, row.type, std::data({int32_t{1}})));
        break;
      case kValueString:
        ASSERT_TRUE(Set(row.key, row.type, std::data({std::u16string(u"Font B")})));
        break;
      case kValueLayout: {
        LayoutRecord record;
        std::memset(&record, 0x5A, sizeof(record));
        ASSERT_TRUE(Set(row.key, row.type, &record));
        // Starts zeroed, so matching the 0x5A pattern shows the bytes were really read back. A row
        // for the OEM area changes none of the three values checked below, which makes this round
        // trip its positive evidence.
        LayoutRecord back{};
        ASSERT_TRUE(Get(row.key, row.type, &back));
        EXPECT_EQ(std::memcmp(&back, &record, sizeof(record)), 0);
        break;
      }
      case kArrayInteger:
        ASSERT_TRUE(SetList(row.key, row.type, std::data({int32_t{1}, int32_t{2}}), 2));
        break;
      case kArrayByte:
        ASSERT_TRUE(SetList(row.key, row.type, std::data({uint8_t{0x1B}, uint8_t{0x70}}), 2));
        break;
      case kArrayFontPair: {
        FontSubstitutePair pair{};
        pair.trueTypeFace[0] = u'A';
        pair.deviceFont[0] = u'B';
        ASSERT_TRUE(SetList(row.key, row.type, &pair, 1));
        break;
      }
      default:
        FAIL() << "the key table names a type this test does not write";
    }
    // Comparing two booleans checks both directions: the named store must change and the other two
    // must not. For an OEM area row all three right-hand sides are false.
    EXPECT_EQ(Stored(row.key).has_value(), row.store == Place::kPrinterData);
    EXPECT_EQ(Stored(u"FeatureKeyword") != features, row.store == Place::kFeatureOptions);
    EXPECT_EQ(Stored(u"TTFontSubTable") != table, row.store == Place::kSubstitutionTable);
  }
}

TEST_F(RoutingTest, GetArrayReportsTheCountWhateverTheBuffer) {
  // Twelve bytes hold three little-endian 32-bit integers, 1, 2 and 3.
  Store(u"levels", REG_BINARY, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  uint32_t count = 0;
  ASSERT_TRUE(GetList(u"levels", kArrayInteger, nullptr, 0, &count));
  EXPECT_EQ(count, 3u);

  // The -1 marks show that a buffer too small is not partly filled. The call still returns true,
  // so a caller has to compare the count with its capacity before using the elements.
  int32_t small[2] = {-1, -1};
  count = 0;
  ASSERT_TRUE(GetList(u"levels", kArrayInteger, small, 2, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(small[0], -1);
  EXPECT_EQ(small[1], -1);

  int32_t fits[3] = {};
  ASSERT_TRUE(GetList(u"levels", kArrayInteger, fits, 3, &count));
  EXPECT_EQ(fits[2], 3);

  EXPECT_FALSE(GetList(u"levels", kArrayInteger, fits, 3, nullptr));
  // Preset to 9 so that the 0 below proves a failed read resets the count.
  count = 9;
  EXPECT_FALSE(GetList(u"missing", kArrayInteger, fits, 3, &count));
  EXPECT_EQ(count, 0u);
}

TEST_F(RoutingTest, SetArrayWithANullBuffer) {
  // A null buffer with a count of 0 stores an empty value; with a count of 1 the call fails and
  // creates nothing.
  ASSERT_TRUE(SetList(u"empty", kArrayInteger, nullptr, 0));
  EXPECT_EQ(Stored(u"empty")->type, REG_BINARY);
  EXPECT_TRUE(Stored(u"empty")->data.empty());
  EXPECT_FALSE(SetList(u"one", kArrayInteger, nullptr, 1));
  EXPECT_FALSE(Stored(u"one").has_value());
}

TEST_F(RoutingTest, FontPairsUnderOtherKeysAreBinaryPrinterData) {
  FontSubstitutePair pair{};
  pair.trueTypeFace[0] = u'A';
  pair.deviceFont[0] = u'B';
  pair.reserved3 = 0xDEADBEEF;  // kept as given: the printer-data store copies the record whole
  // The type code alone does not select the substitution table; under this key the same pair stays
  // ordinary printer data.
  ASSERT_TRUE(SetList(u"font.Other", kArrayFontPair, &pair, 1));
  const auto stored = Stored(u"font.Other");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, REG_BINARY);
  ASSERT_EQ(stored->data.size(), sizeof(pair));
  EXPECT_EQ(std::memcmp(stored->data.data(), &pair, sizeof(pair)), 0);
  EXPECT_FALSE(Stored(u"TTFontSubTable").has_value());
}

TEST_F(RoutingTest, StringsTravelAsTheCallersStringObjects) {
  const std::u16string text = u"Receipt 58mm";
  // The value address points to the string object itself, not to its characters, and for arrays
  // the count is in string objects.
  ASSERT_TRUE(Set(u"title", kValueString, &text));
  std::u16string read;
  ASSERT_TRUE(Get(u"title", kValueString, &read));
  EXPECT_EQ(read, text);

  const std::u16string list[] = {u"one", u"two"};
  ASSERT_TRUE(SetList(u"names", kArrayString, list, 2));
  EXPECT_EQ(list[0], u"one");  // the caller's buffer is left as it was
  std::u16string out[2];
  uint32_t count = 0;
  ASSERT_TRUE(GetList(u"names", kArrayString, out, 2, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[1], u"two");
}

TEST_F(RoutingTest, RecordsRoundTripByteForByte) {
  OpaqueRecord records[2];
  for (size_t i = 0; i < sizeof(records); ++i) {
    // The product is cut to a byte, so byte 20 holds 260 - 256 = 4. The pattern repeats only after
    // 256 bytes, which makes shifted data show.
    reinterpret_cast<uint8_t*>(records)[i] = static_cast<uint8_t>(i * 13);
  }
  ASSERT_TRUE(SetList(u"records", kArrayRecord, records, 2));
  OpaqueRecord back[2] = {};
  uint32_t count = 0;
  ASSERT_TRUE(GetList(u"records", kArrayRecord, back, 2, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::memcmp(back, records, sizeof(records)), 0);

  OpaqueRecord single{};
  // Reading a two-record value as a single record succeeds and yields the first one.
  ASSERT_TRUE(Get(u"records", kValueRecord, &single));
  EXPECT_EQ(std::memcmp(&single, &records[0], sizeof(single)), 0);
}

TEST_F(RoutingTest, LayoutOfOtherKeysReadsTrueAndLeavesTheRecord) {
  LayoutRecord record;
  std::memset(&record, 0xEE, sizeof(record));
  // Nothing was stored under this key, yet the result is true, so success does not mean the record
  // was filled.
  ASSERT_TRUE(Get(u"Layout", kValueLayout, &record));
  EXPECT_EQ(record.bytes[0], 0xEE);
  EXPECT_EQ(record.bytes[191], 0xEE);
}

// A key whose length counts its terminator ends in a NUL. The spooler would read the name only up
// to that NUL and reach the value of another key, so such keys read and write nothing.
TEST_F(RoutingTest, KeysHoldingANulReachNoOtherValue) {
  Store(u"note", REG_DWORD, DwordBytes(5));
  // The explicit length 5 keeps the NUL in the string; built from the pointer alone it would stop
  // at four characters.
  const std::u16string withTerminator(u"note\0", 5);
  int32_t value = 0;
  uint32_t count = 0;
  EXPECT_FALSE(GetList(withTerminator, kArrayInteger, &value, 1, &count));
  const int32_t changed = 9;
  EXPECT_FALSE(Set(withTerminator, kValueInteger, &changed));
  EXPECT_FALSE(SetList(withTerminator, kArrayInteger, &changed, 1));
  EXPECT_EQ(Stored(u"note")->data, DwordBytes(5));
}

TEST_F(RoutingTest, NullValueAddressFails) {
  EXPECT_FALSE(Get(u"note", kValueInteger, nullptr));
  // Unlike SetArray with a count of 0, a scalar write has no null form that succeeds.
  EXPECT_FALSE(Set(u"note", kValueInteger, nullptr));
}

}  // namespace
}  // namespace korvane::testing
