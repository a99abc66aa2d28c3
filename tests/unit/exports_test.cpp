// The twelve exports: argument checks, the life cycle through them, and the string buffer
// protocols over values stored in the simulated spooler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/korvane.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

// Drives the exported functions as a caller would, against a simulated spooler holding one
// printer, and checks return values, output records and the spooler's call log. The fixture
// creates the printer first and then an engine that has no sources yet; reads and writes succeed
// only after CreateDriverSetting has given it some. Values are planted directly in the spooler, so
// the read tests don't depend on the write path. Output fields start with marker numbers such as
// 77 or 99, which show whether a call wrote them.
constexpr char16_t kKey[] = u"note";
constexpr uint32_t kKeyLength = 4;

// Leaves the engine without sources, so that a test can choose the printer's state before
// CreateDriverSetting reads it, or never call it at all.
class ExportsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
    m_engine = Initialize(1);
    ASSERT_NE(m_engine, nullptr);
  }

  void TearDown() override {
    // Runs even when SetUp's assertion has failed, so Finalize has to accept a pointer to a null
    // engine. The order is the reverse of SetUp: engine first, then the simulator.
    Finalize(&m_engine);
    SimTest::TearDown();
  }

  // Bypasses the exports and takes raw bytes, so the caller supplies every terminator that the
  // type needs.
  void Store(const std::u16string& name, DWORD type, const Bytes& data) {
    Sim().SetValue(u"Receipt", u"PrinterDriverData", name, {type, data});
  }

  KorvaneEngine* m_engine = nullptr;
};

TEST_F(ExportsTest, InitializeAndFinalize) {
  EXPECT_EQ(Initialize(0), nullptr);
  Finalize(nullptr);
  KorvaneEngine* none = nullptr;
  Finalize(&none);
  EXPECT_EQ(none, nullptr);

  KorvaneEngine* engine = Initialize(42);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(CreateDriverSetting(engine, Open()));
  Finalize(&engine);  // deletes the sources without a DeleteDriverSetting
  EXPECT_EQ(engine, nullptr);
}

TEST_F(ExportsTest, CallbackStatus) {
  int callback = 0;
  EXPECT_EQ(RegisterCallback(nullptr, &callback, 0), kStatusMissingArgument);
  EXPECT_EQ(UnregisterCallback(nullptr), kStatusMissingArgument);
  EXPECT_EQ(RegisterCallback(m_engine, nullptr, 0), kStatusMissingArgument);
  EXPECT_EQ(RegisterCallback(m_engine, &callback, 7), kStatusOk);
  EXPECT_EQ(UnregisterCallback(m_engine), kStatusOk);
}

TEST_F(ExportsTest, MissingArgumentsFailBeforeAnythingIsTouched) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  // CreateDriverSetting reads the printer itself; clearing the log here makes the final check
  // cover only the rejected calls.
  Sim().ClearCalls();
  int32_t value = 0;
  uint32_t count = 0;
  StringBuffer text{nullptr, 0, 0};
  struct Case {
    KorvaneEngine* engine;
    const char16_t* key;
    uint32_t length;
  };
  // Each row spoils exactly one argument, so no other check can account for the failure.
  const Case cases[] = {
      {nullptr, kKey, kKeyLength}, {m_engine, nullptr, kKeyLength}, {m_engine, kKey, 0}};
  for (const Case& c : cases) {
    EXPECT_FALSE(GetValue(c.engine, c.key, c.length, kValueInteger, &value));
    EXPECT_FALSE(SetValue(c.engine, c.key, c.length, kValueInteger, &value));
    EXPECT_FALSE(GetArray(c.engine, c.key, c.length, kArrayInteger, &value, 1, &count));
    EXPECT_FALSE(SetArray(c.engine, c.key, c.length, kArrayInteger, &value, 1));
    EXPECT_FALSE(GetValueString(c.engine, c.key, c.length, &text));
    EXPECT_FALSE(GetArrayString(c.engine, c.key, c.length, &text, 1, &count));
  }
  EXPECT_FALSE(GetValueString(m_engine, kKey, kKeyLength, nullptr));
  EXPECT_FALSE(GetArrayString(m_engine, kKey, kKeyLength, &text, 1, nullptr));
  EXPECT_FALSE(CreateDriverSetting(nullptr, Open()));
  EXPECT_FALSE(DeleteDriverSetting(nullptr));
  EXPECT_TRUE(Sim().Calls().empty());
}

TEST_F(ExportsTest, CodesOutsideTheirOperationFailWithoutReachingASource) {
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  Sim().ClearCalls();
  uint8_t value[192] = {};
  uint32_t count = 0;
  for (uint32_t code : {5u, 10u, 11u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(GetValue(m_engine, kKey, kKeyLength, code, value));
    EXPECT_FALSE(SetValue(m_engine, kKey, kKeyLength, code, value));
  }
  // The two lists differ because the operations accept different codes: 5 and 10 are refused for
  // single values, 0 and 4 for arrays, 11 and the largest uint32_t for both.
  for (uint32_t code : {0u, 4u, 11u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(GetArray(m_engine, kKey, kKeyLength, code, value, 1, &count));
    EXPECT_FALSE(SetArray(m_engine, kKey, kKeyLength, code, value, 1));
  }
  EXPECT_TRUE(Sim().Calls().empty());
}

TEST_F(ExportsTest, RequestsFailWithoutSources) {
  const int32_t value = 5;
  uint32_t count = 9;
  EXPECT_TRUE(DeleteDriverSetting(m_engine));  // true even with nothing to delete
  EXPECT_FALSE(SetValue(m_engine, kKey, kKeyLength, kValueInteger, &value));
  EXPECT_FALSE(GetArray(m_engine, kKey, kKeyLength, kArrayInteger, nullptr, 0, &count));
  ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  EXPECT_TRUE(DeleteDriverSetting(m_engine));
  // Deleting the sources puts the engine back in its initial state: the same write fails again,
  // and the printer must not have received it.
  EXPECT_FALSE(SetValue(m_engine, kKey, kKeyLength, kValueInteger, &value));
  EXPECT_FALSE(Sim().Value(u"Receipt", u"PrinterDriverData", u"note").has_value());
}

// Adds the sources that string reads need. The base SetUp must run first because it creates the
// engine.
class StringProtocolTest : public ExportsTest {
 protected:
  void SetUp() override {
    ExportsTest::SetUp();
    ASSERT_TRUE(CreateDriverSetting(m_engine, Open()));
  }
};

TEST_F(StringProtocolTest, GetValueStringSizesAndCopies) {
  Store(u"note", REG_SZ, Utf16Bytes(u"Hello"));
  StringBuffer query{nullptr, 0, 0};
  ASSERT_TRUE(GetValueString(m_engine, kKey, kKeyLength, &query));
  // Sizes count char16_t units including the terminator: 5 letters + 1 = 6.
  EXPECT_EQ(query.required, 6u);

  // Has room for the letters but not the terminator, so the read must fail, report 6 and leave all
  // five units alone rather than truncate.
  char16_t exact[5] = {u'x', u'x', u'x', u'x', u'x'};
  StringBuffer tooSmall{exact, 5, 0};
  EXPECT_FALSE(GetValueString(m_engine, kKey, kKeyLength, &tooSmall));
  EXPECT_EQ(tooSmall.required, 6u);
  EXPECT_EQ(std::u16string(exact, 5), u"xxxxx");

  char16_t room[8];
  StringBuffer fits{room, 8, 0};
  ASSERT_TRUE(GetValueString(m_engine, kKey, kKeyLength, &fits));
  EXPECT_EQ(fits.required, 6u);
  EXPECT_EQ(std::u16string(room), u"Hello");
}

TEST_F(StringProtocolTest, GetValueStringOfAMissingValueLeavesTheRecord) {
  StringBuffer record{nullptr, 0, 77};
  EXPECT_FALSE(GetValueString(m_engine, kKey, kKeyLength, &record));
  EXPECT_EQ(record.required, 77u);
}

TEST_F(StringProtocolTest, GetArrayStringCountsThenCopies) {
  Bytes list = Utf16Bytes(u"ab");
  const Bytes second = Utf16Bytes(u"cdef");
  list.insert(list.end(), second.begin(), second.end());
  // Each string brings its own terminator; these two bytes are the extra zero unit that ends the
  // list.
  list.insert(list.end(), {0, 0});
  Store(u"note", REG_MULTI_SZ, list);

  uint32_t count = 0;
  // The counting call returns false yet still sets the count, so callers must not take false to
  // mean that the count is unusable.
  EXPECT_FALSE(GetArrayString(m_engine, kKey, kKeyLength, nullptr, 0, &count));
  EXPECT_EQ(count, 2u);

  char16_t one[8] = {u'z', 0};
  // One record for two strings fails as a whole: "ab" would fit in 8 units, but not even the first
  // record is filled.
  StringBuffer single[1] = {{one, 8, 99}};
  EXPECT_FALSE(GetArrayString(m_engine, kKey, kKeyLength, single, 1, &count));
  EXPECT_EQ(single[0].required, 99u);
  EXPECT_EQ(std::u16string(one), u"z");

  char16_t first[3];
  char16_t small[4] = {u'q', 0};
  // The first buffer fits "ab" exactly (2 + 1 = 3), while "cdef" needs 5 units and has 4. The call
  // still succeeds, so a caller must compare each record's required size with its capacity.
  StringBuffer records[2] = {{first, 3, 0}, {small, 4, 0}};
  ASSERT_TRUE(GetArrayString(m_engine, kKey, kKeyLength, records, 2, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(records[0].required, 3u);
  EXPECT_EQ(std::u16string(first), u"ab");
  EXPECT_EQ(records[1].required, 5u);
  EXPECT_EQ(std::u16string(small), u"q");  // too small: only `required` is written
}

TEST_F(StringProtocolTest, GetArrayStringOfAnEmptyListTouchesNoRecord) {
  // A lone zero unit is a list with no strings: the call succeeds and overwrites the count of 5
  // with 0.
  Store(u"note", REG_MULTI_SZ, {0, 0});
  uint32_t count = 5;
  StringBuffer record{nullptr, 0, 99};
  ASSERT_TRUE(GetArrayString(m_engine, kKey, kKeyLength, &record, 1, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(record.required, 99u);
}

TEST_F(ExportsTest, PartialStateServesListsButNoSingleValues) {
  Sim().ClearUserDevMode(u"Receipt");
  Sim().SetGlobalDevMode(u"Receipt", Bytes(100, 0));
  // Creation reports failure with this global DEVMODE and no per-user one, but the engine stays
  // usable in part: the string list below is served, while a single string that exists in the
  // printer is not.
  ASSERT_FALSE(CreateDriverSetting(m_engine, Open()));
  Store(u"note", REG_SZ, Utf16Bytes(u"Hello"));
  StringBuffer query{nullptr, 0, 0};
  EXPECT_FALSE(GetValueString(m_engine, kKey, kKeyLength, &query));

  // Little-endian UTF-16 in six bytes: the letter, its terminator and the end of the list.
  Store(u"list", REG_MULTI_SZ, {u'a', 0, 0, 0, 0, 0});
  uint32_t count = 0;
  char16_t room[4];
  StringBuffer record{room, 4, 0};
  ASSERT_TRUE(GetArrayString(m_engine, u"list", 4, &record, 1, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(room), u"a");
}

}  // namespace
}  // namespace korvane::testing
