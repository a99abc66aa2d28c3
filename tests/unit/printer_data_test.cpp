/*
 * Exercises the printer data store through the IDriverSetting interface against a simulated
 * spooler. Most tests either plant raw registry values with Put and read them through the typed
 * overloads, or write through the store and inspect the resulting type and bytes with Stored, so
 * that reader and writer are each held to the byte layout and not only to each other. Lists of
 * type-erased readers run the same check over many overloads, using sentinels to see whether an
 * output was touched. The later tests examine the recorded spooler calls and inject faults; where
 * earlier calls would disturb a count, the log is cleared first.
 */
#include "sources/driver_setting_printer_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

using namespace std::string_literals;

constexpr char16_t kPrinter[] = u"Receipt";
// Put and Stored address this key directly, so a store that used another key would fail both the
// read and the write tests.
constexpr char16_t kDataKey[] = u"PrinterDriverData";
// Registry types with the numbers of winnt.h that no read overload accepts. REG_QWORD also serves
// as the stale type that a write has to replace.
constexpr DWORD kRegDwordBigEndian = 5;
constexpr DWORD kRegLink = 6;
constexpr DWORD kRegQword = 11;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Byte i is (i * 5 + seed) & 0xFF, so every position and every value shows.
Bytes Pattern(size_t size, uint8_t seed = 1) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // Since 5 is odd, the sequence repeats only after 256 bytes, so an element copied from a
    // slightly wrong offset does not match. Seed 1 starts 1, 6, 11.
    bytes[i] = static_cast<uint8_t>((i * 5 + seed) & 0xFF);
  }
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Includes the terminating NUL, so Text(u"") is two zero bytes and doubles as the closing NUL of a
// string list.
Bytes Text(const std::u16string& text) {
  return Utf16Bytes(text, true);
}
// Leaves the NUL out, for stored text that ends only where its data ends.
Bytes Units(const std::u16string& text) {
  return Utf16Bytes(text, false);
}

// Copies instead of casting the pointer, because the offset need not suit the alignment of T. The
// caller must make sure that offset plus sizeof(T) stays within the bytes, and T must be trivially
// copyable.
template <typename T>
T FromBytes(const Bytes& bytes, size_t offset = 0) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A value distinct from anything the reads below decode, to see whether a read touched its output.
template <typename T>
T Sentinel() {
  // A string object manages its own storage and cannot be filled byte by byte, so it gets a text
  // of its own.
  if constexpr (std::is_same_v<T, WideString>) {
    return u"sentinel";
  } else {
    T value;
    // For int32_t this gives 0xA5A5A5A5, which is -1515870811.
    std::memset(&value, 0xA5, sizeof(T));
    return value;
  }
}

// Record types are compared by their raw bytes, so they need no operator==, and any padding would
// count as well.
template <typename T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, WideString>) {
    return a == b;
  } else {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

// One read overload, run with an output that holds a sentinel beforehand.
struct Reader {
  std::string name;
  // Shared by the array and the single-value reader of one element type. The tests match it
  // against the accepted shapes of a registry type or the shape of a test case.
  std::string shape;
  // Returns the result of the read and reports through untouched whether the output still equals
  // the sentinel.
  std::function<bool(IDriverSetting&, const WideString&, bool& untouched)> read;
};

// The output starts as one sentinel element, and both the size and the element must survive to
// count as untouched. A successful read of an empty array therefore counts as touched, which
// separates it from a failed read.
template <typename T>
Reader ArrayReader(const std::string& shape) {
  return {"GetArray " + shape, shape,
          [](IDriverSetting& store, const WideString& key, bool& untouched) {
            std::vector<T> out(1, Sentinel<T>());
            const bool result = store.GetArray(key, out);
            untouched = out.size() == 1 && Same(out[0], Sentinel<T>());
            return result;
          }};
}

// Needs no size check, as a single output can only be overwritten or left alone.
template <typename T>
Reader ValueReader(const std::string& shape) {
  return {"GetValue " + shape, shape,
          [](IDriverSetting& store, const WideString& key, bool& untouched) {
            T out = Sentinel<T>();
            const bool result = store.GetValue(key, out);
            untouched = Same(out, Sentinel<T>());
            return result;
          }};
}

std::vector<Reader> ArrayReaders() {
  return {ArrayReader<int32_t>("integer"),     ArrayReader<uint8_t>("byte"),
          ArrayReader<WideString>("string"),   ArrayReader<OpaqueRecord>("record"),
          ArrayReader<LayoutRecord>("layout"), ArrayReader<FontSubstitutePair>("font pair"),
          ArrayReader<IntPair>("int pair")};
}

// There is no entry for byte: that shape is read only as an array.
std::vector<Reader> ValueReaders() {
  return {ValueReader<int32_t>("integer"),
          ValueReader<WideString>("string"),
          ValueReader<OpaqueRecord>("record"),
          ValueReader<LayoutRecord>("layout"),
          ValueReader<FontSubstitutePair>("font pair"),
          ValueReader<IntPair>("int pair")};
}

std::vector<Reader> AllReaders() {
  std::vector<Reader> readers = ArrayReaders();
  // The loop keeps the returned vector alive until it ends, so moving its elements out through the
  // reference is valid.
  for (Reader& reader : ValueReaders()) {
    readers.push_back(std::move(reader));
  }
  return readers;
}

class PrinterDataTest : public SimTest {
 protected:
  // The order matters: the printer has to exist before it is opened, and the store is built on the
  // handle that Open returns.
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter(kPrinter);
    m_handle = Open(kPrinter);
    m_store = std::make_unique<CDriverSettingPrinterData>(m_handle);
  }

  // The store is destroyed before the base fixture is torn down, so it never outlives the setup
  // its handle came from.
  void TearDown() override {
    m_store.reset();
    SimTest::TearDown();
  }

  // Returning the interface makes the calls pick their overload there and reach the store by
  // virtual dispatch, as its users would.
  IDriverSetting& Store() { return *m_store; }

  // Goes past the store straight into the simulated registry, so a test can plant types, lengths
  // and damaged data that the store would not write itself.
  void Put(const std::u16string& name, DWORD type, const Bytes& data) {
    Sim().SetValue(kPrinter, kDataKey, name, {type, data});
  }

  // Also bypasses the store. An empty optional means that the value does not exist, whereas a
  // value of length zero is returned with empty data.
  std::optional<sim::RegistryValue> Stored(const std::u16string& name) {
    return Sim().Value(kPrinter, kDataKey, name);
  }

  // Keeps the order of the calls, so comparing the whole list also catches an extra, missing or
  // swapped call.
  std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& call : Sim().Calls()) {
      names.push_back(call.function);
    }
    return names;
  }

  HANDLE m_handle = nullptr;
  std::unique_ptr<IDriverSetting> m_store;
};

// Stored formats.

OpaqueRecord MakeRecord(uint8_t seed) {
  return FromBytes<OpaqueRecord>(Pattern(192, seed));
}
// The 192 pattern bytes fill a whole layout, so writing it must give back exactly Pattern(192,
// seed).
LayoutRecord MakeLayout(uint8_t seed) {
  return FromBytes<LayoutRecord>(Pattern(192, seed));
}
// A font pair takes 144 bytes, not the 192 of the other two records.
FontSubstitutePair MakePair(uint8_t seed) {
  return FromBytes<FontSubstitutePair>(Pattern(144, seed));
}

// Pairs one write with the exact registry type and bytes it must leave behind.
struct WriteCase {
  const char* name;
  std::function<bool(IDriverSetting&, const WideString&)> write;
  DWORD type;
  Bytes data;
};

TEST_F(PrinterDataTest, EveryWriteStoresItsFormat) {
  // The expected bytes are spelled out independently of the read code, so a mistake shared by
  // reader and writer cannot pass. Numbers are stored low byte first: 0x12345678 becomes 78 56 34
  // 12.
  const WriteCase cases[] = {
      {"integer",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, int32_t{0x12345678}); },
       REG_DWORD,
       {0x78, 0x56, 0x34, 0x12}},
      {"negative integer",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, int32_t{-2}); },
       REG_DWORD,
       {0xFE, 0xFF, 0xFF, 0xFF}},
      {"bool true", [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, true); },
       REG_DWORD, DwordBytes(1)},
      {"bool false", [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, false); },
       REG_DWORD, DwordBytes(0)},
      {"string",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, u"A\u00e9"s); },
       REG_SZ,
       {0x41, 0x00, 0xE9, 0x00, 0x00, 0x00}},
      {"empty string",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, u""s); },
       REG_SZ,
       {0x00, 0x00}},
      {"C string",
       [](IDriverSetting& s, const WideString& k) {
         const char16_t text[] = u"Hi";
         // The pointer overload has to exist in its own right: a pointer converts to bool by a
         // standard conversion, which ranks above the user-defined one to WideString, so a C
         // string would otherwise be stored as a flag.
         return s.SetValue(k, static_cast<const char16_t*>(text));
       },
       REG_SZ, Text(u"Hi")},
      {"empty C string",
       [](IDriverSetting& s, const WideString& k) {
         const char16_t text[] = u"";
         return s.SetValue(k, static_cast<const char16_t*>(text));
       },
       REG_SZ,
       {0x00, 0x00}},
      {"record",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, MakeRecord(3)); },
       REG_BINARY, Pattern(192, 3)},
      {"layout",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, MakeLayout(4)); },
       REG_BINARY, Pattern(192, 4)},
      {"font pair",
       [](IDriverSetting& s, const WideString& k) { return s.SetValue(k, MakePair(5)); },
       REG_BINARY, Pattern(144, 5)},
      {"int pair",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetValue(k, IntPair{1, -2});
       },
       REG_BINARY,
       {0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"integer array",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetArray(k, std::vector<int32_t>{1, -2, kMax});
       },
       REG_BINARY, Concat({DwordBytes(1), DwordBytes(0xFFFFFFFE), DwordBytes(0x7FFFFFFF)})},
      {"empty integer array",
       [](IDriverSetting& s, const WideString& k) { return s.SetArray(k, std::vector<int32_t>{}); },
       REG_BINARY,
       {}},
      {"bool array",
       [](IDriverSetting& s, const WideString& k) {
         // Each flag takes a full four-byte integer, so three flags fill 12 bytes and can be read
         // back through the integer array.
         return s.SetArray(k, std::vector<bool>{true, false, true});
       },
       REG_BINARY, Concat({DwordBytes(1), DwordBytes(0), DwordBytes(1)})},
      {"byte array",
       [](IDriverSetting& s, const WideString& k) {
         // Bytes are stored as they are, one for each element, without widening to integers.
         return s.SetArray(k, ByteArray{0x0A, 0xFF});
       },
       REG_BINARY,
       {0x0A, 0xFF}},
      {"empty byte array",
       [](IDriverSetting& s, const WideString& k) { return s.SetArray(k, ByteArray{}); },
       REG_BINARY,
       {}},
      {"string array",
       [](IDriverSetting& s, const WideString& k) {
         // Each string brings its own NUL and one more ends the list: 4 + 4 + 6 + 2 makes 16
         // bytes.
         return s.SetArray(k, std::vector<WideString>{u"a", u"d", u"bc"});
       },
       REG_MULTI_SZ, Concat({Text(u"a"), Text(u"d"), Text(u"bc"), Text(u"")})},
      {"empty string array",
       [](IDriverSetting& s, const WideString& k) {
         // An empty list still stores its closing NUL. Those two bytes let it read back as an
         // empty list, while the empty binary arrays store nothing and read as missing.
         return s.SetArray(k, std::vector<WideString>{});
       },
       REG_MULTI_SZ,
       {0x00, 0x00}},
      {"record array",
       [](IDriverSetting& s, const WideString& k) {
         // Records follow each other without header or count, so the reader has to derive their
         // number from the length, here 384 / 192 = 2.
         return s.SetArray(k, std::vector<OpaqueRecord>{MakeRecord(1), MakeRecord(2)});
       },
       REG_BINARY, Concat({Pattern(192, 1), Pattern(192, 2)})},
      {"empty record array",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetArray(k, std::vector<OpaqueRecord>{});
       },
       REG_BINARY,
       {}},
      {"layout array",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetArray(k, std::vector<LayoutRecord>{MakeLayout(7), MakeLayout(8)});
       },
       REG_BINARY, Concat({Pattern(192, 7), Pattern(192, 8)})},
      {"empty layout array",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetArray(k, std::vector<LayoutRecord>{});
       },
       REG_BINARY,
       {}},
      {"font pair array",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetArray(k, std::vector<FontSubstitutePair>{MakePair(9), MakePair(10)});
       },
       REG_BINARY, Concat({Pattern(144, 9), Pattern(144, 10)})},
      {"empty font pair array",
       [](IDriverSetting& s, const WideString& k) {
         return s.SetArray(k, std::vector<FontSubstitutePair>{});
       },
       REG_BINARY,
       {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"value", kRegQword, {0xEE});  // an older value of another type, to be replaced
    ASSERT_TRUE(c.write(Store(), u"value"));
    const auto stored = Stored(u"value");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, c.type);
    EXPECT_EQ(stored->data, c.data);
  }
}

// A value that its stored form would give back as another value is refused before any call.
TEST_F(PrinterDataTest, WritesTheStoredFormCannotHoldFailAndWriteNothing) {
  // The s suffix keeps the NUL as part of the string. Stored as REG_SZ, the first text would read
  // back as just a, because reading stops at the NUL.
  const std::pair<const char*, std::function<bool(IDriverSetting&)>> cases[] = {
      {"string with a NUL inside",
       [](IDriverSetting& s) { return s.SetValue(u"value", u"a\0b"s); }},
      {"string ending in a NUL", [](IDriverSetting& s) { return s.SetValue(u"value", u"a\0"s); }},
      {"list with an empty string in the middle",
       [](IDriverSetting& s) {
         // An empty string inside a list looks like its end, so this would read back as the single
         // string a and lose bc.
         return s.SetArray(u"value", std::vector<WideString>{u"a", u"", u"bc"});
       }},
      {"list of one empty string",
       [](IDriverSetting& s) { return s.SetArray(u"value", std::vector<WideString>{u""}); }},
      {"list with a NUL inside a string",
       [](IDriverSetting& s) {
         // The inner NUL would split the second string, and the list would read back as a, b and
         // c.
         return s.SetArray(u"value", std::vector<WideString>{u"a", u"b\0c"s});
       }},
  };
  for (const auto& [name, write] : cases) {
    SCOPED_TRACE(name);
    Put(u"value", REG_SZ, Text(u"before"));
    Sim().ClearCalls();
    EXPECT_FALSE(write(Store()));
    EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 0u);
    // The earlier value must survive in full, so a refusal may not clear or shorten it first.
    EXPECT_EQ(Stored(u"value"), (sim::RegistryValue{REG_SZ, Text(u"before")}));
  }
}

TEST_F(PrinterDataTest, NullCStringWritesNothing) {
  Sim().ClearCalls();
  // Null is refused before the spooler is called at all. It is not treated as empty text, which is
  // a valid value and is stored as a lone NUL.
  EXPECT_FALSE(Store().SetValue(u"value", static_cast<const char16_t*>(nullptr)));
  EXPECT_TRUE(Sim().Calls().empty());
  EXPECT_FALSE(Stored(u"value").has_value());
}

// Which overload accepts which registry type.

struct TypeRow {
  DWORD type;
  const char* name;
  std::set<std::string> accepted;  // shapes that read this type
};

TEST_F(PrinterDataTest, EachReadAcceptsOnlyItsRegistryTypes) {
  // "7", a NUL and zeroes: text, a string list and whole binary elements at once.
  const Bytes data = Concat({Text(u"7"), Bytes(398, 0)});
  // The data is 4 + 398 = 402 bytes, enough for one element of every shape, so a read that fails
  // here can only object to the type. A string list is read as strings but not as an integer,
  // although its first string is a number.
  const TypeRow rows[] = {
      {REG_NONE, "REG_NONE", {}},
      {REG_SZ, "REG_SZ", {"integer", "string"}},
      {REG_EXPAND_SZ, "REG_EXPAND_SZ", {"integer", "string"}},
      {REG_BINARY, "REG_BINARY", {"integer", "byte", "record", "layout", "font pair", "int pair"}},
      {REG_DWORD, "REG_DWORD", {"integer"}},
      {kRegDwordBigEndian, "REG_DWORD_BIG_ENDIAN", {}},
      {kRegLink, "REG_LINK", {}},
      {REG_MULTI_SZ, "REG_MULTI_SZ", {"string"}},
      {kRegQword, "REG_QWORD", {}},
  };
  const std::vector<Reader> readers = AllReaders();
  for (const TypeRow& row : rows) {
    Put(u"value", row.type, data);
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(row.name) + ", " + reader.name);
      // Array and single-value readers of the same shape must agree on which types they take.
      const bool accepted = row.accepted.count(reader.shape) != 0;
      bool untouched = false;
      EXPECT_EQ(reader.read(Store(), u"value", untouched), accepted);
      EXPECT_EQ(untouched, !accepted) << "the output is replaced exactly when the read succeeds";
    }
  }
}

TEST_F(PrinterDataTest, MissingAndZeroLengthValuesFailEveryRead) {
  const std::vector<Reader> readers = AllReaders();
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name + ", missing");
    bool untouched = false;
    EXPECT_FALSE(reader.read(Store(), u"absent", untouched));
    EXPECT_TRUE(untouched);
  }
  for (DWORD type : {REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ}) {
    // Zero bytes count as no value whatever the type, unlike a REG_SZ that holds just its NUL,
    // which reads as empty text.
    Put(u"empty", type, {});
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.name + ", zero-length type " + std::to_string(type));
      bool untouched = false;
      EXPECT_FALSE(reader.read(Store(), u"empty", untouched));
      EXPECT_TRUE(untouched);
    }
    // A value that the read finds emptied since the size query is no value either.
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.name + ", emptied before the read, type " + std::to_string(type));
      // Planted anew for each reader: the size query reports 8 bytes, then all 8 are removed, so
      // the length 0 appears only in the second call.
      Put(u"emptied", type, Pattern(8));
      Sim().ShrinkValueAfterSizeQuery(kPrinter, u"emptied", 8);
      bool untouched = false;
      EXPECT_FALSE(reader.read(Store(), u"emptied", untouched));
      EXPECT_TRUE(untouched);
    }
  }
}

TEST_F(PrinterDataTest, EmptyArraysWrittenReadLikeMissingValues) {
  ASSERT_TRUE(Store().SetArray(u"ints", std::vector<int32_t>{}));
  ASSERT_TRUE(Store().SetArray(u"bytes", ByteArray{}));
  ASSERT_TRUE(Store().SetArray(u"records", std::vector<OpaqueRecord>{}));
  ASSERT_TRUE(Store().SetArray(u"layouts", std::vector<LayoutRecord>{}));
  ASSERT_TRUE(Store().SetArray(u"pairs", std::vector<FontSubstitutePair>{}));
  // The writes above succeed yet leave values of length zero, which the reads refuse. A caller
  // therefore cannot tell an empty array of these types from a missing one, and its output keeps
  // the old element.
  std::vector<int32_t> ints{5};
  ByteArray bytes{5};
  std::vector<OpaqueRecord> records(1);
  std::vector<LayoutRecord> layouts(1);
  std::vector<FontSubstitutePair> pairs(1);
  EXPECT_FALSE(Store().GetArray(u"ints", ints));
  EXPECT_FALSE(Store().GetArray(u"bytes", bytes));
  EXPECT_FALSE(Store().GetArray(u"records", records));
  EXPECT_FALSE(Store().GetArray(u"layouts", layouts));
  EXPECT_FALSE(Store().GetArray(u"pairs", pairs));
  EXPECT_EQ(ints, std::vector<int32_t>{5});
  EXPECT_EQ(bytes, ByteArray{5});
}

// Integer decoding.

struct IntegerCase {
  const char* name;
  DWORD type;
  Bytes data;
  std::vector<int32_t> expected;
};

TEST_F(PrinterDataTest, IntegerArrayDecoding) {
  // Text is parsed like a leading number: blanks are skipped, one sign is allowed, parsing stops
  // at the first character that is no digit, no digits give 0, and values out of range saturate.
  // Binary data yields one integer for every 4 bytes, so 10 bytes give two and 3 bytes give a
  // successful empty result. A short dword is filled up with zeroes, not with its sign: FF FF FF
  // becomes 0x00FFFFFF and not -1.
  const IntegerCase cases[] = {
      {"blanks, sign, digits, letters", REG_SZ, Text(u"  -42abc"), {-42}},
      {"letters only", REG_SZ, Text(u"abc"), {0}},
      {"plus sign", REG_SZ, Text(u"+17"), {17}},
      {"tab before digits", REG_SZ, Text(u"\t5"), {5}},
      {"sign without digits", REG_SZ, Text(u"-x"), {0}},
      {"largest", REG_SZ, Text(u"2147483647"), {kMax}},
      {"smallest", REG_SZ, Text(u"-2147483648"), {kMin}},
      {"above the largest", REG_SZ, Text(u"2147483648"), {kMax}},
      {"below the smallest", REG_SZ, Text(u"-2147483649"), {kMin}},
      {"far above", REG_SZ, Text(u"99999999999999999999"), {kMax}},
      {"empty text", REG_SZ, Text(u""), {0}},
      {"text stops at its NUL",
       REG_SZ,
       Text(u"12\0"
            u"34"s),
       {12}},
      {"text without NUL", REG_SZ, Units(u"56"), {56}},
      {"full-width digits", REG_SZ, Text(u"\uFF11\uFF12"), {12}},
      {"odd trailing byte ignored", REG_SZ, Concat({Units(u"78"), {0x39}}), {78}},
      {"single byte is no character", REG_SZ, {0x35}, {0}},
      {"expandable text is not expanded", REG_EXPAND_SZ, Text(u"%7%"), {0}},
      {"expandable text", REG_EXPAND_SZ, Text(u"21"), {21}},
      {"binary little-endian", REG_BINARY, {0x78, 0x56, 0x34, 0x12}, {0x12345678}},
      {"binary remainder dropped",
       REG_BINARY,
       {0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x09, 0x09},
       {1, -2}},
      {"binary shorter than one element", REG_BINARY, {0x01, 0x02, 0x03}, {}},
      {"dword", REG_DWORD, {0x00, 0x00, 0x00, 0x80}, {kMin}},
      {"dword longer than 4 bytes", REG_DWORD, {0x01, 0x00, 0x00, 0x00, 0x02}, {1}},
      {"dword of 3 bytes is zero-extended", REG_DWORD, {0xFF, 0xFF, 0xFF}, {0x00FFFFFF}},
      {"dword of 2 bytes", REG_DWORD, {0x34, 0x12}, {0x1234}},
      {"dword of 1 byte", REG_DWORD, {0xFF}, {0xFF}},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"value", c.type, c.data);
    // Five old elements are more than any case expects, so leftovers show if the read fails to
    // replace the whole array.
    std::vector<int32_t> out{-7, -7, -7, -7, -7};
    ASSERT_TRUE(Store().GetArray(u"value", out));
    EXPECT_EQ(out, c.expected);
  }
}

// String decoding.

struct StringCase {
  const char* name;
  DWORD type;
  Bytes data;
  std::vector<WideString> expected;
};

TEST_F(PrinterDataTest, StringArrayDecoding) {
  // Plain text always gives one string, even an empty one, while a list may give none: a single
  // byte is one empty string as REG_SZ but an empty list as REG_MULTI_SZ. A list ends at its first
  // empty string or at the end of the data, so a missing closing NUL loses nothing, but strings
  // behind an empty one are not reached. Half a character at the end is ignored.
  const StringCase cases[] = {
      {"text", REG_SZ, Text(u"Ab"), {u"Ab"}},
      {"wide characters", REG_SZ, Text(u"\u00e9\u4e2d"), {u"\u00e9\u4e2d"}},
      {"empty text", REG_SZ, Text(u""), {u""}},
      {"text without NUL", REG_SZ, Units(u"Ab"), {u"Ab"}},
      {"text stops at its NUL", REG_SZ, Text(u"a\0b"s), {u"a"}},
      {"odd trailing byte ignored", REG_SZ, Concat({Units(u"Ab"), {0x43}}), {u"Ab"}},
      {"single byte is no character", REG_SZ, {0x41}, {u""}},
      {"expandable text as stored", REG_EXPAND_SZ, Text(u"%TEMP%\\x"), {u"%TEMP%\\x"}},
      {"list", REG_MULTI_SZ, Concat({Text(u"a"), Text(u"bc"), Text(u"")}), {u"a", u"bc"}},
      {"list ends at an empty string",
       REG_MULTI_SZ,
       Concat({Text(u"a"), Text(u""), Text(u"bc"), Text(u"")}),
       {u"a"}},
      {"lone NUL is an empty list", REG_MULTI_SZ, Text(u""), {}},
      {"leading empty string", REG_MULTI_SZ, Concat({Text(u""), Text(u"a"), Text(u"")}), {}},
      {"list without the closing NUL",
       REG_MULTI_SZ,
       Concat({Text(u"a"), Text(u"bc")}),
       {u"a", u"bc"}},
      {"last string without its NUL",
       REG_MULTI_SZ,
       Concat({Text(u"a"), Units(u"bc")}),
       {u"a", u"bc"}},
      {"list with an odd trailing byte", REG_MULTI_SZ, Concat({Text(u"a"), {0x62}}), {u"a"}},
      {"single byte list", REG_MULTI_SZ, {0x62}, {}},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"value", c.type, c.data);
    // The old entries must be gone afterwards, also where the expected list is empty.
    std::vector<WideString> out{u"old", u"old"};
    ASSERT_TRUE(Store().GetArray(u"value", out));
    EXPECT_EQ(out, c.expected);
  }
}

// Binary decoding.

TEST_F(PrinterDataTest, BinaryArraysKeepWholeElementsOnly) {
  // Each count is the size divided by the element size, rounded down: 433 bytes hold 2 records of
  // 192, 3 font pairs of 144 and 54 integer pairs of 8.
  struct Case {
    size_t size;
    size_t records;  // also layouts
    size_t fontPairs;
    size_t intPairs;
  };
  const Case cases[] = {{200, 1, 1, 25}, {191, 0, 1, 23}, {143, 0, 0, 17},
                        {7, 0, 0, 0},    {384, 2, 2, 48}, {433, 2, 3, 54}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes data = Pattern(c.size, 11);
    Put(u"value", REG_BINARY, data);

    // Bytes have no remainder, so this read returns the whole value at every size.
    ByteArray bytes{1, 2, 3};
    ASSERT_TRUE(Store().GetArray(u"value", bytes));
    EXPECT_EQ(bytes, data);

    std::vector<OpaqueRecord> records(5);
    // Succeeds even when no whole record fits, as with 191 bytes; the five old records must then
    // be gone.
    ASSERT_TRUE(Store().GetArray(u"value", records));
    ASSERT_EQ(records.size(), c.records);
    std::vector<LayoutRecord> layouts(5);
    ASSERT_TRUE(Store().GetArray(u"value", layouts));
    ASSERT_EQ(layouts.size(), c.records);
    for (size_t i = 0; i < c.records; ++i) {
      EXPECT_TRUE(Same(records[i], FromBytes<OpaqueRecord>(data, i * 192)));
      EXPECT_TRUE(Same(layouts[i], FromBytes<LayoutRecord>(data, i * 192)));
    }

    // Needs less data than a record, so at 191 bytes this gives one element where the reads above
    // give none.
    std::vector<FontSubstitutePair> fontPairs(5);
    ASSERT_TRUE(Store().GetArray(u"value", fontPairs));
    ASSERT_EQ(fontPairs.size(), c.fontPairs);
    for (size_t i = 0; i < c.fontPairs; ++i) {
      EXPECT_TRUE(Same(fontPairs[i], FromBytes<FontSubstitutePair>(data, i * 144)));
    }

    // Starts with more elements than the largest expected count of 54, so the read has to shrink
    // the array.
    std::vector<IntPair> intPairs(60);
    ASSERT_TRUE(Store().GetArray(u"value", intPairs));
    ASSERT_EQ(intPairs.size(), c.intPairs);
    for (size_t i = 0; i < c.intPairs; ++i) {
      EXPECT_EQ(intPairs[i].first, FromBytes<int32_t>(data, i * 8));
      EXPECT_EQ(intPairs[i].second, FromBytes<int32_t>(data, i * 8 + 4));
    }
  }
}

TEST_F(PrinterDataTest, IntPairIsFirstThenSecondLittleEndian) {
  // The first four bytes give 0x0201 and the next four 0x7FFFFFFF. The ninth byte is a remainder
  // that the read drops.
  Put(u"pair", REG_BINARY, {0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00});
  IntPair pair{0, 0};
  ASSERT_TRUE(Store().GetValue(u"pair", pair));
  EXPECT_EQ(pair.first, 0x0201);
  EXPECT_EQ(pair.second, kMax);
}

// Single values.

TEST_F(PrinterDataTest, SingleValueIsTheFirstElement) {
  Put(u"ints", REG_BINARY, Concat({DwordBytes(9), DwordBytes(10)}));
  Put(u"text", REG_SZ, Text(u"  31st"));
  Put(u"list", REG_MULTI_SZ, Concat({Text(u"one"), Text(u"two"), Text(u"")}));
  // 400 bytes are two records and 16 bytes over. The same value later serves as record, layout and
  // font pair, each taken from offset 0.
  Put(u"records", REG_BINARY, Pattern(400, 2));
  int32_t integer = 0;
  ASSERT_TRUE(Store().GetValue(u"ints", integer));
  EXPECT_EQ(integer, 9);
  // The same stored text gives 31 as an integer, yet the string read below must return it with its
  // blanks and letters intact.
  ASSERT_TRUE(Store().GetValue(u"text", integer));
  EXPECT_EQ(integer, 31);
  WideString text;
  ASSERT_TRUE(Store().GetValue(u"text", text));
  EXPECT_EQ(text, u"  31st");
  ASSERT_TRUE(Store().GetValue(u"list", text));
  EXPECT_EQ(text, u"one");
  OpaqueRecord record{};
  ASSERT_TRUE(Store().GetValue(u"records", record));
  EXPECT_TRUE(Same(record, FromBytes<OpaqueRecord>(Pattern(400, 2))));
  LayoutRecord layout{};
  ASSERT_TRUE(Store().GetValue(u"records", layout));
  EXPECT_TRUE(Same(layout, FromBytes<LayoutRecord>(Pattern(400, 2))));
  FontSubstitutePair pair{};
  ASSERT_TRUE(Store().GetValue(u"records", pair));
  EXPECT_TRUE(Same(pair, FromBytes<FontSubstitutePair>(Pattern(400, 2))));
}

TEST_F(PrinterDataTest, SingleValueFailsWhenTheArrayHoldsNoElement) {
  struct Case {
    const char* shape;
    DWORD type;
    Bytes data;
  };
  // Each binary value is one byte short of an element. The list that starts with an empty string
  // ends there, so hidden is never found. The array read treats these as valid but empty, while a
  // single value needs a first element and has to fail.
  const Case cases[] = {
      {"integer", REG_BINARY, {0x01, 0x02, 0x03}},
      {"string", REG_MULTI_SZ, Text(u"")},
      {"string", REG_MULTI_SZ, Concat({Text(u""), Text(u"hidden"), Text(u"")})},
      {"record", REG_BINARY, Pattern(191)},
      {"layout", REG_BINARY, Pattern(191)},
      {"font pair", REG_BINARY, Pattern(143)},
      {"int pair", REG_BINARY, Pattern(7)},
  };
  const std::vector<Reader> arrays = ArrayReaders();
  const std::vector<Reader> values = ValueReaders();
  for (const Case& c : cases) {
    Put(u"value", c.type, c.data);
    for (const Reader& reader : arrays) {
      if (reader.shape == c.shape) {
        SCOPED_TRACE(reader.name);
        // Starts as the opposite of what is expected, so the check passes only if the reader
        // really reports a change.
        bool untouched = true;
        EXPECT_TRUE(reader.read(Store(), u"value", untouched)) << "the array read succeeds";
        EXPECT_FALSE(untouched) << "and yields an empty array";
      }
    }
    for (const Reader& reader : values) {
      if (reader.shape == c.shape) {
        SCOPED_TRACE(reader.name);
        bool untouched = false;
        EXPECT_FALSE(reader.read(Store(), u"value", untouched));
        EXPECT_TRUE(untouched);
      }
    }
  }
}

// Round trips through the store.

TEST_F(PrinterDataTest, ValuesReadBackAsWritten) {
  // A single integer is stored as REG_DWORD but can be read as an array of one.
  ASSERT_TRUE(Store().SetValue(u"int", int32_t{-5}));
  std::vector<int32_t> ints;
  ASSERT_TRUE(Store().GetArray(u"int", ints));
  EXPECT_EQ(ints, std::vector<int32_t>{-5});

  // The reverse direction: an array of one is stored as REG_BINARY, and the single read takes its
  // first element.
  ASSERT_TRUE(Store().SetArray(u"ints", std::vector<int32_t>{kMin}));
  int32_t integer = 0;
  ASSERT_TRUE(Store().GetValue(u"ints", integer));
  EXPECT_EQ(integer, kMin);

  // Works because the stored NUL makes the value two bytes long; with no bytes at all it would
  // read as missing.
  ASSERT_TRUE(Store().SetValue(u"empty", u""s));
  WideString text = u"old";
  ASSERT_TRUE(Store().GetValue(u"empty", text));
  EXPECT_EQ(text, u"");

  ASSERT_TRUE(Store().SetArray(u"none", std::vector<WideString>{}));
  std::vector<WideString> list{u"old"};
  ASSERT_TRUE(Store().GetArray(u"none", list));
  EXPECT_TRUE(list.empty());

  ASSERT_TRUE(Store().SetArray(u"three", std::vector<WideString>{u"first", u"2", u"third"}));
  ASSERT_TRUE(Store().GetArray(u"three", list));
  EXPECT_EQ(list, (std::vector<WideString>{u"first", u"2", u"third"}));

  const FontSubstitutePair pair = MakePair(42);
  ASSERT_TRUE(Store().SetValue(u"pair", pair));
  FontSubstitutePair pairBack{};
  ASSERT_TRUE(Store().GetValue(u"pair", pairBack));
  EXPECT_TRUE(Same(pair, pairBack));

  const std::vector<LayoutRecord> layouts{MakeLayout(1), MakeLayout(2), MakeLayout(3)};
  ASSERT_TRUE(Store().SetArray(u"layouts", layouts));
  std::vector<LayoutRecord> layoutsBack;
  ASSERT_TRUE(Store().GetArray(u"layouts", layoutsBack));
  ASSERT_EQ(layoutsBack.size(), 3u);
  // The last element starts at byte 384, so a wrong element size would show here.
  EXPECT_TRUE(Same(layoutsBack[2], layouts[2]));

  ASSERT_TRUE(Store().SetValue(u"ip", IntPair{kMin, kMax}));
  IntPair intPair{};
  ASSERT_TRUE(Store().GetValue(u"ip", intPair));
  EXPECT_EQ(intPair.first, kMin);
  EXPECT_EQ(intPair.second, kMax);
}

TEST_F(PrinterDataTest, ValueNamesCarryThePrefix) {
  // The prefix is put directly in front of the name, so key becomes p.key without any separator
  // being added.
  Store().SetPrefix(u"p.");
  ASSERT_TRUE(Store().SetValue(u"key", int32_t{3}));
  EXPECT_TRUE(Stored(u"p.key").has_value());
  EXPECT_FALSE(Stored(u"key").has_value());
  // A decoy under the bare name: reading 3 and not 8 shows that reads apply the prefix just as
  // writes do.
  Put(u"key", REG_DWORD, DwordBytes(8));
  int32_t value = 0;
  ASSERT_TRUE(Store().GetValue(u"key", value));
  EXPECT_EQ(value, 3);
}

// Spooler calls.

TEST_F(PrinterDataTest, ReadSizesAndReadsTheValueAndNothingElse) {
  Put(u"Mode", REG_DWORD, DwordBytes(4));
  Sim().ClearCalls();
  int32_t value = 0;
  ASSERT_TRUE(Store().GetValue(u"Mode", value));
  EXPECT_EQ(value, 4);
  const auto calls = Sim().Calls();
  // The first call passes no buffer and learns the size, the second fetches exactly that many
  // bytes. A further call, or another handle, would fail the test.
  ASSERT_EQ(CallNames(), (std::vector<std::string>{"GetPrinterDataExW", "GetPrinterDataExW"}));
  for (const auto& call : calls) {
    EXPECT_EQ(call.handle, m_handle);
  }
  EXPECT_EQ(calls[0].name, u"Mode");
  EXPECT_EQ(calls[0].size, 0u);
  EXPECT_EQ(calls[1].name, u"Mode");
  EXPECT_EQ(calls[1].size, 4u);
}

TEST_F(PrinterDataTest, WriteIsOneCall) {
  Sim().ClearCalls();
  ASSERT_TRUE(Store().SetValue(u"Mode", int32_t{1}));
  // A write needs no size query and does not look at the old value first.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"SetPrinterDataExW"}));
  const auto writes = Sim().Calls("SetPrinterDataExW");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].handle, m_handle);
  EXPECT_EQ(writes[0].name, u"Mode");
  EXPECT_EQ(writes[0].size, 4u);
}

TEST_F(PrinterDataTest, DeniedWriteNamesThePrinterAndReopensForThatWriteOnly) {
  // This handle may use the printer but not change its data, which makes the simulated spooler
  // deny the write. The fixture's own store is not involved.
  HANDLE user = Open(kPrinter, PRINTER_ACCESS_USE);
  CDriverSettingPrinterData concrete(user);
  IDriverSetting& store = concrete;
  Sim().ClearCalls();
  ASSERT_TRUE(store.SetValue(u"Mode", int32_t{2}));
  // The denied write leads to a query for the printer's name, an open by that name, one retry on
  // the new handle and its release. GetPrinterW appears twice because its buffer size has to be
  // asked for first.
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"SetPrinterDataExW", "GetPrinterW", "GetPrinterW",
                                      "OpenPrinterW", "SetPrinterDataExW", "ClosePrinter"}));
  const auto calls = Sim().Calls();
  EXPECT_EQ(calls[0].handle, user);
  EXPECT_EQ(calls[0].result, ERROR_ACCESS_DENIED);
  for (const size_t i : {1, 2}) {
    EXPECT_EQ(calls[i].handle, user);
    EXPECT_EQ(calls[i].level, 4u);
  }
  EXPECT_EQ(calls[3].name, kPrinter);
  EXPECT_NE(calls[4].handle, user);
  EXPECT_EQ(calls[4].result, ERROR_SUCCESS);
  // The handle that is closed must be the reopened one. The caller's handle stays open, since the
  // store did not open it.
  EXPECT_EQ(calls[5].handle, calls[4].handle);
  EXPECT_FALSE(Sim().IsOpen(calls[4].handle));
  EXPECT_EQ(Stored(u"Mode")->data, DwordBytes(2));

  // The next write starts from the caller's handle again, and names the printer again.
  Sim().ClearCalls();
  ASSERT_TRUE(store.SetArray(u"Bytes", ByteArray{1}));
  // The reopened handle is not kept for later writes, so each denied write pays for the whole
  // sequence again.
  EXPECT_EQ(Sim().Calls("SetPrinterDataExW").front().handle, user);
  EXPECT_EQ(Sim().CountCalls("GetPrinterW"), 2u);
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 1u);
}

TEST_F(PrinterDataTest, OtherWriteErrorsFailWithoutReopening) {
  Sim().ClearCalls();
  // Only a denied access starts the reopening; with any other error, such as this one, the write
  // fails at once after a single attempt.
  Sim().FailNext("SetPrinterDataExW", ERROR_INVALID_HANDLE);
  EXPECT_FALSE(Store().SetValue(u"Mode", int32_t{2}));
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 1u);
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 0u);
  EXPECT_FALSE(Stored(u"Mode").has_value());
}

TEST_F(PrinterDataTest, DeniedWriteFailsWhenTheReopenOrTheRetryFails) {
  HANDLE user = Open(kPrinter, PRINTER_ACCESS_USE);
  CDriverSettingPrinterData concrete(user);
  IDriverSetting& store = concrete;

  // Without a second handle there is no retry, so the denied first write is the only one counted.
  Sim().FailNext("OpenPrinterW", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(store.SetValue(u"Mode", int32_t{2}));
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 1u);

  Sim().ClearCalls();
  sim::Fault denied;
  denied.function = "SetPrinterDataExW";
  denied.error = ERROR_ACCESS_DENIED;
  // A fault that stays active hits both the first write and the retry, where FailNext would let
  // the retry through.
  denied.sticky = true;
  Sim().Inject(denied);
  EXPECT_FALSE(store.SetValue(u"Mode", int32_t{2}));
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 2u) << "one retry, no more";
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 1u);
  // The reopened handle is released even though the retry on it failed.
  EXPECT_EQ(Sim().CountCalls("ClosePrinter"), 1u);
  EXPECT_FALSE(Stored(u"Mode").has_value());
}

TEST_F(PrinterDataTest, ValueThatGrowsBetweenSizeAndReadFails) {
  Put(u"Grow", REG_BINARY, DwordBytes(6));
  // The size query reports 4 bytes, then the value grows by 4, so the buffer is too small. The
  // store does not size it again but fails and leaves the output alone.
  Sim().GrowValueAfterSizeQuery(kPrinter, u"Grow", 4);
  std::vector<int32_t> out{-1};
  EXPECT_FALSE(Store().GetArray(u"Grow", out));
  EXPECT_EQ(out, std::vector<int32_t>{-1});
}

// A value that shrank between the size query and the read is taken at the size the read
// reports: no zeroes of the first size trail it.
TEST_F(PrinterDataTest, ValueThatShrinksBetweenSizeAndReadIsReadAtItsNewSize) {
  Put(u"Shrink", REG_BINARY, Pattern(10));
  // 10 bytes are announced and 6 remain. Keeping the first size would append four zeroes to the
  // array.
  Sim().ShrinkValueAfterSizeQuery(kPrinter, u"Shrink", 4);
  ByteArray bytes;
  ASSERT_TRUE(Store().GetArray(u"Shrink", bytes));
  EXPECT_EQ(bytes, Pattern(6));
}

// The bool adaptors over this store.

TEST_F(PrinterDataTest, BoolsGoThroughTheIntegerReads) {
  struct Case {
    const char* name;
    DWORD type;
    Bytes data;
    bool expected;
  };
  // Anything but zero is true. The short dword 00 01 is 256, whose low byte is 0, so a check of
  // that byte alone would give false. For several integers the first one decides.
  const Case cases[] = {
      {"2", REG_DWORD, DwordBytes(2), true},
      {"-1", REG_DWORD, DwordBytes(0xFFFFFFFF), true},
      {"0", REG_DWORD, DwordBytes(0), false},
      {"256 in a short dword", REG_DWORD, {0x00, 0x01}, true},
      {"text 3", REG_SZ, Text(u"3"), true},
      {"binary 0 then 1", REG_BINARY, Concat({DwordBytes(0), DwordBytes(1)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"flag", c.type, c.data);
    bool value = !c.expected;
    ASSERT_TRUE(Store().GetValue(u"flag", value));
    EXPECT_EQ(value, c.expected);
  }

  // 13 bytes hold three whole integers; the byte left over adds no flag.
  Put(u"flags", REG_BINARY, Concat({DwordBytes(1), DwordBytes(0), DwordBytes(5), {0x01}}));
  std::vector<bool> flags;
  ASSERT_TRUE(Store().GetArray(u"flags", flags));
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
}

TEST_F(PrinterDataTest, FailedBoolReadsStillSetTheOutput) {
  // Bool reads differ from the others here: on failure they set false or an empty array instead of
  // keeping the old contents, so callers cannot preset a default.
  bool value = true;
  EXPECT_FALSE(Store().GetValue(u"absent", value));
  EXPECT_FALSE(value);

  Put(u"short", REG_BINARY, {0x01});  // the integer array read succeeds with no element
  value = true;
  EXPECT_FALSE(Store().GetValue(u"short", value));
  EXPECT_FALSE(value);

  std::vector<bool> flags{true, true};
  EXPECT_FALSE(Store().GetArray(u"absent", flags));
  EXPECT_TRUE(flags.empty());
}

// Operations that use others of the same store reach the final overrider.

class OverridingStore : public CDriverSettingPrinterData {
 public:
  using CDriverSettingPrinterData::CDriverSettingPrinterData;
  using CDriverSettingPrinterData::GetArray;
  using CDriverSettingPrinterData::SetValue;

  // Declaring this overload hides the others of its name, which the using line brings back. It
  // returns fixed values without a spooler call, so a result of 99 can only come from here.
  bool GetArray(const WideString&, std::vector<int32_t>& value) override {
    value = {99, 100};
    return true;
  }
  // Records the text instead of storing it, so the test can see whether a C string was passed on
  // to the string overload.
  bool SetValue(const WideString&, const WideString& value) override {
    m_written = value;
    return true;
  }

  WideString m_written;
};

TEST_F(PrinterDataTest, SingleReadsAndCStringsUseTheFinalOverrider) {
  OverridingStore concrete(m_handle);
  IDriverSetting& store = concrete;
  Sim().ClearCalls();
  int32_t value = 0;
  // The single read must call GetArray virtually and take the first of 99 and 100. A call bound to
  // the base class would query the spooler instead.
  ASSERT_TRUE(store.GetValue(u"any", value));
  EXPECT_EQ(value, 99);
  const char16_t text[] = u"xy";
  ASSERT_TRUE(store.SetValue(u"any", static_cast<const char16_t*>(text)));
  EXPECT_EQ(concrete.m_written, u"xy");
  // An empty log confirms that neither operation fell back to the base implementation.
  EXPECT_TRUE(Sim().Calls().empty());
}

}  // namespace
}  // namespace korvane::testing
