// The printer store: .reg files loaded into the simulated spooler and saved back.
#include "platform/sim/printer_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane/korvane.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::sim {
namespace {

namespace fs = std::filesystem;
using korvane::testing::SimTest;

// Drives the printer store from files on disk to the simulated spooler and back. Each test works
// in a folder of its own, usually on a copy of this sample: it loads the folder, changes the
// spooler through Sim(), saves, and then compares the file's bytes or its parsed keys. Further
// tests feed the store files it must refuse, change a file behind its back, and call the atomic
// file writer directly. The sample itself is only read, since other tests compare against it.
const fs::path kSample = KORVANE_SOURCE_DIR "/examples/printers/receipt-printer.reg";
constexpr char16_t kSampleName[] = u"Receipt Printer";
constexpr char16_t kDriverData[] = u"PrinterDriverData";

// A file that cannot be opened gives empty bytes rather than a failure, so a missing file shows up
// in the caller's comparison.
Bytes ReadBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const Bytes& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Encodes text as a version 5 .reg file is stored: the byte order mark FF FE, then each UTF-16
// unit with its low byte first. For example, u"A" becomes FF FE 41 00.
Bytes Version5(std::u16string_view text) {
  Bytes bytes = {0xFF, 0xFE};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

RegFile ParseFile(const fs::path& file) {
  RegFile parsed;
  RegFileError error;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. After a parse error the test goes on with whatever `parsed` holds.
  EXPECT_TRUE(RegFile::Parse(ReadBytes(file), parsed, error)) << error.message;
  return parsed;
}

// Written without the brackets of a .reg key line, so a test can extend the path before closing
// it: adding "2" names a second printer, Tiny2.
const std::u16string kPrinterKey =
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Tiny";

class PrinterStoreTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The test's name and the process id keep tests that run in parallel out of each other's
    // folders. A folder left by an earlier run with the same id is cleared before use.
    m_folder = fs::temp_directory_path() /
               ("korvane-store-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    fs::remove_all(m_folder);
    SimTest::TearDown();
  }

  // Call it once per test: copy_file throws when the target already exists.
  fs::path CopySample() {
    const fs::path file = m_folder / "receipt-printer.reg";
    fs::copy_file(kSample, file);
    return file;
  }

  // Load() is expected to return true even when single files are refused; those are reported in
  // the returned list. A test that wants a clean load must check that the list is empty.
  std::vector<StoreProblem> Load(PrinterStore& store) {
    std::vector<StoreProblem> problems;
    EXPECT_TRUE(store.Load(Sim(), problems));
    return problems;
  }

  // Directory order is unspecified, so the result can be compared directly only when one file is
  // expected, as the callers do.
  std::vector<fs::path> FilesInFolder() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
      files.push_back(entry.path().filename());
    }
    return files;
  }

  fs::path m_folder;
};

// The sample's DEVMODE is one the library accepts: its OEM area is found and its layout record
// read, and its feature options and substitution table are there.
TEST_F(PrinterStoreTest, TheSamplePrinterIsOneTheLibraryServes) {
  CopySample();
  PrinterStore store(m_folder);
  EXPECT_TRUE(Load(store).empty());
  ASSERT_EQ(store.Printers(), std::vector<std::u16string>{kSampleName});
  EXPECT_EQ(store.DefaultPrinter(), std::u16string(kSampleName));
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(Sim().GlobalDevMode(kSampleName));
  EXPECT_EQ(Sim().GlobalDevMode(kSampleName)->size(), 220u + 136u + 364u);
  EXPECT_FALSE(Sim().UserDevMode(kSampleName));

  HANDLE printer = Open(kSampleName);
  KorvaneEngine* engine = Initialize(1);
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(CreateDriverSetting(engine, printer));
  LayoutRecord layout{};
  const std::u16string layoutKey = u"layout";
  // The length counts UTF-16 units without a terminator: "layout" is 6.
  EXPECT_TRUE(GetValue(engine, layoutKey.data(), 6, kValueLayout, &layout));
  // The value is stored low byte first: 800 is 0x0320, so byte 4 is 0x20 and byte 5 is 0x03.
  EXPECT_EQ(layout.bytes[4] | layout.bytes[5] << 8, 800);  // the paper width
  const std::u16string scaling = u"layout.ScalingMode";
  // Starts at a value other than the expected 0, so the check below proves that GetValue wrote it.
  int32_t mode = -1;
  EXPECT_TRUE(GetValue(engine, scaling.data(), static_cast<uint32_t>(scaling.size()), kValueInteger,
                       &mode));
  EXPECT_EQ(mode, 0);
  const std::u16string substitutes = u"font.TTFSubstitutes";
  uint32_t count = 0;
  // With no array and a capacity of 0, the call still succeeds and reports how many pairs there
  // are.
  EXPECT_TRUE(GetArray(engine, substitutes.data(), static_cast<uint32_t>(substitutes.size()),
                       kArrayFontPair, nullptr, 0, &count));
  EXPECT_EQ(count, 3u);
  Finalize(&engine);
}

TEST_F(PrinterStoreTest, SavingAnUnchangedPrinterLeavesItsFileAlone) {
  const fs::path file = CopySample();
  // Equal bytes alone would not reveal a rewrite with the same content, so the file's time is
  // compared as well.
  const auto modified = fs::last_write_time(file);
  PrinterStore store(m_folder);
  Load(store);
  StoreProblem problem;
  EXPECT_TRUE(store.Save(Sim(), kSampleName, problem)) << problem.ToString();
  EXPECT_EQ(ReadBytes(file), ReadBytes(kSample));
  EXPECT_EQ(fs::last_write_time(file), modified);
}

TEST_F(PrinterStoreTest, SavesChangesAndKeepsWhatItDoesNotServe) {
  const fs::path file = CopySample();
  PrinterStore store(m_folder);
  Load(store);
  const Bytes userDevMode = *Sim().GlobalDevMode(kSampleName);
  Sim().SetUserDevMode(kSampleName, userDevMode);
  // Low byte first, so this is 0x0280, or 640. The name is already in the sample, so this edit
  // replaces a value, while the next one adds a value and the one after it adds a whole key.
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {0x80, 0x02, 0, 0}});
  Sim().SetValue(kSampleName, kDriverData, u"new.value", RegistryValue{REG_SZ, {0x41, 0, 0, 0}});
  Sim().SetValue(kSampleName, u"OtherKey", u"x", RegistryValue{REG_BINARY, {1}});
  // Captured before the save and the reset below, as the reference for what the second store must
  // bring back.
  const PrinterImage changed = PrinterImage::Capture(Sim(), kSampleName);
  StoreProblem problem;
  ASSERT_TRUE(store.Save(Sim(), kSampleName, problem)) << problem.ToString();
  EXPECT_EQ(FilesInFolder(), std::vector<fs::path>{"receipt-printer.reg"});  // no temporary left

  // Loaded afresh, the printer is what the spooler held.
  Sim().Reset();
  PrinterStore again(m_folder);
  EXPECT_TRUE(Load(again).empty());
  EXPECT_EQ(PrinterImage::Capture(Sim(), kSampleName), changed);

  // The file keeps its comments, the printer key's other values and the values' order; new
  // values follow the old ones, new keys follow the printer's, other keys (the sample's default
  // printer) stay as they were, the per-user DEVMODE comes last.
  const RegFile saved = ParseFile(file);
  const RegFile original = ParseFile(kSample);
  EXPECT_EQ(saved.Comments(), original.Comments());
  // The sample's keys 0 and 1 keep their places. OtherKey is inserted at 2, which moves the
  // sample's key 2 to 3, and the per-user key is appended at 4.
  ASSERT_EQ(saved.Keys().size(), 5u);
  EXPECT_EQ(saved.Keys()[0], original.Keys()[0]);
  const auto& values = saved.Keys()[1].values;
  // One more than before: new.value was added, while printer.width changed in its old place.
  // Fatal, because the loop below indexes both lists.
  ASSERT_EQ(values.size(), original.Keys()[1].values.size() + 1);
  for (size_t i = 0; i < original.Keys()[1].values.size(); ++i) {
    EXPECT_EQ(values[i].name, original.Keys()[1].values[i].name);
  }
  EXPECT_EQ(values.back().name, u"new.value");
  EXPECT_EQ(saved.Keys()[2].path, original.Keys()[0].path + u"\\OtherKey");
  EXPECT_EQ(saved.Keys()[3], original.Keys()[2]);
  EXPECT_EQ(saved.Keys()[4].path, kDevModePerUserKeyPath);
  EXPECT_EQ(saved.Keys()[4].values,
            (std::vector<RegFileValue>{{kSampleName, REG_BINARY, userDevMode}}));
}

TEST_F(PrinterStoreTest, ARegedit4FileIsReadAndSavedAsVersion5) {
  // A REGEDIT4 file holds single-byte text, so \xE9 is one byte here and must become the UTF-16
  // unit E9 00 on loading. The per-user value is spelt "tiny" although the key says "Tiny", which
  // checks that printer names match regardless of case.
  const std::string text =
      "REGEDIT4\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Tiny]\r\n"
      "\"Default DevMode\"=hex:01,02\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Tiny\\"
      "PrinterDriverData]\r\n"
      "\"Name\"=\"caf\xE9\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Printers\\DevModePerUser]\r\n"
      "\"Other Printer\"=hex:09\r\n"
      "\"tiny\"=hex:03\r\n";
  const fs::path file = m_folder / "tiny.reg";
  WriteBytes(file, Bytes(text.begin(), text.end()));
  PrinterStore store(m_folder);
  EXPECT_TRUE(Load(store).empty());
  EXPECT_EQ(Sim().GlobalDevMode(u"Tiny"), (Bytes{1, 2}));
  EXPECT_EQ(Sim().UserDevMode(u"Tiny"), (Bytes{3}));
  EXPECT_EQ(Sim().Value(u"Tiny", kDriverData, u"Name"),
            (RegistryValue{REG_SZ, {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, 0, 0}}));

  // Gives the save a change to write; an unchanged printer's file would be left as it is, still in
  // the old format.
  Sim().SetUserDevMode(u"Tiny", Bytes{4});
  StoreProblem problem;
  ASSERT_TRUE(store.Save(Sim(), u"Tiny", problem)) << problem.ToString();
  const RegFile saved = ParseFile(file);
  EXPECT_EQ(saved.SourceFormat(), RegFile::Format::kVersion5);
  // Another printer's per-user DEVMODE in the same key is kept; this printer's is replaced in
  // place, under the name as the file spelt it.
  EXPECT_EQ(saved.Keys()[2].values, (std::vector<RegFileValue>{{u"Other Printer", REG_BINARY, {9}},
                                                               {u"tiny", REG_BINARY, {4}}}));
}

TEST_F(PrinterStoreTest, ReportsFilesItCannotUseAndLoadsTheOthers) {
  CopySample();
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n\r\n";
  const struct {
    const char* file;
    Bytes bytes;
    size_t line;
    const char* message;
  } cases[] = {
      {"a-broken.reg", Version5(header + u"[" + kPrinterKey + u"]\r\n\"A\"=hex:zz\r\n"), 4,
       "\"zz\""},
      {"b-none.reg", Version5(header + u"[HKEY_CURRENT_USER\\Software]\r\n"), 0, "no printer"},
      {"c-two.reg", Version5(header + u"[" + kPrinterKey + u"]\r\n[" + kPrinterKey + u"2]\r\n"), 0,
       "more than one printer"},
      {"d-text-devmode.reg",
       Version5(header + u"[" + kPrinterKey + u"]\r\n\"Default DevMode\"=\"x\"\r\n"), 0,
       "binary data"},
      {"z-again.reg",
       Version5(header + u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\"
                         u"Printers\\RECEIPT printer]\r\n"),
       0, "already given by"},
  };
  for (const auto& c : cases) {
    WriteBytes(m_folder / c.file, c.bytes);
  }
  PrinterStore store(m_folder);
  const std::vector<StoreProblem> problems = Load(store);
  EXPECT_EQ(store.Printers(), std::vector<std::u16string>{kSampleName});
  ASSERT_EQ(problems.size(), std::size(cases));
  for (size_t i = 0; i < problems.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(problems[i].file, m_folder / cases[i].file);
    EXPECT_EQ(problems[i].line, cases[i].line);
    EXPECT_NE(problems[i].message.find(cases[i].message), std::string::npos) << problems[i].message;
    // Refused files must stay byte for byte as they were.
    EXPECT_EQ(ReadBytes(m_folder / cases[i].file), cases[i].bytes);
  }
  EXPECT_EQ(problems[0].ToString(),
            (m_folder / "a-broken.reg").string() + ":4: " + problems[0].message);
  // A printer whose file did not load cannot be saved over it.
  StoreProblem problem;
  EXPECT_FALSE(store.Save(Sim(), u"Tiny", problem));
}

TEST_F(PrinterStoreTest, RefusesToOverwriteAFileChangedSinceItWasRead) {
  const fs::path file = CopySample();
  PrinterStore store(m_folder);
  Load(store);
  // Itself a valid file for a different printer, so the save has to be refused because the content
  // changed, not because it cannot be parsed.
  const Bytes other =
      Version5(u"Windows Registry Editor Version 5.00\r\n\r\n[" + kPrinterKey + u"]\r\n");
  WriteBytes(file, other);
  // Without a change in the spooler the save would have nothing to write, and the check for a
  // changed file might not be reached.
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {1, 0, 0, 0}});
  StoreProblem problem;
  EXPECT_FALSE(store.Save(Sim(), kSampleName, problem));
  EXPECT_NE(problem.message.find("changed on disk"), std::string::npos) << problem.message;
  EXPECT_EQ(ReadBytes(file), other);
}

TEST_F(PrinterStoreTest, WritesAtomicallyThroughATemporaryFile) {
  const fs::path file = m_folder / "printer.reg";
  WriteBytes(file, {1, 2, 3});
  // Set before the write, because replacing a file through a temporary one would lose its
  // permissions unless they are carried over.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  StoreProblem problem;
  ASSERT_TRUE(WriteFileAtomically(file, {4, 5}, problem)) << problem.ToString();
  EXPECT_EQ(ReadBytes(file), (Bytes{4, 5}));
  // The mask keeps the owner, group and others bits and drops the set-id and sticky bits.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FilesInFolder(), std::vector<fs::path>{"printer.reg"});

  // A folder that does not exist: the old file (there is none) stays, nothing is left behind.
  EXPECT_FALSE(WriteFileAtomically(m_folder / "missing" / "printer.reg", {1}, problem));
  EXPECT_NE(problem.message.find("temporary file"), std::string::npos) << problem.message;
}

}  // namespace
}  // namespace korvane::sim
