// korvane.exe under Wine over a printer in Wine's own spooler: it lists the printer and gets,
// sets and exports its settings through korvane.dll, and what it writes reaches the spooler.
// korvane_settings.exe likewise, run as Ansible runs a binary module: an arguments file, a JSON
// result on standard output.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"
#include "tools/client/windows/journal_access.h"
#include "tools/client/windows/printer_mutex_name.h"

namespace korvane::wine {
namespace {

using json = nlohmann::json;

struct Result {
  DWORD status = 0xFFFFFFFF;
  std::string out;
  std::string err;
  std::string rawOut;  // standard output as written, line ends and all
};

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote doubled.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A temporary file that a child process writes through an inherited handle.
class OutputFile {
 public:
  OutputFile() {
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"kvt", 0, name);
    m_path = name;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    m_handle = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  }
  ~OutputFile() {
    Close();
    DeleteFileW(m_path.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  HANDLE Handle() const { return m_handle; }
  void Close() {
    if (m_handle != INVALID_HANDLE_VALUE) {
      CloseHandle(m_handle);
      m_handle = INVALID_HANDLE_VALUE;
    }
  }
  // The bytes written.
  std::string Raw() {
    Close();
    std::ifstream stream(m_path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  }
  // The text written, with the console's CRLF line ends made LF.
  std::string Text() {
    const std::string text = Raw();
    std::string lf;
    for (size_t i = 0; i < text.size(); ++i) {
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
        lf.push_back(text[i]);
      }
    }
    return lf;
  }

 private:
  std::wstring m_path;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// `program` (a full path) with `arguments`, started in the test's current folder or in `folder`.
class RunningProgram {
 public:
  RunningProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                 const wchar_t* folder = nullptr)
      : m_program(program) {
    std::wstring commandLine = Quote(program);
    for (const std::wstring& argument : arguments) {
      commandLine += L" " + Quote(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = m_out.Handle();
    startup.hStdError = m_err.Handle();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder, &startup, &m_process)) {
      ADD_FAILURE() << "CreateProcessW failed, error " << GetLastError();
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() { Finish(); }

  bool Running() const {
    return m_process.hProcess != nullptr &&
           WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
  }

  // Waits for the program's end (ending it after two minutes) and takes what it wrote.
  Result Finish() {
    if (m_process.hProcess == nullptr) {
      return m_result;
    }
    if (WaitForSingleObject(m_process.hProcess, 120000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << Narrow(m_program) << " did not finish";
      TerminateProcess(m_process.hProcess, 99);
      WaitForSingleObject(m_process.hProcess, INFINITE);
    }
    GetExitCodeProcess(m_process.hProcess, &m_result.status);
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
    m_process = PROCESS_INFORMATION{};
    m_result.out = m_out.Text();
    m_result.rawOut = m_out.Raw();
    m_result.err = m_err.Text();
    return m_result;
  }

 private:
  std::wstring m_program;
  OutputFile m_out;
  OutputFile m_err;
  PROCESS_INFORMATION m_process{};
  Result m_result;
};

Result RunProgramAt(const std::wstring& program, const std::vector<std::wstring>& arguments,
                    const wchar_t* folder = nullptr) {
  return RunningProgram(program, arguments, folder).Finish();
}

// One of the programs beside this test (korvane.exe, korvane_settings.exe) with `arguments`.
Result RunProgram(const wchar_t* name, const std::vector<std::wstring>& arguments) {
  return RunProgramAt(ProgramFolder() + name, arguments);
}

Result RunTool(const std::vector<std::wstring>& arguments) {
  return RunProgram(L"korvane.exe", arguments);
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

// A printer with the OEM area, feature options, substitution table and printer data that the
// library serves.
class ToolWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes oem(364);
    for (size_t i = 0; i < oem.size(); ++i) {
      oem[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    m_layout.assign(oem.begin() + 156, oem.begin() + 348);
    ASSERT_TRUE(m_printer.SetDevMode(MakeDevMode(m_printer.Name(), 64, oem), 9));
    const std::string keyword("layout_ScalingMode\0I0\0\n", 23);
    const Bytes features(keyword.begin(), keyword.end());
    ASSERT_TRUE(m_printer.SetData(L"FeatureKeyword", REG_BINARY, features));
    ASSERT_TRUE(m_printer.SetDword(L"printer.width", 576));
    const wchar_t table[] = L"Arial\0Font A\0";
    const auto* tableBytes = reinterpret_cast<const uint8_t*>(table);
    ASSERT_TRUE(m_printer.SetData(L"TTFontSubTable", REG_MULTI_SZ,
                                  Bytes(tableBytes, tableBytes + sizeof(table))));
  }

  Result Run(std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), {L"--printer", m_printer.Name()});
    return RunTool(arguments);
  }

  WinePrinter m_printer;
  Bytes m_layout;
};

TEST_F(ToolWineTest, ListsTheInstalledPrinter) {
  const Result result = RunTool({L"printers"});
  EXPECT_EQ(result.status, 0u) << result.err;
  EXPECT_NE(result.out.find(Narrow(m_printer.Name()) + "\n"), std::string::npos) << result.out;
}

TEST_F(ToolWineTest, GetsTheSettingsOfEachStore) {
  const struct {
    const wchar_t* key;
    std::string out;
  } cases[] = {
      {L"printer.width", "576\n"},
      {L"layout.ScalingMode", "0\n"},
      {L"font.TTFSubstitutes", "[[\"Arial\",\"Font A\"]]\n"},
      {L"layout", Hex(m_layout) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.key));
    const Result result = Run({L"get", c.key});
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  const Result missing = Run({L"get", L"udp.Options"});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.err, "korvane: printer \"" + Narrow(m_printer.Name()) +
                             "\", key \"udp.Options\": not set (or not readable as "
                             "int-array)\n");
}

TEST_F(ToolWineTest, SetsSettingsThatReachTheSpooler) {
  Result result = Run({L"set", L"printer.width", L"640"});
  EXPECT_EQ(result.status, 0u) << result.err;
  EXPECT_EQ(result.out, "printer.width = 640\n");
  const std::optional<PrinterData> width = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(width.has_value());
  EXPECT_EQ(width->data, (Bytes{0x80, 0x02, 0, 0}));

  result = Run({L"set", L"layout.ScalingMode", L"3"});
  EXPECT_EQ(result.status, 0u) << result.err;
  const std::optional<PrinterData> features = m_printer.GetData(L"FeatureKeyword");
  ASSERT_TRUE(features.has_value());
  const std::string keyword(features->data.begin(), features->data.end());
  EXPECT_EQ(keyword, std::string("layout_ScalingMode\0I3\0\n", 23));

  const Bytes layout(192, 0x5A);
  std::wstring hex;
  for (int i = 0; i < 192; ++i) {
    hex += L"5a";
  }
  result = Run({L"set", L"layout", hex});
  EXPECT_EQ(result.status, 0u) << result.err;
  const Bytes privatePart = DriverPrivatePart(m_printer.GetDevMode(9));
  ASSERT_GE(privatePart.size(), 208u);
  EXPECT_EQ(Bytes(privatePart.end() - 208, privatePart.end() - 16), layout);
}

// A key is one key in any case, as Wine's registry has it too: a known key in another case is
// that setting, of its type; the library's own value names are no settings; an unknown key is not
// read as a type its stored value is not. An empty printer name is a usage error.
TEST_F(ToolWineTest, AKeyIsOneKeyInAnyCaseAndTheLibrarysOwnValuesAreNoSettings) {
  const std::optional<PrinterData> features = m_printer.GetData(L"FeatureKeyword");
  const std::optional<PrinterData> table = m_printer.GetData(L"TTFontSubTable");
  ASSERT_TRUE(features.has_value() && table.has_value());
  const std::vector<std::wstring> refused[] = {
      {L"set", L"PRINTER.WIDTH", L"--type", L"string", L"wide"},
      {L"set", L"FeatureKeyword", L"--type", L"string", L"garbage"},
      {L"set", L"ttfontsubtable", L"--type", L"string", L"zzz"},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(Narrow(arguments[1]));
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, 2u) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(RunTool({L"--printer", L"", L"list"}).status, 2u);
  EXPECT_EQ(m_printer.GetData(L"FeatureKeyword")->data, features->data);
  EXPECT_EQ(m_printer.GetData(L"TTFontSubTable")->data, table->data);
  EXPECT_EQ(m_printer.GetData(L"printer.width")->data, (Bytes{0x40, 0x02, 0, 0}));

  const Result set = Run({L"set", L"LAYOUT.SCALINGMODE", L"3"});
  EXPECT_EQ(set.status, 0u) << set.err;
  EXPECT_EQ(set.out, "layout.ScalingMode = 3\n");
  const std::optional<PrinterData> changed = m_printer.GetData(L"FeatureKeyword");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(std::string(changed->data.begin(), changed->data.end()),
            std::string("layout_ScalingMode\0I3\0\n", 23));

  const wchar_t text[] = L"wide";
  const auto* textBytes = reinterpret_cast<const uint8_t*>(text);
  ASSERT_TRUE(m_printer.SetData(L"note.text", REG_SZ, Bytes(textBytes, textBytes + sizeof(text))));
  const Result misread = Run({L"get", L"note.text", L"--type", L"integer"});
  EXPECT_EQ(misread.status, 1u);
  EXPECT_NE(misread.err.find("stored as REG_SZ, which is not read as integer"), std::string::npos)
      << misread.err;
}

// A change waits while another process holds the printer's mutex, as another korvane changing
// it does, and writes once it is released. The mutex is taken here by the name with its case
// swapped: printer names are case-insensitive, and so is the mutex. It is taken in the global
// namespace, which every login session shares (a service, a module run through WinRM and an
// interactive korvane each have their own session): a change in any of them waits for it.
TEST_F(ToolWineTest, AChangeWaitsForAnotherChangeOfThePrinter) {
  std::u16string swapped;
  for (wchar_t c : m_printer.Name()) {
    swapped.push_back(static_cast<char16_t>(iswupper(c) ? towlower(c) : towupper(c)));
  }
  ASSERT_NE(swapped, std::u16string(m_printer.Name().begin(), m_printer.Name().end()));
  const std::wstring name = tool::PrinterMutexName(swapped);
  const std::wstring global = L"Global\\" + name.substr(name.find(L'\\') + 1);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, global.c_str());
  ASSERT_NE(mutex, nullptr);
  RunningProgram change(ProgramFolder() + L"korvane.exe",
                        {L"--printer", m_printer.Name(), L"set", L"printer.width", L"640"});
  Sleep(1000);
  EXPECT_TRUE(change.Running());
  std::optional<PrinterData> width = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(width.has_value());
  EXPECT_EQ(width->data, (Bytes{0x40, 0x02, 0, 0}));
  ReleaseMutex(mutex);
  CloseHandle(mutex);

  const Result result = change.Finish();
  EXPECT_EQ(result.status, 0u) << result.err;
  width = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(width.has_value());
  EXPECT_EQ(width->data, (Bytes{0x80, 0x02, 0, 0}));
}

// Reads wait as changes do while another process holds the printer's mutex (a change of many
// values is many writes), and read once it is released.
TEST_F(ToolWineTest, ReadsWaitForAChangeOfThePrinter) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"korvane-reads-" + m_printer.Name() + L".json";
  ASSERT_EQ(Run({L"export", file}).status, 0u);
  const std::wstring name = m_printer.Name();
  HANDLE mutex = CreateMutexW(
      nullptr, TRUE, tool::PrinterMutexName(std::u16string(name.begin(), name.end())).c_str());
  ASSERT_NE(mutex, nullptr);
  const std::vector<std::wstring> reads[] = {
      {L"get", L"printer.width"}, {L"list"}, {L"export"}, {L"export", L"--all"}, {L"diff", file}};
  std::vector<std::unique_ptr<RunningProgram>> readers;
  for (const auto& arguments : reads) {
    std::vector<std::wstring> command = {L"--printer", name};
    command.insert(command.end(), arguments.begin(), arguments.end());
    readers.push_back(std::make_unique<RunningProgram>(ProgramFolder() + L"korvane.exe", command));
  }
  Sleep(1500);
  for (size_t i = 0; i < readers.size(); ++i) {
    EXPECT_TRUE(readers[i]->Running()) << Narrow(reads[i].front()) << " did not wait";
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  for (size_t i = 0; i < readers.size(); ++i) {
    const Result result = readers[i]->Finish();
    EXPECT_EQ(result.status, 0u) << Narrow(reads[i].front()) << ": " << result.err;
    EXPECT_FALSE(result.out.empty());
  }
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// Exports taken while imports of many values run hold one import or the other, never a mix of
// the two: a read waits for a change in progress.
TEST_F(ToolWineTest, ExportsDuringImportsHoldOneImportWhole) {
  constexpr int kValues = 200;
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::wstring files[2];
  for (int i = 0; i < 2; ++i) {
    files[i] = std::wstring(folder) + L"korvane-mix-" + std::to_wstring(i) + L"-" +
               m_printer.Name() + L".json";
    json document;
    document["settings"] = json::array();
    for (int key = 0; key < kValues; ++key) {
      char name[16];
      std::snprintf(name, sizeof(name), "trial.k%03d", key);
      document["settings"].push_back({{"key", name}, {"type", "kValueInteger"}, {"value", i}});
    }
    std::ofstream(files[i].c_str(), std::ios::binary | std::ios::trunc) << document.dump();
  }
  ASSERT_EQ(Run({L"import", files[0]}).status, 0u);
  const std::wstring tool = ProgramFolder() + L"korvane.exe";
  const std::wstring name = m_printer.Name();
  int mixed = 0;
  for (int round = 1; round <= 6; ++round) {
    RunningProgram import(tool, {L"--printer", name, L"import", files[round % 2]});
    std::vector<std::unique_ptr<RunningProgram>> exports;
    for (int i = 0; i < 3; ++i) {
      exports.push_back(std::make_unique<RunningProgram>(
          tool, std::vector<std::wstring>{L"--printer", name, L"export", L"--all"}));
      Sleep(120);
    }
    EXPECT_EQ(import.Finish().status, 0u);
    for (auto& program : exports) {
      const Result result = program->Finish();
      ASSERT_EQ(result.status, 0u) << result.err;
      const json document = json::parse(result.out);
      std::map<int, int> counts;  // value -> how many trial keys hold it
      for (const json& setting : document["settings"]) {
        if (setting["key"].get<std::string>().rfind("trial.", 0) == 0) {
          ++counts[setting["value"].get<int>()];
        }
      }
      if (counts.size() != 1 || counts.begin()->second != kValues) {
        ++mixed;
      }
    }
  }
  EXPECT_EQ(mixed, 0) << "exports that hold a mix of two imports";
  for (const std::wstring& file : files) {
    EXPECT_TRUE(DeleteFileW(file.c_str()));
  }
}

// The access list that a file made in the journals' folder takes from it: the folder's entries
// that objects inherit (OI), as entries of the file's own.
std::wstring FileAccess(const std::wstring& folder) {
  std::wstring file = folder.substr(0, folder.find(L'('));
  for (size_t at = folder.find(L'('); at != std::wstring::npos; at = folder.find(L'(', at + 1)) {
    const std::wstring entry = folder.substr(at, folder.find(L')', at) + 1 - at);
    const size_t flags = entry.find(L';') + 1;
    const size_t flagsEnd = entry.find(L';', flags);
    if (entry.substr(flags, flagsEnd - flags).find(L"OI") != std::wstring::npos) {
      file += entry.substr(0, flags) + entry.substr(flagsEnd);
    }
  }
  return file;
}

// Whether `token` is granted `wanted` on an object of `access` (SDDL, a list only), owned by the
// system: the owner's own rights are the OWNER RIGHTS entry's, which Wine's check does not know,
// so the object is not owned by the account here.
bool Granted(HANDLE token, const std::wstring& access, ACCESS_MASK wanted) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"O:SYG:SY" + access;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    ADD_FAILURE() << "the list does not parse: " << Narrow(sddl);
    return false;
  }
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  MapGenericMask(&wanted, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  if (!AccessCheck(descriptor, token, wanted, &mapping, &privileges, &privilegesSize, &granted,
                   &status)) {
    ADD_FAILURE() << "AccessCheck failed, error " << GetLastError();
  }
  LocalFree(descriptor);
  return status && granted == wanted;
}

// The journals' folder lets every account read the journals and append to them, and only the
// system and administrators write over, rename or remove one, or change an access list, as the
// system's access check answers for an administrator and for the same account without the
// administrators' group. (Wine keeps no access list of a file or folder, and checks none: what
// the tool gives the folder when it makes it is not read back here.)
TEST_F(ToolWineTest, TheJournalFolderLetsEveryAccountReadAndAppendAndNoneRewrite) {
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process));
  HANDLE admin = nullptr;
  ASSERT_TRUE(DuplicateToken(process, SecurityImpersonation, &admin));
  // An account without the administrators' group: the same token with it for denying only.
  SID_AND_ATTRIBUTES administrators{};
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(sid);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize));
  administrators.Sid = sid;
  HANDLE restrictedPrimary = nullptr;
  ASSERT_TRUE(CreateRestrictedToken(process, 0, 1, &administrators, 0, nullptr, 0, nullptr,
                                    &restrictedPrimary))
      << GetLastError();
  HANDLE restricted = nullptr;
  ASSERT_TRUE(DuplicateToken(restrictedPrimary, SecurityImpersonation, &restricted));
  CloseHandle(restrictedPrimary);
  const std::wstring folder = tool::kHistoryFolderAccess;
  const std::wstring file = FileAccess(folder);
  const struct {
    const char* what;
    bool directory;
    ACCESS_MASK access;
    bool user;  // granted to an account that is no administrator (administrators have all)
  } cases[] = {
      {"read a journal", false, FILE_GENERIC_READ, true},
      {"append to a journal", false, FILE_APPEND_DATA, true},
      {"write over a journal", false, FILE_WRITE_DATA, false},
      {"remove or rename a journal", false, DELETE, false},
      {"change a journal's access list", false, WRITE_DAC, false},
      {"take a journal's ownership", false, WRITE_OWNER, false},
      {"list the folder", true, FILE_LIST_DIRECTORY, true},
      {"make a journal in the folder", true, FILE_ADD_FILE, true},
      {"make a folder in the folder", true, FILE_ADD_SUBDIRECTORY, false},
      {"remove a journal from the folder", true, FILE_DELETE_CHILD, false},
      {"change the folder's access list", true, WRITE_DAC, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Granted(restricted, c.directory ? folder : file, c.access), c.user);
    EXPECT_TRUE(Granted(admin, c.directory ? folder : file, c.access));
  }
  CloseHandle(restricted);
  CloseHandle(admin);
  CloseHandle(process);
}

// The 64-bit build's test of both architectures on one printer: the win32 build's korvane.exe
// (KORVANE_WIN32_TOOL, a path of the host, which Wine shows under Z:), run in the same 64-bit
// prefix. Empty when the variable is not set or the program not built.
std::wstring Win32Tool() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"KORVANE_WIN32_TOOL", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return {};
  }
  std::wstring windowsPath = std::wstring(L"Z:") + path;
  std::replace(windowsPath.begin(), windowsPath.end(), L'/', L'\\');
  return GetFileAttributesW(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring()
                                                                            : windowsPath;
}

// A 32-bit and a 64-bit korvane.exe changing one printer at the same moment take turns: the
// 32-bit one waits on the mutex as the 64-bit ones name it, and two changes of options kept in
// one stored value (each a read, a rewrite and a write of "FeatureKeyword"), started together
// round after round, both last.
TEST_F(ToolWineTest, ThirtyTwoAndSixtyFourBitChangesOfOnePrinterTakeTurns) {
  if (sizeof(void*) != 8) {
    GTEST_SKIP() << "the 64-bit build runs this test with both programs";
  }
  const std::wstring tool32 = Win32Tool();
  ASSERT_FALSE(tool32.empty()) << "no 32-bit korvane.exe: build the win32 preset first";
  const std::wstring tool64 = ProgramFolder() + L"korvane.exe";
  const std::wstring name = m_printer.Name();

  HANDLE mutex = CreateMutexW(
      nullptr, TRUE, tool::PrinterMutexName(std::u16string(name.begin(), name.end())).c_str());
  ASSERT_NE(mutex, nullptr);
  RunningProgram waiting(tool32, {L"--printer", name, L"set", L"printer.width", L"640"});
  Sleep(1000);
  EXPECT_TRUE(waiting.Running()) << "the 32-bit korvane.exe did not wait for the mutex";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  const Result waited = waiting.Finish();
  EXPECT_EQ(waited.status, 0u) << waited.err;

  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::wstring scaling = std::to_wstring(round);
    const std::wstring upsideDown = std::to_wstring(round % 2);
    RunningProgram first(tool32, {L"--printer", name, L"set", L"layout.ScalingMode", scaling});
    RunningProgram second(
        tool64, {L"--printer", name, L"set", L"layout.orientation.upsidedown", upsideDown});
    const Result one = first.Finish();
    const Result other = second.Finish();
    ASSERT_EQ(one.status, 0u) << one.err;
    ASSERT_EQ(other.status, 0u) << other.err;
    EXPECT_EQ(Run({L"get", L"layout.ScalingMode"}).out, Narrow(scaling) + "\n");
    EXPECT_EQ(Run({L"get", L"layout.orientation.upsidedown"}).out, Narrow(upsideDown) + "\n");
  }
}

TEST_F(ToolWineTest, ExportsEverySettingThatIsSet) {
  const Result result = Run({L"export"});
  ASSERT_EQ(result.status, 0u) << result.err;
  const json document = json::parse(result.out);
  EXPECT_EQ(document["printer"], Narrow(m_printer.Name()));
  json keys = json::array();
  for (const json& setting : document["settings"]) {
    keys.push_back(setting["key"]);
  }
  EXPECT_EQ(keys, json::parse(R"(["layout","layout.ScalingMode","printer.width",
                                  "font.TTFSubstitutes"])"));
  EXPECT_EQ(document["settings"][2]["value"], 576);
}

// Standard output ends lines with LF as the tool's files do: an export to standard output is the
// file's bytes.
TEST_F(ToolWineTest, StandardOutputEndsLinesAsTheFilesDo) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"korvane-lf-" + m_printer.Name() + L".json";
  ASSERT_EQ(Run({L"export", file}).status, 0u);
  std::ifstream stream(file.c_str(), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(stream)),
                            std::istreambuf_iterator<char>());
  stream.close();
  EXPECT_EQ(written.find('\r'), std::string::npos);
  const Result printed = Run({L"export"});
  ASSERT_EQ(printed.status, 0u) << printed.err;
  EXPECT_EQ(printed.rawOut, written);
  EXPECT_EQ(Run({L"get", L"printer.width"}).rawOut, "576\n");
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

TEST_F(ToolWineTest, ImportsAnExportFileWithANonAsciiName) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file =
      std::wstring(folder) + L"korvane-caf\u00e9-" + m_printer.Name() + L".json";
  Result result = Run({L"export", file});
  ASSERT_EQ(result.status, 0u) << result.err;
  ASSERT_EQ(Run({L"set", L"printer.width", L"700"}).status, 0u);

  result = Run({L"import", file});
  EXPECT_EQ(result.status, 0u) << result.err;
  EXPECT_NE(result.out.find("printer.width (integer): 700 -> 576\n"), std::string::npos)
      << result.out;
  const std::optional<PrinterData> width = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(width.has_value());
  EXPECT_EQ(width->data, (Bytes{0x40, 0x02, 0, 0}));
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// An argument that begins with "/" is a path, not a Windows-style option: Wine reads /work/x as
// the current drive's \work\x. A device such as NUL is a path too.
TEST_F(ToolWineTest, TakesPathsThatBeginWithASlashAndDevices) {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(GetCurrentDirectoryW(MAX_PATH, folder.data()));
  ASSERT_GT(folder.size(), 2u);
  const std::wstring file = folder + L"\\korvane-slash-" + m_printer.Name() + L".json";
  std::wstring slashed = file.substr(2);
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  Result result = Run({L"export", slashed});
  ASSERT_EQ(result.status, 0u) << result.err;
  EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(Run({L"set", L"printer.width", L"700"}).status, 0u);
  result = Run({L"import", slashed});
  EXPECT_EQ(result.status, 0u) << result.err;
  EXPECT_NE(result.out.find("printer.width (integer): 700 -> 576\n"), std::string::npos)
      << result.out;
  // A device is written to, not replaced.
  result = Run({L"export", L"NUL"});
  EXPECT_EQ(result.status, 0u) << result.err;
  result = Run({L"diff", L"/korvane-no-such-file.json"});
  EXPECT_EQ(result.status, 1u) << result.err;
  EXPECT_NE(result.err.find("/korvane-no-such-file.json"), std::string::npos) << result.err;
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// `export --all` lists the printer's values with EnumPrinterDataExW; imported again, it puts
// them back byte for byte. The file is replaced whole, a second export over the first.
TEST_F(ToolWineTest, ExportsAllValuesAndImportsThemBack) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"korvane-all-" + m_printer.Name() + L".json";
  ASSERT_EQ(Run({L"export", file}).status, 0u);
  Result result = Run({L"export", L"--all", file});
  ASSERT_EQ(result.status, 0u) << result.err;
  result = Run({L"export", L"--all"});
  ASSERT_EQ(result.status, 0u) << result.err;
  const json document = json::parse(result.out);
  std::map<std::string, std::string> types;
  for (const json& setting : document["settings"]) {
    types[setting["key"]] = setting["type"];
  }
  EXPECT_EQ(types["FeatureKeyword"], "kArrayByte");
  EXPECT_EQ(types["TTFontSubTable"], "kArrayString");
  EXPECT_EQ(types["printer.width"], "kValueInteger");
  const std::optional<PrinterData> features = m_printer.GetData(L"FeatureKeyword");
  ASSERT_TRUE(features.has_value());

  // What the DEVMODE holds comes along: the layout record and the fields of its OEM area.
  EXPECT_EQ(types["layout"], "kValueLayout");
  EXPECT_EQ(types["devmode:cutter.DocEnd.Mode"], "kValueInteger");
  const Bytes privatePart = DriverPrivatePart(m_printer.GetDevMode(9));

  ASSERT_EQ(Run({L"set", L"printer.width", L"700"}).status, 0u);
  ASSERT_EQ(Run({L"set", L"layout.ScalingMode", L"2"}).status, 0u);
  result = Run({L"set", L"devmode:cutter.DocEnd.Mode", L"9"});
  ASSERT_EQ(result.status, 0u) << result.err;
  ASSERT_EQ(Run({L"get", L"devmode:cutter.DocEnd.Mode"}).out, "9\n");
  ASSERT_EQ(Run({L"set", L"layout", std::wstring(384, L'7')}).status, 0u);
  ASSERT_NE(DriverPrivatePart(m_printer.GetDevMode(9)), privatePart);
  result = Run({L"import", file});
  EXPECT_EQ(result.status, 0u) << result.err;
  const std::optional<PrinterData> width = m_printer.GetData(L"printer.width");
  ASSERT_TRUE(width.has_value());
  EXPECT_EQ(width->data, (Bytes{0x40, 0x02, 0, 0}));
  const std::optional<PrinterData> featuresAfter = m_printer.GetData(L"FeatureKeyword");
  ASSERT_TRUE(featuresAfter.has_value());
  EXPECT_EQ(featuresAfter->data, features->data);
  EXPECT_EQ(DriverPrivatePart(m_printer.GetDevMode(9)), privatePart);
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// Wine keeps the per-user DEVMODE (level 9) in the printer's own, so a "devmode:" key, written as
// the per-user DEVMODE, changes the global one too: every user's.
TEST_F(ToolWineTest, DevModeFieldsReachTheGlobalDevModeUnderWine) {
  const Result result = Run({L"set", L"devmode:cutter.DocEnd.Mode", L"9"});
  ASSERT_EQ(result.status, 0u) << result.err;
  EXPECT_EQ(DriverPrivatePart(m_printer.GetDevMode(8)), DriverPrivatePart(m_printer.GetDevMode(9)));
  EXPECT_EQ(Run({L"get", L"devmode:cutter.DocEnd.Mode"}).out, "9\n");
}

// Wine's registry folds value names beyond A to Z, and the tool's check of a file's keys folds
// them alike: "note.\u00e9" and "NOTE.\u00c9" are one value, while the dotless \u0131, the long
// \u017f and the Kelvin sign stay apart from i, s and k.
TEST_F(ToolWineTest, KeysFoldCaseAsWinesRegistryDoes) {
  ASSERT_EQ(Run({L"set", L"note.\u00e9", L"--type", L"string", L"a"}).status, 0u);
  ASSERT_EQ(Run({L"set", L"NOTE.\u00c9", L"--type", L"string", L"b"}).status, 0u);
  EXPECT_EQ(Run({L"get", L"note.\u00e9", L"--type", L"string"}).out, "b\n");
  const std::optional<PrinterData> folded = m_printer.GetData(L"NOTE.\u00c9");
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->data, (Bytes{'b', 0, 0, 0}));
  const wchar_t* const apart[][2] = {
      {L"note.i", L"note.\u0131"}, {L"note.s", L"note.\u017f"}, {L"note.k", L"note.\u212a"}};
  for (const auto& pair : apart) {
    ASSERT_EQ(Run({L"set", pair[0], L"--type", L"string", L"plain"}).status, 0u);
    ASSERT_EQ(Run({L"set", pair[1], L"--type", L"string", L"other"}).status, 0u);
    EXPECT_EQ(Run({L"get", pair[0], L"--type", L"string"}).out, "plain\n") << Narrow(pair[1]);
    const std::optional<PrinterData> other = m_printer.GetData(pair[1]);
    ASSERT_TRUE(other.has_value()) << Narrow(pair[1]);
    EXPECT_EQ(other->data, (Bytes{'o', 0, 't', 0, 'h', 0, 'e', 0, 'r', 0, 0, 0}));
  }

  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"korvane-twice-" + m_printer.Name() + L".json";
  std::ofstream(file.c_str(), std::ios::binary)
      << R"({"settings":[{"key":"note.\u00e9","type":"kValueString","value":"x"},)"
      << R"({"key":"NOTE.\u00c9","type":"kValueString","value":"y"}]})";
  const Result twice = Run({L"import", file});
  EXPECT_EQ(twice.status, 1u);
  EXPECT_NE(twice.err.find("the key is given twice (also settings[0])"), std::string::npos)
      << twice.err;
  EXPECT_EQ(Run({L"get", L"note.\u00e9", L"--type", L"string"}).out, "b\n");
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// korvane_settings.exe as Ansible runs it: the path of a JSON file of arguments as its only
// argument, one JSON result on standard output, exit status 1 on a failure.
class ModuleWineTest : public ToolWineTest {
 protected:
  void TearDown() override { DeleteFileW(ArgumentsFile().c_str()); }

  std::wstring ArgumentsFile() const {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"korvane-args-" + m_printer.Name() + L".json";
  }

  // The module (by default the one beside this test) with `arguments`, in `folder`.
  json RunModule(const json& arguments, DWORD status,
                 const std::wstring& program = ProgramFolder() + L"korvane_settings.exe",
                 const wchar_t* folder = nullptr) {
    std::ofstream(ArgumentsFile().c_str(), std::ios::binary | std::ios::trunc) << arguments.dump();
    const Result result = RunProgramAt(program, {ArgumentsFile()}, folder);
    EXPECT_EQ(result.status, status) << result.out << result.err;
    const json parsed = json::parse(result.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << result.out;
    return parsed;
  }

  uint32_t Width() const {
    const std::optional<PrinterData> width = m_printer.GetData(L"printer.width");
    uint32_t value = 0;
    if (width && width->data.size() == 4) {
      std::memcpy(&value, width->data.data(), 4);
    }
    return value;
  }
};

TEST_F(ModuleWineTest, ChangesThenChangesNothingThenChecksWithoutWriting) {
  const struct {
    const char* step;
    int width;  // the wanted printer.width
    bool check;
    bool changed;
    const char* settingsChanged;
    uint32_t widthAfter;  // what the spooler holds afterwards
  } steps[] = {
      {"a change", 640, false, true, R"(["layout.ScalingMode", "printer.width"])", 640},
      {"no change", 640, false, false, "[]", 640},
      {"check mode", 700, true, true, R"(["printer.width"])", 640},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    json arguments;  // written with its keys sorted, so settings are written in that order
    arguments["printer"] = Narrow(m_printer.Name());
    arguments["settings"]["printer.width"] = step.width;
    arguments["settings"]["layout.ScalingMode"] = 3;
    arguments["_ansible_check_mode"] = step.check;
    arguments["_ansible_diff"] = true;
    arguments["_ansible_module_name"] = "korvane_settings";
    const json result = RunModule(arguments, 0);
    EXPECT_EQ(result["changed"], step.changed) << result.dump();
    EXPECT_EQ(result["settings_changed"], json::parse(step.settingsChanged));
    EXPECT_EQ(result["printer"], Narrow(m_printer.Name()));
    EXPECT_EQ(result["diff"]["after"].value("printer.width", step.width), step.width);
    EXPECT_EQ(Width(), step.widthAfter);
  }
}

TEST_F(ModuleWineTest, RefusesBadArgumentsNamingThem) {
  const struct {
    const char* arguments;
    const char* named;
  } cases[] = {
      {R"({"settings": {"printer.width": 1}, "store": "C:\\printers"})", "store:"},
      {R"({"settings": {"printer.width": 1}, "colour": 1})", "colour"},
      {R"({"settings": {"printer.width": "wide"}})", "settings \"printer.width\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    json arguments = json::parse(c.arguments);
    arguments["printer"] = Narrow(m_printer.Name());
    const json result = RunModule(arguments, 1);
    EXPECT_EQ(result["failed"], true);
    EXPECT_NE(result["msg"].get<std::string>().find(c.named), std::string::npos) << result["msg"];
  }
  EXPECT_EQ(Width(), 576u);
}

// Ansible runs a module from a copy in a temporary folder, without korvane.dll beside it: the
// module then loads the library from an absolute folder of the PATH, and never from the current
// folder, neither as such nor through a relative PATH entry.
TEST_F(ModuleWineTest, RunsFromACopyWithTheLibraryOnThePathNeverFromTheCurrentFolder) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"korvane-module-" + m_printer.Name();
  const std::wstring copy = folder + L"\\korvane_settings.exe";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CopyFileW((ProgramFolder() + L"korvane_settings.exe").c_str(), copy.c_str(), FALSE));
  std::wstring path(32767, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  // ProgramFolder() holds korvane.dll.
  const struct {
    const char* where;
    std::wstring current;    // the module's current folder
    std::wstring pathFirst;  // put before the PATH
    int width;
  } cases[] = {
      {"nowhere", folder, L"", 0},
      {"in the current folder", ProgramFolder(), L"", 0},
      {"on the PATH relative to the current folder", ProgramFolder(), L".;", 0},
      {"on the PATH", folder, ProgramFolder() + L";", 610},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    json arguments;
    arguments["printer"] = Narrow(m_printer.Name());
    arguments["settings"]["printer.width"] = c.width == 0 ? 600 : c.width;
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (c.pathFirst + path).c_str()));
    const json result = RunModule(arguments, c.width == 0 ? 1 : 0, copy, c.current.c_str());
    SetEnvironmentVariableW(L"PATH", path.c_str());
    if (c.width == 0) {
      EXPECT_NE(result.value("msg", "").find("cannot load korvane.dll"), std::string::npos)
          << result.dump();
      EXPECT_EQ(Width(), 576u);
    } else {
      EXPECT_EQ(result["changed"], true) << result.dump();
      EXPECT_EQ(Width(), 610u);
    }
  }
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace korvane::wine
