// The registry export reader and writer: every value type through a round trip, the writer's
// text, both encodings, escapes, continuation lines, a file in the style the system's export
// writes, and malformed files.
#include "platform/sim/reg_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvane::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends each UTF-16 unit low byte first, then by default a two-byte NUL, as a terminated
// registry string is stored. u"AB" gives 41 00 42 00 00 00; with withNul false the last two bytes
// are absent, which is how the unterminated cases are built.
Bytes Utf16(std::u16string_view text, bool withNul = true) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (withNul) {
    bytes.insert(bytes.end(), {0, 0});
  }
  return bytes;
}

// A version 5 file: BOM and UTF-16LE of `text`.
Bytes Version5(std::u16string_view text) {
  Bytes bytes = {0xFF, 0xFE};
  // No NUL is added here: the text is a file's body rather than a value, and a NUL character
  // inside a file makes the reader refuse it.
  const Bytes body = Utf16(text, false);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Bytes are copied unchanged, so "\xE9" in a literal reaches the reader as the single byte 0xE9. A
// literal passed here ends at its first NUL.
Bytes Narrow(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::u16string TextOf(const Bytes& file) {
  std::u16string text;
  // Starts at 2 to step over the BOM without checking it, so callers verify those bytes
  // themselves. The bound i + 1 keeps a stray odd byte from being read as half a unit.
  for (size_t i = 2; i + 1 < file.size(); i += 2) {
    text.push_back(static_cast<char16_t>(file[i] | file[i + 1] << 8));
  }
  return text;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
// function that returns one. After a failed parse the test therefore goes on with whatever the
// file holds.
RegFile Parsed(const Bytes& bytes) {
  RegFile file;
  RegFileError error;
  EXPECT_TRUE(RegFile::Parse(bytes, file, error)) << "line " << error.line << ": " << error.message;
  return file;
}

Bytes Serialized(const RegFile& file) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(file.Serialize(bytes, error)) << error;
  return bytes;
}

// The registry's own type numbers, which also appear in the text form: hex(2) reads as kExpandSz
// and hex(7) as kMultiSz.
constexpr uint32_t kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11;

TEST(RegFileTest, EveryValueTypeSurvivesARoundTrip) {
  // As hexadecimal pairs with commas, 200 bytes take 599 characters, so this value has to cross
  // several continuation lines. The bytes count up from 0 to 199, so a lost or swapped one shows
  // in the comparison.
  Bytes long200(200);
  for (size_t i = 0; i < long200.size(); ++i) {
    long200[i] = static_cast<uint8_t>(i);
  }
  // Strings with inner NULs are given an explicit length, since a plain literal would stop at the
  // first one. For the REG_MULTI_SZ list, u"a\0bc\0" is 5 units and Utf16 adds one more NUL, which
  // makes the empty string that ends the list.
  const struct {
    const char* what;
    RegFileValue value;
  } cases[] = {
      {"REG_SZ", {u"Name", kSz, Utf16(u"Receipt Printer")}},
      {"REG_SZ empty", {u"Share Name", kSz, Utf16(u"")}},
      {"REG_SZ with escapes", {u"Path", kSz, Utf16(u"C:\\dir \"x\"\\")}},
      {"REG_SZ non-ASCII", {u"Greek", kSz, Utf16(u"\u0395\u03bb \U0001F600")}},
      {"REG_SZ without NUL", {u"Cut", kSz, Utf16(u"AB", false)}},
      {"REG_SZ with inner NUL", {u"Inner", kSz, Utf16(std::u16string(u"A\0B", 3))}},
      {"REG_SZ with line break", {u"Lines", kSz, Utf16(u"one\r\ntwo")}},
      {"REG_SZ odd length", {u"Odd", kSz, Bytes{0x41, 0x00, 0x42}}},
      {"REG_SZ zero bytes", {u"Nothing", kSz, Bytes{}}},
      {"REG_EXPAND_SZ", {u"Expand", kExpandSz, Utf16(u"%SystemRoot%")}},
      {"REG_MULTI_SZ", {u"List", kMultiSz, Utf16(std::u16string(u"a\0bc\0", 5))}},
      {"REG_MULTI_SZ empty", {u"EmptyList", kMultiSz, Utf16(u"")}},
      {"REG_DWORD", {u"Count", kDword, Bytes{0x2A, 0x00, 0x00, 0x80}}},
      {"REG_DWORD short", {u"Short", kDword, Bytes{0x01, 0x02}}},
      {"REG_BINARY", {u"Blob", kBinary, Bytes{0x00, 0xFF, 0x10}}},
      {"REG_BINARY empty", {u"Empty", kBinary, Bytes{}}},
      {"REG_BINARY long", {u"Default DevMode", kBinary, long200}},
      {"REG_NONE", {u"None", 0, Bytes{0x01}}},
      {"REG_QWORD", {u"Large", kQword, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}},
      {"type beyond the known ones", {u"Custom", 0x20001, Bytes{0xAB}}},
      {"default value", {u"", kSz, Utf16(u"default")}},
      {"name with escapes", {u"a\\b\"c", kDword, Bytes{1, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegFile file;
    // One key with one value per file, so a failure points to the case named by the trace and not
    // to its neighbours.
    file.Keys().push_back(RegFileKey{u"HKEY_CURRENT_USER\\Software\\Test", {c.value}});
    const Bytes bytes = Serialized(file);
    const RegFile back = Parsed(bytes);
    // Fatal checks, because the lines below index element 0 and must not do so on an empty vector.
    // A failure here also ends the test, leaving later cases unrun.
    ASSERT_EQ(back.Keys().size(), 1u);
    ASSERT_EQ(back.Keys()[0].values.size(), 1u);
    EXPECT_EQ(back.Keys()[0].values[0], c.value);
    // Written again, the text does not change.
    EXPECT_EQ(Serialized(back), bytes);
  }
}

TEST(RegFileTest, WritesTheRegistryEditorsText) {
  RegFile file;
  // The leading blank belongs to the comment's text: the writer puts just ";" in front, giving ";
  // made by a test".
  file.Comments() = {u" made by a test"};
  // 40 bytes are enough to force one wrap. The prefix "Blob"=hex: takes 11 characters, 22 bytes
  // with their commas take 66 and the backslash one, 78 in total; a 23rd byte would make 81. The
  // other 18 bytes go on the second line.
  Bytes blob(40);
  for (size_t i = 0; i < blob.size(); ++i) {
    blob[i] = static_cast<uint8_t>(0xA0 + i);
  }
  // The empty name is written as @. "Cut" has no terminating NUL, so quoted text could not show
  // its exact bytes and it comes out as hex(1):41,00, while "x" with its NUL is quoted. The second
  // key has no values and still gets its own header line.
  file.Keys().push_back(RegFileKey{u"HKEY_CURRENT_USER\\Software\\Test",
                                   {{u"", kSz, Utf16(u"x")},
                                    {u"Path", kSz, Utf16(u"C:\\a \"b\"")},
                                    {u"Count", kDword, Bytes{0x2A, 0, 0, 0}},
                                    {u"Blob", kBinary, blob},
                                    {u"Cut", kSz, Utf16(u"A", false)}}});
  file.Keys().push_back(RegFileKey{u"HKEY_CURRENT_USER\\Software\\Test\\Sub", {}});
  // Values stand in the order of the vector. A dword is printed as a number, not byte by byte: 2A
  // 00 00 00 is little-endian for 0000002a.
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"; made by a test\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Test]\r\n"
      u"@=\"x\"\r\n"
      u"\"Path\"=\"C:\\\\a \\\"b\\\"\"\r\n"
      u"\"Count\"=dword:0000002a\r\n"
      u"\"Blob\"=hex:a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,aa,ab,ac,ad,ae,af,b0,b1,b2,b3,b4,b5,\\\r\n"
      u"  b6,b7,b8,b9,ba,bb,bc,bd,be,bf,c0,c1,c2,c3,c4,c5,c6,c7\r\n"
      u"\"Cut\"=hex(1):41,00\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Test\\Sub]\r\n"
      u"\r\n";
  const Bytes bytes = Serialized(file);
  // Must be fatal: the next two lines read bytes 0 and 1, and TextOf skips them unchecked.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(TextOf(bytes), expected);
  // No line the writer makes is longer than the registry editor's.
  for (size_t start = 0, end; (end = expected.find(u"\r\n", start)) != std::u16string::npos;
       start = end + 2) {
    // The length leaves out the CR LF. The lines measured are those of the expected text, which
    // stands for the output because the two were compared just above.
    EXPECT_LE(end - start, 80u);
  }
  EXPECT_EQ(Parsed(bytes), file);
}

TEST(RegFileTest, ReadsAFileAsTheSystemsExportWritesIt) {
  // Binary mode keeps the line ends and the UTF-16 bytes as they are on disk; text mode could
  // translate them on some platforms.
  std::ifstream stream(KORVANE_SOURCE_DIR "/tools/client/tests/data/regedit-export.reg",
                       std::ios::binary);
  ASSERT_TRUE(stream);
  // The extra parentheses around the first iterator stop the compiler from taking this line as a
  // function declaration.
  const Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const RegFile file = Parsed(bytes);
  EXPECT_EQ(file.SourceFormat(), RegFile::Format::kVersion5);
  ASSERT_EQ(file.Keys().size(), 3u);
  EXPECT_EQ(file.Keys()[1].path,
            u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\"
            u"Fixture Printer\\PrinterDriverData");
  EXPECT_EQ(file.Keys()[2].path, u"HKEY_CURRENT_USER\\Printers\\DevModePerUser");

  // The same bytes are expected twice, as "Default DevMode" in the first key and as "Fixture
  // Printer" in the third.
  const Bytes devMode = {0x46, 0, 0x69, 0, 0x78, 0, 0, 0, 1, 4, 0, 6, 0xDC, 0, 4, 0};
  // The comparison depends on order, so this list follows the file. "Attributes" holds 40 0A 00
  // 00, the number 0x00000A40. "Nothing" and "Empty" both have no bytes and differ in type alone,
  // so the type has to be kept for empty data too.
  const std::vector<RegFileValue> printerKey = {
      {u"", kSz, Utf16(u"the default value")},
      {u"Name", kSz, Utf16(u"Fixture Printer")},
      {u"Share Name", kSz, Utf16(u"")},
      {u"Location", kSz, Utf16(u"Shelf \"B\", C:\\Print\\")},
      {u"Attributes", kDword, Bytes{0x40, 0x0A, 0, 0}},
      {u"Priority", kDword, Bytes{1, 0, 0, 0}},
      {u"Default DevMode", kBinary, devMode},
      {u"Description", kExpandSz, Utf16(u"%SystemRoot%")},
      {u"Dependent Files", kMultiSz, Utf16(std::u16string(u"a.dll\0b.dll\0", 12))},
      {u"Nothing", 0, Bytes{}},
      {u"Large", kQword, Bytes{0, 1, 2, 3, 4, 5, 6, 7}},
      {u"Empty", kBinary, Bytes{}},
  };
  EXPECT_EQ(file.Keys()[0].values, printerKey);

  // 23 bytes including the two NULs and the final line feed, which is the 0x17 expected in
  // FeatureKeywordSize below.
  const Bytes features = {'l', 'a', 'y', 'o', 'u', 't', '_', 'S', 'c', 'a', 'l', 'i',
                          'n', 'g', 'M', 'o', 'd', 'e', 0,   'I', '1', 0,   '\n'};
  // "Unterminated" and "Odd" are strings whose bytes are not well-formed text. The reader must
  // hand them over as they are, without adding a NUL or dropping the odd third byte.
  const std::vector<RegFileValue> driverData = {
      {u"FeatureKeyword", kBinary, features},
      {u"FeatureKeywordSize", kDword, Bytes{0x17, 0, 0, 0}},
      {u"Greek", kSz, Utf16(u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac")},
      {u"Emoji", kSz, Utf16(u"\U0001F600")},
      {u"Unterminated", kSz, Utf16(u"AB", false)},
      {u"Odd", kSz, Bytes{0x41, 0x00, 0x42}},
  };
  EXPECT_EQ(file.Keys()[1].values, driverData);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(file.Keys()[2].values,
            (std::vector<RegFileValue>{{u"Fixture Printer", kBinary, devMode}}));

  // Written anew and read again, nothing changes.
  EXPECT_EQ(Parsed(Serialized(file)), file);
}

TEST(RegFileTest, ReadsRegedit4NarrowText) {
  // Windows-1252: 0xE9 is e-acute, 0x80 the euro sign. The string types' hexadecimal data is
  // narrow too, and widened.
  const Bytes bytes = Narrow(
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Test]\r\n"
      "\"Caf\xE9\"=\"5 \x80\"\r\n"
      "\"Path\"=hex(2):25,54,4d,50,25,00\r\n"
      "\"List\"=hex(7):61,00,62,\\\r\n"
      "  00,00\r\n"
      "\"Count\"=dword:00000010\r\n"
      "\"Blob\"=hex:e9,80\r\n");
  const RegFile file = Parsed(bytes);
  EXPECT_EQ(file.SourceFormat(), RegFile::Format::kRegedit4);
  ASSERT_EQ(file.Keys().size(), 1u);
  // Widening depends on the type: the six bytes of hex(2) become twelve, but "Blob" stays E9 80,
  // with no code page applied to binary data. "List" is joined across its continuation line before
  // it is widened.
  const std::vector<RegFileValue> expected = {
      {u"Caf\u00e9", kSz, Utf16(u"5 \u20ac")},
      {u"Path", kExpandSz, Utf16(u"%TMP%")},
      {u"List", kMultiSz, Utf16(std::u16string(u"a\0b\0", 4))},
      {u"Count", kDword, Bytes{0x10, 0, 0, 0}},
      {u"Blob", kBinary, Bytes{0xE9, 0x80}},
  };
  EXPECT_EQ(file.Keys()[0].values, expected);
  // Saved, it becomes a version 5 file with the same content.
  const RegFile again = Parsed(Serialized(file));
  EXPECT_EQ(again.SourceFormat(), RegFile::Format::kVersion5);
  // Compares the keys and not the whole file, since the source format has changed from kRegedit4
  // to kVersion5.
  EXPECT_EQ(again.Keys(), file.Keys());
}

TEST(RegFileTest, AcceptsTheLayoutVariantsOfHandWrittenFiles) {
  // LF line ends, blanks around "=" and in hexadecimal data, upper-case digits, one-digit bytes,
  // a blank line between continued lines' keys, comments after the first key.
  const Bytes bytes = Version5(
      u"Windows Registry Editor Version 5.00\n"
      u"[HKEY_CURRENT_USER\\Software\\Test]\n"
      u"; a comment\n"
      u"  \"A\" = dword:2A\n"
      u"\"B\"=hex: 0A , FF,\\\n"
      u"      1 \\\n"
      u"   ,2\n"
      u"\"C\"=\"x\"   \n");
  const RegFile file = Parsed(bytes);
  ASSERT_EQ(file.Keys().size(), 1u);
  // The comment line belongs to the value after it, so it is expected in "A" with its leading
  // blank. For "B" the joined lines give 0A , FF, 1 ,2: the comma may stand before or after the
  // break, and a single digit is a whole byte.
  const std::vector<RegFileValue> expected = {
      {u"A", kDword, Bytes{0x2A, 0, 0, 0}, {u" a comment"}},
      {u"B", kBinary, Bytes{0x0A, 0xFF, 0x01, 0x02}},
      {u"C", kSz, Utf16(u"x")},
  };
  EXPECT_EQ(file.Keys()[0].values, expected);
}

// A key or a value given twice (in any case) is noted at its second line; the file still reads.
TEST(RegFileTest, NotesWhatIsGivenTwice) {
  RegFile file;
  RegFileError error;
  ASSERT_TRUE(
      RegFile::Parse(Narrow("REGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n\"A\"=dword:1\n"
                            "\"B\"=hex:01,\\\n  02\n\"a\"=dword:2\n\n[HKEY_CURRENT_USER\\U]\n"
                            "\"A\"=dword:3\n[hkey_current_user\\t]\n\"b\"=\"x\"\n"),
                     file, error))
      << error.message;
  // The repeated key is not folded into the first one, so three entries remain although two have
  // the same path but for case.
  EXPECT_EQ(file.Keys().size(), 3u);
  const std::vector<RegFileError> expected = {
      {7,
       "value \"a\" of [HKEY_CURRENT_USER\\T] is given again (first on line 4): the last one "
       "given is the one read, and a save keeps only it"},
      {11,
       "key [hkey_current_user\\t] is given again (first on line 3): its values are read as "
       "one key's"},
      {12,
       "value \"b\" of [hkey_current_user\\t] is given again (first on line 5): the last one "
       "given is the one read, and a save keeps only it"},
  };
  EXPECT_EQ(file.Repeats(), expected);
  ASSERT_TRUE(RegFile::Parse(Serialized(file), file, error));
  EXPECT_EQ(file.Repeats().size(), 3u);  // written as it was read, nothing merged
}

TEST(RegFileTest, RefusesMalformedFilesNamingTheLine) {
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n";
  const std::u16string key = u"[HKEY_CURRENT_USER\\T]\r\n";
  const struct {
    const char* what;
    Bytes bytes;
    size_t line;
    // A fragment the message has to contain, so the rest of the wording can change without
    // breaking the test.
    const char* message;
  } cases[] = {
      {"no header", Version5(u"[HKEY_CURRENT_USER\\T]\r\n"), 1, "first line"},
      {"narrow version 5", Narrow("Windows Registry Editor Version 5.00\r\n"), 1, "UTF-16LE"},
      {"UTF-16 REGEDIT4", Version5(u"REGEDIT4\r\n"), 1, "narrow"},
      {"not an export", Narrow("hello\n"), 1, "not a registry export"},
      {"REGEDIT4 with CR line ends", Narrow("REGEDIT4\r\r[HKEY_CURRENT_USER\\T]\r\"A\"=dword:1\r"),
       1, "the lines end in a carriage return alone"},
      {"version 5 with CR line ends",
       Version5(u"Windows Registry Editor Version 5.00\r[HKEY_CURRENT_USER\\T]\r"), 1,
       "the lines end in a carriage return alone"},
      {"UTF-8 with BOM", Narrow("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"), 0,
       "UTF-8"},
      {"odd UTF-16", Bytes{0xFF, 0xFE, 0x57}, 0, "odd number"},
      {"value before key", Version5(header + u"\"A\"=dword:1\r\n"), 2, "before the first key"},
      {"key without bracket", Version5(header + u"[HKEY_CURRENT_USER\\T\r\n"), 2, "\"]\""},
      {"key deletion", Version5(header + u"[-HKEY_CURRENT_USER\\T]\r\n"), 2, "deletions"},
      {"value deletion", Version5(header + key + u"\"A\"=-\r\n"), 3, "deletions"},
      {"unknown escape", Version5(header + key + u"\"A\"=\"a\\n\"\r\n"), 3, "unknown escape"},
      {"unterminated text", Version5(header + key + u"\"A\"=\"abc\r\n"), 3, "closing quote"},
      {"text after quote", Version5(header + key + u"\"A\"=\"a\" b\r\n"), 3, "after the closing"},
      {"no equals sign", Version5(header + key + u"\"A\" dword:1\r\n"), 3, "\"=\""},
      {"no data", Version5(header + key + u"\"A\"=\r\n"), 3, "missing value data"},
      {"bad dword", Version5(header + key + u"\"A\"=dword:123456789\r\n"), 3, "dword"},
      {"bad byte", Version5(header + key + u"\"A\"=hex:01,zz\r\n"), 3, "\"zz\""},
      {"bad byte on a continued line", Version5(header + key + u"\"A\"=hex:01,\\\r\n  02,0x3\r\n"),
       4, "\"0x3\""},
      {"empty byte", Version5(header + key + u"\"A\"=hex:01,,02\r\n"), 3, "empty byte"},
      {"bad type", Version5(header + key + u"\"A\"=hex(q):01\r\n"), 3, "hex(TYPE)"},
      {"continued past the end", Version5(header + key + u"\"A\"=hex:01,\\\r\n"), 3,
       "past the end"},
      {"unknown data", Version5(header + key + u"\"A\"=str:1\r\n"), 3, "unknown value data"},
      {"junk line", Version5(header + key + u"junk\r\n"), 3, "expected a key"},
      {"NUL character", Version5(header + key + std::u16string(u"\"A\"=\"\0\"\r\n", 9)), 3, "NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegFile file;
    // A marker set before the parse: finding it unchanged afterwards shows that a refused file
    // leaves the caller's comments alone.
    file.Comments() = {u"untouched"};
    RegFileError error;
    EXPECT_FALSE(RegFile::Parse(c.bytes, file, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(file.Comments(), std::vector<std::u16string>{u"untouched"});
  }
}

TEST(RegFileTest, RefusesToWriteWhatWouldNotReadBack) {
  // A line break in a name or a path would split its line, and a path starting with "-" would read
  // back as a key deletion, which the reader refuses. Line breaks in a string's data are
  // different: they survive the round trip test above.
  const std::vector<RegFileKey> cases[] = {
      {RegFileKey{u"HKEY_CURRENT_USER\\T", {{u"line\nbreak", kDword, Bytes{1, 0, 0, 0}}}}},
      {RegFileKey{u"HKEY_CURRENT_USER\\T\r\nX", {}}},
      {RegFileKey{u"-HKEY_CURRENT_USER\\T", {}}},
      {RegFileKey{u"", {}}},
  };
  for (const auto& keys : cases) {
    RegFile file;
    // Assigned straight into the key list, so the refusal has to come from Serialize.
    file.Keys() = keys;
    Bytes bytes;
    std::string error;
    EXPECT_FALSE(file.Serialize(bytes, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace korvane::sim
