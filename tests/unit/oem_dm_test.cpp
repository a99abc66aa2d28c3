/*
 * Checks CDriverSettingOEMDM, a store that keeps named settings at fixed offsets of a raw byte
 * area, by comparing that area byte for byte after each kind of write. The fixture holds two equal
 * patterned buffers: the store writes into one, while the test records every change it means to
 * make in the other. A test therefore calls the store, mirrors the change with ExpectField or
 * ExpectLayout, and only then asks BytesAsExpected, which also catches stray writes and writes by
 * refused calls. Offsets and byte order come from the table and the two little-endian helpers
 * here, not from the store. The last tests drop the fixture to count calls into an overriding
 * class and to run over a shorter area.
 */
#include "sources/driver_setting_oem_dm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using namespace std::literals;

// Four bytes more than the fields need: the last one, at 356, ends at 360, so bytes 360 to 363
// must keep their pattern.
constexpr size_t kAreaSize = 364;
// Guard bytes on each side of the area; a write up to this far outside it shows up as a changed
// byte instead of damaging other memory.
constexpr size_t kGuardSize = 64;
// One byte past the guard, so the area's integers are not 4-byte aligned.
constexpr size_t kAreaStart = kGuardSize + 1;
// The layout record starts right where dk.PageEnd.Pattern ends (152 + 4) and runs to 348, four
// bytes short of the next field at 352.
constexpr size_t kLayoutOffset = 156;
constexpr size_t kLayoutSize = 192;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// One integer field: its full, case-sensitive name and where its four bytes start, counted from
// the start of the area and not of the test's buffer.
struct FieldCase {
  std::u16string_view key;
  size_t offset;
};

// The offsets are literals, so moving a field in the store makes these tests fail. The cutter and
// dk names form blocks of 16 bytes, four integers each, from 28 and from 92: dk.PageEnd.Cycle is
// the second integer of the fourth dk block, 92 + 3 * 16 + 4 = 144.
const FieldCase kFields[] = {
    {u"cutter.DocBegin.Mode", 28},
    {u"cutter.DocBegin.FeedExtra", 32},
    {u"cutter.DocBegin.FeedToStartPos", 36},
    {u"cutter.DocBegin.EjectCutSheet", 40},
    {u"cutter.DocEnd.Mode", 44},
    {u"cutter.DocEnd.FeedExtra", 48},
    {u"cutter.DocEnd.FeedToStartPos", 52},
    {u"cutter.DocEnd.EjectCutSheet", 56},
    {u"cutter.PageBegin.Mode", 60},
    {u"cutter.PageBegin.FeedExtra", 64},
    {u"cutter.PageBegin.FeedToStartPos", 68},
    {u"cutter.PageBegin.EjectCutSheet", 72},
    {u"cutter.PageEnd.Mode", 76},
    {u"cutter.PageEnd.FeedExtra", 80},
    {u"cutter.PageEnd.FeedToStartPos", 84},
    {u"cutter.PageEnd.EjectCutSheet", 88},
    {u"dk.DocBegin.Mode", 92},
    {u"dk.DocBegin.Cycle", 96},
    {u"dk.DocBegin.CycleTime", 100},
    {u"dk.DocBegin.Pattern", 104},
    {u"dk.DocEnd.Mode", 108},
    {u"dk.DocEnd.Cycle", 112},
    {u"dk.DocEnd.CycleTime", 116},
    {u"dk.DocEnd.Pattern", 120},
    {u"dk.PageBegin.Mode", 124},
    {u"dk.PageBegin.Cycle", 128},
    {u"dk.PageBegin.CycleTime", 132},
    {u"dk.PageBegin.Pattern", 136},
    {u"dk.PageEnd.Mode", 140},
    {u"dk.PageEnd.Cycle", 144},
    {u"dk.PageEnd.CycleTime", 148},
    {u"dk.PageEnd.Pattern", 152},
    {u"EjectCutSheetDirectionParam", 352},
    {u"TestPrintMode", 356},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing parameter.
// Narrowing each character is enough because the keys are plain ASCII.
void PrintTo(const FieldCase& field, std::ostream* out) {
  *out << std::string(field.key.begin(), field.key.end()) << " at " << field.offset;
}

// Compares the whole name exactly, as the store is expected to, and returns null for a name that
// is no field. The random test uses it to work out whether a write should succeed.
const FieldCase* FindCase(std::u16string_view key) {
  for (const FieldCase& field : kFields) {
    if (field.key == key) {
      return &field;
    }
  }
  return nullptr;
}

// Names that are not fields: other letter case, blanks, a cut or extended name, a field name of
// the wrong block, an embedded NUL, the layout record's name and a prefix alone.
const std::u16string_view kNotFields[] = {
    u"Cutter.DocBegin.Mode",
    u"CUTTER.DOCBEGIN.MODE",
    u"cutter.docbegin.mode",
    u"testprintmode",
    u"TESTPRINTMODE",
    u"ejectCutSheetDirectionParam",
    u" cutter.DocBegin.Mode",
    u"cutter.DocBegin.Mode ",
    u"cutter.DocBegin.Mod",
    u"cutter.DocBegin.Mode.",
    u"cutter.DocBegin.Mode\0"sv,
    u"cutter.DocBegin.Cycle",
    u"dk.DocBegin.FeedExtra",
    u"DocBegin.Mode",
    u"cutter.",
    u"layout",
    u"Layout",
    u"",
};

// Stores the low byte first, one byte at a time, so neither the machine's byte order nor the odd
// address of the area matters.
void PutLittleEndian(uint8_t* bytes, int32_t value) {
  // Shifting the unsigned form keeps the result well defined and the same for negative values: -1
  // gives four bytes of 0xFF.
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

int32_t GetLittleEndian(const uint8_t* bytes) {
  // Each byte is widened to 32 unsigned bits before its shift; left as a promoted signed int, a
  // top byte of 0x80 or more would be shifted into the sign bit.
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

// Copies character by character, which is right for ASCII only; here it receives the digits and
// sign of std::to_string.
std::u16string Widen(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// Steps by 13 modulo 256, so the 192 bytes of one record all differ and a shifted copy is noticed.
// Seed 0x5A gives 0x5A, 0x67, 0x74 and so on. Records of two different seeds differ in every byte.
LayoutRecord FilledLayout(uint8_t seed) {
  LayoutRecord record;
  for (size_t i = 0; i < sizeof(record.bytes); ++i) {
    record.bytes[i] = static_cast<uint8_t>(seed + i * 13);
  }
  return record;
}

bool SameBytes(const LayoutRecord& a, const LayoutRecord& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}

// A store over a 364-byte area inside guard bytes. Every byte starts with a pattern; m_expected
// follows each change a test means to make, so one comparison checks the area and the guards.
class OemAreaTest : public ::testing::Test {
 protected:
  // The members are initialised in the order of their declaration: the pattern first, then its
  // copy, then the store on a pointer into m_bytes.
  OemAreaTest() : m_bytes(MakeBytes()), m_expected(m_bytes), m_store(m_bytes.data() + kAreaStart) {}

  static std::vector<uint8_t> MakeBytes() {
    std::vector<uint8_t> bytes(kAreaStart + kAreaSize + kGuardSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The pattern makes neighbouring bytes differ, so a field holds a telling value before any
      // write. The area's first byte is 65 * 7 + 3 = 458, stored as 202.
      bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
  }

  // Hands out the interface, so the tests go through its overloads and virtual dispatch and not
  // through the names visible in the derived class.
  IDriverSetting& Store() { return m_store; }
  // Direct access past the store. A byte changed through it is not mirrored in m_expected, so the
  // test must bring the two level before it calls BytesAsExpected.
  uint8_t* Area() { return m_bytes.data() + kAreaStart; }

  // The value the area holds at `offset` as the test expects it.
  int32_t ExpectedField(size_t offset) const {
    return GetLittleEndian(m_expected.data() + kAreaStart + offset);
  }
  // Changes the mirror only. Called without a matching write by the store, it makes the next
  // comparison fail.
  void ExpectField(size_t offset, int32_t value) {
    PutLittleEndian(m_expected.data() + kAreaStart + offset, value);
  }
  void ExpectLayout(const LayoutRecord& record) {
    std::memcpy(m_expected.data() + kAreaStart + kLayoutOffset, record.bytes, kLayoutSize);
  }

  // Names the first byte that differs, counted from the area's start (negative in the front
  // guard).
  ::testing::AssertionResult BytesAsExpected() const {
    for (size_t i = 0; i < m_bytes.size(); ++i) {
      if (m_bytes[i] != m_expected[i]) {
        // Returned as an AssertionResult, so the position and both values appear in the failure
        // message of EXPECT_TRUE or ASSERT_TRUE.
        return ::testing::AssertionFailure()
               << "byte " << static_cast<long>(i) - static_cast<long>(kAreaStart) << " is "
               << int{m_bytes[i]} << ", expected " << int{m_expected[i]};
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Must be declared before the two members below and must not be resized: m_expected copies it
  // and m_store works on a pointer into its storage.
  std::vector<uint8_t> m_bytes;
  std::vector<uint8_t> m_expected;
  CDriverSettingOEMDM m_store;
};

class OemFieldTest : public OemAreaTest, public ::testing::WithParamInterface<FieldCase> {};

// Runs once per row of kFields. It reads the untouched pattern first, so a wrong offset already
// fails before anything is written.
TEST_P(OemFieldTest, ReadsAndWritesItsOffsetLittleEndian) {
  const WideString key(GetParam().key);
  const size_t offset = GetParam().offset;

  int32_t read = 0;
  ASSERT_TRUE(Store().GetValue(key, read));
  EXPECT_EQ(read, ExpectedField(offset));

  // Four different bytes with the top bit set: a swapped byte order, a narrowed value or a lost
  // sign each gives another result. The value is negative as an int32_t.
  const auto value = static_cast<int32_t>(0x80FF0102u);
  ASSERT_TRUE(Store().SetValue(key, value));
  // Spelled out by hand, so this check does not lean on PutLittleEndian, which the mirror uses.
  const uint8_t written[] = {0x02, 0x01, 0xFF, 0x80};
  EXPECT_EQ(std::memcmp(Area() + offset, written, 4), 0);
  ExpectField(offset, value);
  EXPECT_TRUE(BytesAsExpected());

  ASSERT_TRUE(Store().GetValue(key, read));
  EXPECT_EQ(read, value);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so dots are
// replaced: cutter.DocBegin.Mode becomes cutter_DocBegin_Mode.
INSTANTIATE_TEST_SUITE_P(KeyTable, OemFieldTest, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                           std::string name;
                           for (char16_t c : info.param.key) {
                             name.push_back(c == u'.' ? '_' : static_cast<char>(c));
                           }
                           return name;
                         });

// Any mix of writes, known names or not, changes the listed fields and the layout record only.
TEST_F(OemAreaTest, RandomWritesTouchOnlyTheListedFields) {
  // Kept apart from m_expected for the last loop, which checks against the starting bytes without
  // relying on ExpectField.
  const std::vector<uint8_t> original = m_bytes;
  // The fixed seed makes the generator repeat its sequence, so a step number from a failure can be
  // found again with the same standard library.
  std::mt19937 random(0x4B0E);
  std::uniform_int_distribution<int32_t> anyValue(kMin, kMax);
  std::uniform_int_distribution<size_t> anyField(0, std::size(kFields) - 1);

  for (int step = 0; step < 4000; ++step) {
    WideString key(kFields[anyField(random)].key);
    // Outcomes 2 and 3 leave the key alone, so about half of the steps use a listed name.
    switch (random() % 4) {
      case 0:  // flip bit 5 of one character: the letter case, for a letter
        key[random() % key.size()] ^= 0x20;
        break;
      case 1:  // drop the last character
        key.pop_back();
        break;
      default:
        break;
    }
    // Looked up after the key was altered, so the expected outcome follows from the key as the
    // store will see it.
    const FieldCase* field = FindCase(key);
    const int32_t value = anyValue(random);
    // The decimal text of an int32_t parses back to the same number, so the text forms must store
    // exactly `value`.
    const std::u16string text = Widen(std::to_string(value));
    const bool flag = (value & 1) != 0;
    // What the field should hold afterwards; only the bool form changes it, to 1 or 0.
    int32_t stored = value;
    bool written = false;
    switch (random() % 6) {
      case 0:
        written = Store().SetValue(key, value);
        break;
      case 1:
        written = Store().SetValue(key, text);
        break;
      case 2:
        written = Store().SetArray(key, std::vector<int32_t>{value});
        break;
      case 3:
        written = Store().SetArray(key, std::vector<WideString>{text});
        break;
      case 4:
        written = Store().SetValue(key, flag);
        stored = flag ? 1 : 0;
        break;
      default: {
        const LayoutRecord record = FilledLayout(static_cast<uint8_t>(value));
        ASSERT_TRUE(Store().SetValue(WideString(u"layout"), record));
        ExpectLayout(record);
        // Goes on to the next step of the loop, since `key` played no part in this write. The
        // record is compared at the next step that reaches the check, or after the loop.
        continue;
      }
    }
    // Success must match the table in both directions: a listed name has to be written and any
    // other refused.
    ASSERT_EQ(written, field != nullptr) << "step " << step;
    if (field != nullptr) {
      ExpectField(field->offset, stored);
    }
    ASSERT_TRUE(BytesAsExpected()) << "step " << step;
  }

  // True for an offset inside the record or inside the four bytes of a field; both ranges exclude
  // their end.
  auto listed = [](size_t offset) {
    if (offset >= kLayoutOffset && offset < kLayoutOffset + kLayoutSize) {
      return true;
    }
    for (const FieldCase& field : kFields) {
      if (offset >= field.offset && offset < field.offset + 4) {
        return true;
      }
    }
    return false;
  };
  // Covers the guards and the gaps of the area, bytes 0 to 27, 348 to 351 and 360 to 363, which
  // must still hold the starting pattern after all steps.
  for (size_t i = 0; i < m_bytes.size(); ++i) {
    const bool inArea = i >= kAreaStart && i < kAreaStart + kAreaSize;
    if (!inArea || !listed(i - kAreaStart)) {
      EXPECT_EQ(m_bytes[i], original[i]) << "byte " << static_cast<long>(i - kAreaStart);
    }
  }
  EXPECT_TRUE(BytesAsExpected());
}

// A refused read must leave the caller's variable as it was, hence the marker values, and a
// refused write must leave every byte.
TEST_F(OemAreaTest, NamesOutsideTheTableAreNoFields) {
  for (std::u16string_view name : kNotFields) {
    const WideString key(name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    int32_t integer = 77;
    EXPECT_FALSE(Store().GetValue(key, integer));
    EXPECT_EQ(integer, 77);
    WideString text = u"untouched";
    EXPECT_FALSE(Store().GetValue(key, text));
    EXPECT_EQ(text, u"untouched");
    // One element is the only length the store accepts, so the name alone can be the reason for
    // the failure. The same holds for the one-element writes below.
    std::vector<int32_t> integers{77};
    EXPECT_FALSE(Store().GetArray(key, integers));
    EXPECT_EQ(integers, std::vector<int32_t>{77});

    EXPECT_FALSE(Store().SetValue(key, int32_t{5}));
    EXPECT_FALSE(Store().SetValue(key, WideString(u"5")));
    EXPECT_FALSE(Store().SetValue(key, u"5"));
    EXPECT_FALSE(Store().SetValue(key, true));
    EXPECT_FALSE(Store().SetArray(key, std::vector<int32_t>{5}));
    EXPECT_FALSE(Store().SetArray(key, std::vector<WideString>{u"5"}));
    EXPECT_FALSE(Store().SetArray(key, std::vector<bool>{true}));
    EXPECT_TRUE(BytesAsExpected());
  }
}

TEST_F(OemAreaTest, LayoutRecordIsCopiedWholeUnderLayout) {
  const WideString layout(u"layout");
  LayoutRecord read = FilledLayout(0);
  ASSERT_TRUE(Store().GetValue(layout, read));
  EXPECT_EQ(std::memcmp(read.bytes, Area() + kLayoutOffset, kLayoutSize), 0);

  const LayoutRecord record = FilledLayout(0x5A);
  ASSERT_TRUE(Store().SetValue(layout, record));
  ExpectLayout(record);
  EXPECT_TRUE(BytesAsExpected());

  // Every byte starts out different from `record`, so a byte the read does not copy makes the
  // comparison fail.
  LayoutRecord back = FilledLayout(0);
  ASSERT_TRUE(Store().GetValue(layout, back));
  EXPECT_TRUE(SameBytes(back, record));
}

// Unlike the integer forms, a single layout read or write returns true for a name it does not
// know. A true result therefore does not show that a record was moved; only the bytes do.
TEST_F(OemAreaTest, LayoutOperationsUnderOtherNamesSucceedAndTouchNothing) {
  const std::u16string_view names[] = {u"Layout",
                                       u"LAYOUT",
                                       u"layout ",
                                       u"layou",
                                       u"layout\0"sv,
                                       u"",
                                       u"layout.ScalingMode",
                                       u"cutter.DocBegin.Mode",
                                       u"TestPrintMode"};
  const LayoutRecord record = FilledLayout(0xC3);
  for (std::u16string_view name : names) {
    const WideString key(name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    LayoutRecord read = record;
    EXPECT_TRUE(Store().GetValue(key, read));
    EXPECT_TRUE(SameBytes(read, record));
    // This seed differs from the one in `read`, and the write must be dropped although it reports
    // success.
    EXPECT_TRUE(Store().SetValue(key, FilledLayout(0x11)));
    EXPECT_TRUE(BytesAsExpected());
  }
}

// The prefix is put in front of each key before the lookup: "cutter." and "DocBegin.Mode" together
// name the field at offset 28.
TEST_F(OemAreaTest, PrefixIsPartOfTheValueName) {
  Store().SetPrefix(u"cutter.");
  ASSERT_TRUE(Store().SetValue(WideString(u"DocBegin.Mode"), int32_t{7}));
  ExpectField(28, 7);
  EXPECT_TRUE(BytesAsExpected());
  WideString text;
  ASSERT_TRUE(Store().GetValue(WideString(u"DocBegin.Mode"), text));
  EXPECT_EQ(text, u"7");

  int32_t integer = 99;
  // With the prefix set, the full name becomes "cutter.cutter.DocBegin.Mode", which is in no row
  // of the table.
  EXPECT_FALSE(Store().GetValue(WideString(u"cutter.DocBegin.Mode"), integer));
  EXPECT_EQ(integer, 99);
  EXPECT_FALSE(Store().SetValue(WideString(u"cutter.DocBegin.Mode"), int32_t{8}));

  // "layout" now names "cutter.layout", which is not the layout record.
  const LayoutRecord record = FilledLayout(0x42);
  LayoutRecord read = record;
  EXPECT_TRUE(Store().GetValue(WideString(u"layout"), read));
  EXPECT_TRUE(SameBytes(read, record));
  EXPECT_TRUE(Store().SetValue(WideString(u"layout"), FilledLayout(0x24)));
  EXPECT_TRUE(BytesAsExpected());

  Store().SetPrefix(u"");
  ASSERT_TRUE(Store().GetValue(WideString(u"cutter.DocBegin.Mode"), integer));
  // Still 7, so the refused write of 8 did not reach the field.
  EXPECT_EQ(integer, 7);
}

// The parser skips leading white space, takes at most one sign and reads digits up to the first
// other character. "12 34" gives 12, while "+-1" and "0x1F" give 0. Text without digits still
// counts as a successful write of 0, and 2147483648 stops at 2147483647.
TEST_F(OemAreaTest, TextIsReadAsDecimalWithSaturation) {
  struct Case {
    std::u16string_view text;
    int32_t value;
  };
  const Case cases[] = {
      {u"0", 0},
      {u"42", 42},
      {u"+42", 42},
      {u"-42", -42},
      {u"-0", 0},
      {u"007", 7},
      {u"   17", 17},
      {u"\t\n\v\f\r 9", 9},
      {u"12abc", 12},
      {u"12 34", 12},
      {u"abc", 0},
      {u"a12", 0},
      {u"", 0},
      {u"   ", 0},
      {u"-", 0},
      {u"+", 0},
      {u"+-1", 0},
      {u"- 1", 0},
      {u"0x1F", 0},
      {u"\uFF11\uFF12", 12},  // full-width digits, as the platform reads them
      {u"\u3000-7", -7},      // the ideographic space is white space
      {u"2147483647", kMax},
      {u"-2147483648", kMin},
      {u"2147483648", kMax},
      {u"-2147483649", kMin},
      {u"99999999999999999999999", kMax},
      {u"-99999999999999999999999", kMin},
      {u"000000000000000000000012", 12},
  };
  const WideString key(u"TestPrintMode");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // An owned string, because the C string form needs the terminator that a view does not
    // promise.
    const WideString text(c.text);
    const std::vector<std::pair<const char*, std::function<bool()>>> writes = {
        {"SetValue (string)", [&] { return Store().SetValue(key, text); }},
        {"SetValue (C string)", [&] { return Store().SetValue(key, text.c_str()); }},
        {"SetArray (string)", [&] { return Store().SetArray(key, std::vector<WideString>{text}); }},
    };
    for (const auto& [name, write] : writes) {
      SCOPED_TRACE(name);
      // Resets the field before each form; otherwise "+42" right after "42" would pass even if
      // nothing were written.
      ASSERT_TRUE(Store().SetValue(key, int32_t{0x11111111}));
      ASSERT_TRUE(write());
      ExpectField(356, c.value);
      EXPECT_TRUE(BytesAsExpected());
    }
  }
  // A null C string is refused even though the key is a valid field, where text without digits
  // would store 0.
  EXPECT_FALSE(Store().SetValue(key, static_cast<const char16_t*>(nullptr)));
}

TEST_F(OemAreaTest, IntegersAreWrittenAsDecimalText) {
  struct Case {
    int32_t value;
    std::u16string_view text;
  };
  const Case cases[] = {{0, u"0"},
                        {7, u"7"},
                        {-1, u"-1"},
                        {1000000, u"1000000"},
                        {kMax, u"2147483647"},
                        {kMin, u"-2147483648"}};
  const WideString key(u"cutter.DocEnd.FeedExtra");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Puts the number straight into the area at this key's offset, 48, so only the conversion on
    // reading is tested. No byte comparison follows, so the mirror need not be updated.
    PutLittleEndian(Area() + 48, c.value);
    WideString text = u"a longer text to be replaced";
    ASSERT_TRUE(Store().GetValue(key, text));
    EXPECT_EQ(text, c.text);
    // Reading an array needs a vector that already has one element; its old text is replaced.
    std::vector<WideString> texts{u"x"};
    ASSERT_TRUE(Store().GetArray(key, texts));
    EXPECT_EQ(texts, std::vector<WideString>{WideString(c.text)});
  }
}

// The caller sets the size: the vector must arrive with exactly one element. With none or two the
// read fails and leaves the vector alone, and a write is refused before any byte changes.
TEST_F(OemAreaTest, IntegerArraysHoldExactlyOneElement) {
  const WideString key(u"dk.PageEnd.Cycle");
  std::vector<int32_t> none;
  EXPECT_FALSE(Store().GetArray(key, none));
  EXPECT_TRUE(none.empty());
  std::vector<int32_t> two{5, 6};
  EXPECT_FALSE(Store().GetArray(key, two));
  EXPECT_EQ(two, (std::vector<int32_t>{5, 6}));
  std::vector<int32_t> one{5};
  ASSERT_TRUE(Store().GetArray(key, one));
  EXPECT_EQ(one, std::vector<int32_t>{ExpectedField(144)});

  EXPECT_FALSE(Store().SetArray(key, std::vector<int32_t>{}));
  EXPECT_FALSE(Store().SetArray(key, std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(BytesAsExpected());
  ASSERT_TRUE(Store().SetArray(key, std::vector<int32_t>{-9}));
  ExpectField(144, -9);
  EXPECT_TRUE(BytesAsExpected());
}

TEST_F(OemAreaTest, StringArraysHoldExactlyOneElement) {
  const WideString key(u"EjectCutSheetDirectionParam");
  std::vector<WideString> none;
  EXPECT_FALSE(Store().GetArray(key, none));
  EXPECT_TRUE(none.empty());
  std::vector<WideString> two{u"a", u"b"};
  EXPECT_FALSE(Store().GetArray(key, two));
  EXPECT_EQ(two, (std::vector<WideString>{u"a", u"b"}));

  EXPECT_FALSE(Store().SetArray(key, std::vector<WideString>{}));
  EXPECT_FALSE(Store().SetArray(key, std::vector<WideString>{u"1", u"2"}));
  EXPECT_TRUE(BytesAsExpected());
  // The text goes through the same parser as a single value: "-300" is stored as the bytes D4 FE
  // FF FF.
  ASSERT_TRUE(Store().SetArray(key, std::vector<WideString>{u"-300"}));
  ExpectField(352, -300);
  EXPECT_TRUE(BytesAsExpected());
  std::vector<WideString> one{u""};
  // Only the number of elements counts on entry; the text in the element is overwritten.
  ASSERT_TRUE(Store().GetArray(key, one));
  EXPECT_EQ(one, std::vector<WideString>{u"-300"});
}

TEST_F(OemAreaTest, BoolAdaptorsCarryOneAndZero) {
  const WideString key(u"cutter.PageBegin.EjectCutSheet");  // offset 72
  for (int32_t stored : {2, -1, 0}) {
    SCOPED_TRACE(stored);
    // Written past the mirror, which is level again once SetValue and ExpectField have both put 1
    // at offset 72 below.
    PutLittleEndian(Area() + 72, stored);
    // Starts as the opposite of the expected answer, so a read that leaves it alone fails. Any
    // value but 0 reads as true, including 2 and -1.
    bool flag = stored == 0;
    ASSERT_TRUE(Store().GetValue(key, flag));
    EXPECT_EQ(flag, stored != 0);
  }
  bool flag = true;
  EXPECT_FALSE(Store().GetValue(WideString(u"layout"), flag));
  // A failed bool read sets the flag to false, whereas a failed integer read keeps the caller's
  // value.
  EXPECT_FALSE(flag);

  ASSERT_TRUE(Store().SetValue(key, true));
  ExpectField(72, 1);
  EXPECT_TRUE(BytesAsExpected());
  ASSERT_TRUE(Store().SetValue(key, false));
  ExpectField(72, 0);
  EXPECT_TRUE(BytesAsExpected());

  ASSERT_TRUE(Store().SetArray(key, std::vector<bool>{true}));
  ExpectField(72, 1);
  EXPECT_TRUE(BytesAsExpected());
  EXPECT_FALSE(Store().SetArray(key, std::vector<bool>{}));
  EXPECT_FALSE(Store().SetArray(key, std::vector<bool>{false, false}));
  EXPECT_TRUE(BytesAsExpected());

  // The adaptor asks for an empty integer array, which this store never fills.
  std::vector<bool> flags{true, true};
  EXPECT_FALSE(Store().GetArray(key, flags));
  // The caller's two flags are gone after the failure, unlike an integer array, which keeps its
  // elements when its read is refused.
  EXPECT_TRUE(flags.empty());
}

// Both kinds of known name are tried, so the shape is what gets refused: even an array of one
// layout record fails under "layout", where the single record works.
TEST_F(OemAreaTest, UnsupportedShapesFailAndTouchNothing) {
  for (std::u16string_view name : {u"layout"sv, u"cutter.DocBegin.Mode"sv}) {
    const WideString key(name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const LayoutRecord layout = FilledLayout(1);
    std::vector<LayoutRecord> layouts{layout};
    EXPECT_FALSE(Store().GetArray(key, layouts));
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_TRUE(SameBytes(layouts[0], layout));
    std::vector<IntPair> pairs{{3, 4}};
    EXPECT_FALSE(Store().GetArray(key, pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, 3);
    std::vector<FontSubstitutePair> fonts(1);
    EXPECT_FALSE(Store().GetArray(key, fonts));
    EXPECT_EQ(fonts.size(), 1u);
    std::vector<OpaqueRecord> records(1);
    EXPECT_FALSE(Store().GetArray(key, records));
    EXPECT_EQ(records.size(), 1u);
    ByteArray bytes{9};
    EXPECT_FALSE(Store().GetArray(key, bytes));
    EXPECT_EQ(bytes, ByteArray{9});

    IntPair pair{3, 4};
    EXPECT_FALSE(Store().GetValue(key, pair));
    EXPECT_EQ(pair.second, 4);
    FontSubstitutePair font{};
    EXPECT_FALSE(Store().GetValue(key, font));
    OpaqueRecord record{};
    // A marker in an otherwise zeroed record, so a read that clears or fills it is noticed.
    record.bytes[0] = 0xEE;
    EXPECT_FALSE(Store().GetValue(key, record));
    EXPECT_EQ(record.bytes[0], 0xEE);

    EXPECT_FALSE(Store().SetArray(key, layouts));
    EXPECT_FALSE(Store().SetArray(key, fonts));
    EXPECT_FALSE(Store().SetArray(key, records));
    EXPECT_FALSE(Store().SetArray(key, bytes));
    EXPECT_FALSE(Store().SetValue(key, pair));
    EXPECT_FALSE(Store().SetValue(key, font));
    EXPECT_FALSE(Store().SetValue(key, record));
    EXPECT_TRUE(BytesAsExpected());
  }
}

// A source derived from the store: the string and array forms reach its integer operations.
class CountingOEMDM : public CDriverSettingOEMDM {
 public:
  using CDriverSettingOEMDM::CDriverSettingOEMDM;
  using CDriverSettingOEMDM::GetValue;
  using CDriverSettingOEMDM::SetValue;

  // Declaring this overload hides the base class's other GetValue forms, which the using
  // declaration brings back. The qualified call below runs the base code directly; an unqualified
  // one would call this method again without end.
  bool GetValue(const WideString& key, int32_t& value) override {
    ++reads;
    return CDriverSettingOEMDM::GetValue(key, value);
  }
  // Counts before passing the call on, so a refused write would be counted as well.
  bool SetValue(const WideString& key, const int32_t& value) override {
    ++writes;
    return CDriverSettingOEMDM::SetValue(key, value);
  }

  int reads = 0;
  int writes = 0;
};

// Each text or array call must arrive at the overridden integer method exactly once, which gives
// three reads and three writes. A form that went to the bytes by itself would leave the counter
// short, and a doubled call would push it over.
TEST(OemFinalOverrider, StringAndArrayFormsCallTheFinalOverrider) {
  std::vector<uint8_t> area(kAreaSize);
  CountingOEMDM oem(area.data());
  IDriverSetting& store = oem;
  const WideString key(u"TestPrintMode");

  WideString text;
  std::vector<int32_t> integers{0};
  std::vector<WideString> texts{u""};
  EXPECT_TRUE(store.GetValue(key, text));
  EXPECT_TRUE(store.GetArray(key, integers));
  EXPECT_TRUE(store.GetArray(key, texts));
  EXPECT_EQ(oem.reads, 3);

  EXPECT_TRUE(store.SetValue(key, WideString(u"1")));
  EXPECT_TRUE(store.SetArray(key, std::vector<int32_t>{2}));
  EXPECT_TRUE(store.SetArray(key, std::vector<WideString>{u"3"}));
  EXPECT_EQ(oem.writes, 3);
}

// Every operation stays within the first 360 bytes: over an allocation of exactly that size, an
// address sanitizer build reports any access beyond it.
TEST(OemAreaBounds, EveryFieldLiesInTheFirst360Bytes) {
  std::vector<uint8_t> area(360, 0xAB);
  CDriverSettingOEMDM oem(area.data());
  IDriverSetting& store = oem;
  for (const FieldCase& field : kFields) {
    const WideString key(field.key);
    // Each field receives its own offset as its value, 352 for the one at 352, so a read answered
    // from another field gives a different number.
    ASSERT_TRUE(store.SetValue(key, static_cast<int32_t>(field.offset)));
    int32_t read = 0;
    ASSERT_TRUE(store.GetValue(key, read));
    EXPECT_EQ(read, static_cast<int32_t>(field.offset));
  }
  const LayoutRecord record = FilledLayout(3);
  ASSERT_TRUE(store.SetValue(WideString(u"layout"), record));
  LayoutRecord read{};
  ASSERT_TRUE(store.GetValue(WideString(u"layout"), read));
  EXPECT_TRUE(SameBytes(read, record));
  // The edges of the two gaps below byte 360: 0 and 27 before the first field at 28, 348 and 351
  // between the end of the record and the field at 352. They must keep the fill value.
  for (size_t offset : {size_t{0}, size_t{27}, size_t{348}, size_t{351}}) {
    EXPECT_EQ(area[offset], 0xAB) << "byte " << offset;
  }
}

}  // namespace
}  // namespace korvane
