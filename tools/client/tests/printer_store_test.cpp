// The printer store: .reg files loaded into the simulated spooler and saved back.
#include "platform/sim/printer_store.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane/korvane.h"
#include "platform/sim/store_lock.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::sim {
namespace {

namespace fs = std::filesystem;
using korvane::testing::SimTest;

const fs::path kSample = KORVANE_SOURCE_DIR "/examples/printers/receipt-printer.reg";
constexpr char16_t kSampleName[] = u"Receipt Printer";
constexpr char16_t kDriverData[] = u"PrinterDriverData";

Bytes ReadBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const Bytes& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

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
  EXPECT_TRUE(RegFile::Parse(ReadBytes(file), parsed, error)) << error.message;
  return parsed;
}

const std::u16string kPrinterKey =
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Tiny";

class PrinterStoreTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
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

  fs::path CopySample() {
    const fs::path file = m_folder / "receipt-printer.reg";
    fs::copy_file(kSample, file);
    return file;
  }

  // Lists the store; the problems it reports.
  std::vector<StoreProblem> List(const PrinterStore& store, std::vector<std::u16string>* names) {
    std::vector<StoreEntry> printers;
    std::vector<StoreProblem> problems;
    EXPECT_TRUE(store.List(printers, problems));
    if (names != nullptr) {
      names->clear();
      for (const StoreEntry& entry : printers) {
        names->push_back(entry.printer);
      }
    }
    return problems;
  }

  // Loads a printer's file into the spooler, as a request does.
  LoadedPrinter Load(const fs::path& file) {
    LoadedPrinter loaded;
    StoreProblem problem;
    EXPECT_TRUE(LoadPrinter(file, loaded, problem)) << problem.ToString();
    loaded.image.Install(Sim());
    loaded.image = PrinterImage::Capture(Sim(), loaded.image.name);
    return loaded;
  }

  // Saves what the spooler holds of the loaded printer.
  bool Save(LoadedPrinter& loaded, StoreProblem& problem) {
    return SavePrinter(loaded, PrinterImage::Capture(Sim(), loaded.image.name), problem);
  }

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
  const fs::path file = CopySample();
  PrinterStore store(m_folder);
  std::vector<std::u16string> names;
  EXPECT_TRUE(List(store, &names).empty());
  ASSERT_EQ(names, std::vector<std::u16string>{kSampleName});
  EXPECT_EQ(store.DefaultPrinter(), std::u16string(kSampleName));
  Load(file);
  ASSERT_TRUE(Sim().GlobalDevMode(kSampleName));
  EXPECT_EQ(Sim().GlobalDevMode(kSampleName)->size(), 220u + 136u + 364u);
  EXPECT_FALSE(Sim().UserDevMode(kSampleName));

  HANDLE printer = Open(kSampleName);
  KorvaneEngine* engine = Initialize(1);
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(CreateDriverSetting(engine, printer));
  LayoutRecord layout{};
  const std::u16string layoutKey = u"layout";
  EXPECT_TRUE(GetValue(engine, layoutKey.data(), 6, kValueLayout, &layout));
  EXPECT_EQ(layout.bytes[4] | layout.bytes[5] << 8, 800);  // the paper width
  const std::u16string scaling = u"layout.ScalingMode";
  int32_t mode = -1;
  EXPECT_TRUE(GetValue(engine, scaling.data(), static_cast<uint32_t>(scaling.size()), kValueInteger,
                       &mode));
  EXPECT_EQ(mode, 0);
  const std::u16string substitutes = u"font.TTFSubstitutes";
  uint32_t count = 0;
  EXPECT_TRUE(GetArray(engine, substitutes.data(), static_cast<uint32_t>(substitutes.size()),
                       kArrayFontPair, nullptr, 0, &count));
  EXPECT_EQ(count, 3u);
  Finalize(&engine);
}

TEST_F(PrinterStoreTest, SavingAnUnchangedPrinterLeavesItsFileAlone) {
  const fs::path file = CopySample();
  const auto modified = fs::last_write_time(file);
  LoadedPrinter loaded = Load(file);
  StoreProblem problem;
  EXPECT_TRUE(Save(loaded, problem)) << problem.ToString();
  EXPECT_EQ(ReadBytes(file), ReadBytes(kSample));
  EXPECT_EQ(fs::last_write_time(file), modified);
}

TEST_F(PrinterStoreTest, SavesChangesAndKeepsWhatItDoesNotServe) {
  const fs::path file = CopySample();
  LoadedPrinter loaded = Load(file);
  const Bytes userDevMode = *Sim().GlobalDevMode(kSampleName);
  Sim().SetUserDevMode(kSampleName, userDevMode);
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {0x80, 0x02, 0, 0}});
  Sim().SetValue(kSampleName, kDriverData, u"new.value", RegistryValue{REG_SZ, {0x41, 0, 0, 0}});
  Sim().SetValue(kSampleName, u"OtherKey", u"x", RegistryValue{REG_BINARY, {1}});
  const PrinterImage changed = PrinterImage::Capture(Sim(), kSampleName);
  StoreProblem problem;
  ASSERT_TRUE(Save(loaded, problem)) << problem.ToString();
  EXPECT_EQ(FilesInFolder(), std::vector<fs::path>{"receipt-printer.reg"});  // no temporary left

  // Loaded afresh, the printer is what the spooler held.
  Sim().Reset();
  Load(file);
  EXPECT_EQ(PrinterImage::Capture(Sim(), kSampleName), changed);

  // The file keeps its comments, the printer key's other values and the values' order; new
  // values follow the old ones, new keys follow the printer's, other keys (the sample's default
  // printer) stay as they were, the per-user DEVMODE comes last.
  const RegFile saved = ParseFile(file);
  const RegFile original = ParseFile(kSample);
  EXPECT_EQ(saved.Comments(), original.Comments());
  ASSERT_EQ(saved.Keys().size(), 5u);
  EXPECT_EQ(saved.Keys()[0], original.Keys()[0]);
  const auto& values = saved.Keys()[1].values;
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
  LoadedPrinter loaded = Load(file);
  EXPECT_EQ(Sim().GlobalDevMode(u"Tiny"), (Bytes{1, 2}));
  EXPECT_EQ(Sim().UserDevMode(u"Tiny"), (Bytes{3}));
  EXPECT_EQ(Sim().Value(u"Tiny", kDriverData, u"Name"),
            (RegistryValue{REG_SZ, {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, 0, 0}}));

  Sim().SetUserDevMode(u"Tiny", Bytes{4});
  StoreProblem problem;
  ASSERT_TRUE(Save(loaded, problem)) << problem.ToString();
  const RegFile saved = ParseFile(file);
  EXPECT_EQ(saved.SourceFormat(), RegFile::Format::kVersion5);
  // Another printer's per-user DEVMODE in the same key is kept; this printer's is replaced in
  // place, under the name as the file spelt it.
  EXPECT_EQ(saved.Keys()[2].values, (std::vector<RegFileValue>{{u"Other Printer", REG_BINARY, {9}},
                                                               {u"tiny", REG_BINARY, {4}}}));
}

// The listing names each file's printer from its first printer key: files it cannot name are
// reported and left out; files whose values are wrong are listed, and reported when loaded.
TEST_F(PrinterStoreTest, ReportsFilesItCannotUseAndLoadsTheOthers) {
  CopySample();
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n\r\n";
  const auto printerKey = [](const char16_t* name) {
    return u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" +
           std::u16string(name) + u"]\r\n";
  };
  const struct {
    const char* file;
    Bytes bytes;
    const char16_t* listedAs;  // null: the listing reports it
    size_t line;
    const char* message;
  } cases[] = {
      {"a-broken.reg", Version5(header + printerKey(u"Tiny") + u"\"A\"=hex:zz\r\n"), u"Tiny", 4,
       "\"zz\""},
      {"b-none.reg", Version5(header + u"[HKEY_CURRENT_USER\\Software]\r\n"), nullptr, 0,
       "no printer"},
      {"c-two.reg", Version5(header + printerKey(u"Two") + printerKey(u"Two2")), u"Two", 0,
       "more than one printer"},
      {"d-text-devmode.reg",
       Version5(header + printerKey(u"Text") + u"\"Default DevMode\"=\"x\"\r\n"), u"Text", 0,
       "binary data"},
      {"e-not-an-export.reg", Version5(u"REGEDIT5\r\n" + printerKey(u"X")), nullptr, 1,
       "first line"},
      {"f-long-name.reg",
       Version5(header + printerKey(u"Long") + u"\"" + std::u16string(16384, u'n') +
                u"\"=dword:00000001\r\n"),
       u"Long", 0, "is 16384 characters long; the registry takes at most 16383"},
      {"z-again.reg", Version5(header + printerKey(u"RECEIPT printer")), nullptr, 0,
       "already given by"},
  };
  for (const auto& c : cases) {
    WriteBytes(m_folder / c.file, c.bytes);
  }
  PrinterStore store(m_folder);
  std::vector<std::u16string> names;
  const std::vector<StoreProblem> problems = List(store, &names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Tiny", u"Two", u"Text", u"Long", kSampleName}));
  size_t reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    StoreProblem problem;
    if (c.listedAs == nullptr) {
      ASSERT_LT(reported, problems.size());
      problem = problems[reported++];
    } else {
      fs::path file;
      ASSERT_TRUE(store.Find(c.listedAs, file, problem)) << problem.ToString();
      EXPECT_EQ(file, m_folder / c.file);
      LoadedPrinter loaded;
      EXPECT_FALSE(LoadPrinter(file, loaded, problem));
    }
    EXPECT_EQ(problem.file, m_folder / c.file);
    EXPECT_EQ(problem.line, c.line);
    EXPECT_NE(problem.message.find(c.message), std::string::npos) << problem.message;
    EXPECT_EQ(ReadBytes(m_folder / c.file), c.bytes);
  }
  EXPECT_EQ(reported, problems.size());
  LoadedPrinter loaded;
  StoreProblem problem;
  LoadPrinter(m_folder / "a-broken.reg", loaded, problem);
  EXPECT_EQ(problem.ToString(), (m_folder / "a-broken.reg").string() + ":4: " + problem.message);
  fs::path file;
  EXPECT_FALSE(store.Find(u"Nobody", file, problem));
  EXPECT_EQ(problem.message, "no such printer");
}

// Naming a printer reads the beginning of its file only; a file whose other keys come first is
// still named.
TEST_F(PrinterStoreTest, NamesAPrinterFromItsFirstPrinterKey) {
  std::u16string late = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Big]\r\n";
  const std::u16string row =
      u"  00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,\\\r\n";
  late += u"\"blob\"=hex:00,\\\r\n";
  for (int i = 0; i < 1000; ++i) {
    late += row;
  }
  late += u"  00\r\n\r\n[" + kPrinterKey + u"Late]\r\n";
  WriteBytes(m_folder / "late.reg", Version5(late));
  PrinterStore store(m_folder);
  std::vector<std::u16string> names;
  EXPECT_TRUE(List(store, &names).empty());
  EXPECT_EQ(names, std::vector<std::u16string>{u"TinyLate"});
}

// A file with no printer key within the size the store reads, here one line longer than that,
// is reported once that much is read; the other printers are listed.
TEST_F(PrinterStoreTest, StopsLookingForAPrinterKeyAtTheReadLimit) {
  CopySample();
  const fs::path endless = m_folder / "endless.reg";
  WriteBytes(endless, Version5(u"Windows Registry Editor Version 5.00\r\n"));
  fs::resize_file(endless, kMaximumPrinterFileSize + 2);
  PrinterStore store(m_folder);
  std::vector<std::u16string> names;
  const std::vector<StoreProblem> problems = List(store, &names);
  EXPECT_EQ(names, std::vector<std::u16string>{kSampleName});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, endless);
  EXPECT_NE(problems[0].message.find("the store reads at most 64 MiB"), std::string::npos)
      << problems[0].message;
}

TEST_F(PrinterStoreTest, RefusesToOverwriteAFileChangedSinceItWasRead) {
  const fs::path file = CopySample();
  LoadedPrinter loaded = Load(file);
  const Bytes other =
      Version5(u"Windows Registry Editor Version 5.00\r\n\r\n[" + kPrinterKey + u"]\r\n");
  WriteBytes(file, other);
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {1, 0, 0, 0}});
  StoreProblem problem;
  EXPECT_FALSE(Save(loaded, problem));
  EXPECT_NE(problem.message.find("changed on disk"), std::string::npos) << problem.message;
  EXPECT_EQ(ReadBytes(file), other);
}

TEST_F(PrinterStoreTest, WritesAtomicallyThroughATemporaryFile) {
  const fs::path file = m_folder / "printer.reg";
  WriteBytes(file, {1, 2, 3});
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  StoreProblem problem;
  ASSERT_TRUE(WriteFileAtomically(file, {4, 5}, problem)) << problem.ToString();
  EXPECT_EQ(ReadBytes(file), (Bytes{4, 5}));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FilesInFolder(), std::vector<fs::path>{"printer.reg"});

  // A folder that does not exist: the old file (there is none) stays, nothing is left behind.
  EXPECT_FALSE(WriteFileAtomically(m_folder / "missing" / "printer.reg", {1}, problem));
  EXPECT_NE(problem.message.find("temporary file"), std::string::npos) << problem.message;
}

// A save never writes a file that the store would refuse to read back.
TEST_F(PrinterStoreTest, ASaveOverTheReadLimitIsRefusedAndWritesNothing) {
  const fs::path file = CopySample();
  const Bytes before = ReadBytes(file);
  LoadedPrinter loaded = Load(file);
  Sim().SetValue(kSampleName, kDriverData, u"big", RegistryValue{REG_BINARY, Bytes(4000, 0x5a)});
  const PrinterImage changed = PrinterImage::Capture(Sim(), kSampleName);
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(WritePrinter(loaded.parsed, changed).Serialize(bytes, error));

  StoreProblem problem;
  EXPECT_FALSE(SavePrinter(loaded, changed, problem, bytes.size() - 1));
  EXPECT_NE(problem.message.find("not saved: the file would be " + std::to_string(bytes.size()) +
                                 " bytes, more than the " + std::to_string(bytes.size() - 1) +
                                 " bytes the store reads"),
            std::string::npos)
      << problem.message;
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(FilesInFolder(), std::vector<fs::path>{"receipt-printer.reg"});

  // At the limit, it is saved and reads back under the same limit.
  ASSERT_TRUE(SavePrinter(loaded, changed, problem, bytes.size())) << problem.ToString();
  EXPECT_EQ(ReadBytes(file), bytes);
  LoadedPrinter again;
  EXPECT_TRUE(LoadPrinter(file, again, problem, bytes.size())) << problem.ToString();
  EXPECT_FALSE(LoadPrinter(file, again, problem, bytes.size() - 1));
  EXPECT_NE(problem.message.find("too large"), std::string::npos) << problem.message;
}

// A save replaces the file by a new one: that one keeps the owner, group and mode; a symbolic link
// is not replaced (nor written through).
TEST_F(PrinterStoreTest, ASaveKeepsOwnerGroupAndModeAndRefusesASymbolicLink) {
  const fs::path file = CopySample();
  ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  LoadedPrinter loaded = Load(file);
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {9, 0, 0, 0}});
  StoreProblem problem;
  ASSERT_TRUE(Save(loaded, problem)) << problem.ToString();
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321u);
  EXPECT_EQ(status.st_gid, 8765u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  const fs::path target = m_folder / "elsewhere.txt";
  fs::rename(file, target);
  fs::create_symlink(target, file);
  const Bytes linked = ReadBytes(target);
  loaded = Load(file);
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {7, 0, 0, 0}});
  EXPECT_FALSE(CheckReplaceable(file, problem));
  EXPECT_FALSE(Save(loaded, problem));
  EXPECT_EQ(problem.file, file);
  EXPECT_NE(problem.message.find("is a symbolic link (to " + target.string() + ")"),
            std::string::npos)
      << problem.message;
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadBytes(target), linked);
}

// Temporary files of saves that were killed are removed by the next save of that printer; those
// of running processes and of other files stay.
TEST_F(PrinterStoreTest, ASaveRemovesTheTemporariesOfProcessesNoLongerRunning) {
  const fs::path file = CopySample();
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  for (const std::string& name :
       {".receipt-printer.reg.tmp-" + dead + "-0", ".receipt-printer.reg.tmp-" + dead + "-12",
        ".receipt-printer.reg.tmp-" + alive + "-3", ".other.reg.tmp-" + dead + "-0",
        std::string(".receipt-printer.reg.tmp-x-1")}) {
    WriteBytes(m_folder / name, {1, 2, 3});
  }
  LoadedPrinter loaded = Load(file);
  Sim().SetValue(kSampleName, kDriverData, u"printer.width",
                 RegistryValue{REG_DWORD, {9, 0, 0, 0}});
  StoreProblem problem;
  ASSERT_TRUE(Save(loaded, problem)) << problem.ToString();
  std::vector<fs::path> files = FilesInFolder();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{".other.reg.tmp-" + dead + "-0",
                                          ".receipt-printer.reg.tmp-" + alive + "-3",
                                          ".receipt-printer.reg.tmp-x-1", "receipt-printer.reg"}));
}

// Comment lines stay where they stand in the file when the printer is saved.
TEST_F(PrinterStoreTest, ASaveKeepsCommentsWhereTheyStand) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"; the file's own\r\n\r\n[" +
      kPrinterKey +
      u"]\r\n"
      u"; before the DEVMODE\r\n"
      u"\"Default DevMode\"=hex:01\r\n"
      u"; after the printer's values\r\n\r\n[" +
      kPrinterKey +
      u"\\PrinterDriverData]\r\n"
      u"; before a\r\n"
      u"\"a\"=dword:00000001\r\n"
      u";before b\r\n"
      u"\"b\"=dword:00000002\r\n"
      u"; at the end\r\n";
  const fs::path file = m_folder / "tiny.reg";
  WriteBytes(file, Version5(text));
  LoadedPrinter loaded = Load(file);
  Sim().SetValue(u"Tiny", kDriverData, u"a", RegistryValue{REG_DWORD, {5, 0, 0, 0}});
  Sim().SetValue(u"Tiny", kDriverData, u"c", RegistryValue{REG_DWORD, {6, 0, 0, 0}});
  Sim().SetGlobalDevMode(u"Tiny", {2});
  StoreProblem problem;
  ASSERT_TRUE(Save(loaded, problem)) << problem.ToString();
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"; the file's own\r\n\r\n[" +
      kPrinterKey +
      u"]\r\n"
      u"; before the DEVMODE\r\n"
      u"\"Default DevMode\"=hex:02\r\n"
      u"; after the printer's values\r\n\r\n[" +
      kPrinterKey +
      u"\\PrinterDriverData]\r\n"
      u"; before a\r\n"
      u"\"a\"=dword:00000005\r\n"
      u";before b\r\n"
      u"\"b\"=dword:00000002\r\n"
      u"\"c\"=dword:00000006\r\n"
      u"; at the end\r\n\r\n";
  EXPECT_EQ(ReadBytes(file), Version5(expected));
}

// The lock of a printer's file: shared among readers, exclusive for a writer, given up after the
// wait with a message that says the printer is busy. The test's own lock on the lock file stands
// for another process's.
TEST_F(PrinterStoreTest, TheLockSharesReadersAndKeepsWritersApart) {
  const fs::path file = CopySample();
  const auto wait = std::chrono::milliseconds(100);
  StoreProblem problem;
  const fs::path lockFile = StoreLock::LockFileOf(file);
  EXPECT_EQ(lockFile, m_folder / ".receipt-printer.reg.lock");
  {
    // A reader makes no lock file: it reads without one until a writer has made it.
    auto lock = StoreLock::Acquire(file, LockMode::kShared, wait, problem);
    ASSERT_TRUE(lock) << problem.ToString();
    EXPECT_FALSE(fs::exists(lockFile));
  }
  {
    auto lock = StoreLock::Acquire(file, LockMode::kExclusive, wait, problem);
    ASSERT_TRUE(lock) << problem.ToString();
    EXPECT_TRUE(fs::is_regular_file(lockFile));
  }
  const int other = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const struct {
    int held;
    LockMode wanted;
    bool granted;
  } cases[] = {
      {LOCK_SH, LockMode::kShared, true},
      {LOCK_SH, LockMode::kExclusive, false},
      {LOCK_EX, LockMode::kShared, false},
      {LOCK_EX, LockMode::kExclusive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held == LOCK_SH ? "held shared" : "held exclusive");
    ASSERT_EQ(::flock(other, c.held), 0);
    const auto start = std::chrono::steady_clock::now();
    auto lock = StoreLock::Acquire(file, c.wanted, wait, problem);
    EXPECT_EQ(lock != nullptr, c.granted);
    if (!c.granted) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, wait);
      EXPECT_EQ(problem.ToString(), file.string() +
                                        ": the printer is busy: another command is using it "
                                        "(gave up after 100 ms)");
    }
    ASSERT_EQ(::flock(other, LOCK_UN), 0);
  }
  // A writer waits for the holder to finish.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::flock(other, LOCK_UN);
  });
  auto lock = StoreLock::Acquire(file, LockMode::kExclusive, std::chrono::seconds(5), problem);
  release.join();
  ASSERT_TRUE(lock) << problem.ToString();
  EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
  // Within one process, holders take turns.
  EXPECT_FALSE(StoreLock::Acquire(file, LockMode::kShared, wait, problem));
  lock.reset();
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  ::close(other);
}

// Anything but a regular file in place of the lock file (a FIFO, whose open would block until a
// writer came, a folder, a link) is refused at once, by readers and writers alike.
TEST_F(PrinterStoreTest, TheLockRefusesALockFileThatIsNotARegularFile) {
  const fs::path file = CopySample();
  const fs::path lockFile = StoreLock::LockFileOf(file);
  const auto make = std::vector<std::pair<const char*, std::function<void()>>>{
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0); }},
      {"a folder", [&] { fs::create_directory(lockFile); }},
      {"a link", [&] { fs::create_symlink(file, lockFile); }},
  };
  for (const auto& [what, made] : make) {
    SCOPED_TRACE(what);
    made();
    for (const LockMode mode : {LockMode::kShared, LockMode::kExclusive}) {
      StoreProblem problem;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(StoreLock::Acquire(file, mode, std::chrono::seconds(5), problem));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      EXPECT_TRUE(
          problem.message.starts_with("cannot open the lock file .receipt-printer.reg.lock: "))
          << problem.message;
    }
    fs::remove(lockFile);
  }
}

}  // namespace
}  // namespace korvane::sim
