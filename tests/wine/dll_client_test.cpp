// The README's example program, examples/dll_client, run under Wine against a printer of Wine's
// spooler that holds a string setting and a substitution table: it prints what it read.
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

// A handle closed on destruction.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : m_handle(handle) {}
  ~ScopedHandle() {
    if (m_handle != nullptr) {
      CloseHandle(m_handle);
    }
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE Get() const { return m_handle; }
  HANDLE* Out() { return &m_handle; }
  void Reset() {
    CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle;
};

struct ClientRun {
  DWORD exitCode = 0;
  std::string output;  // stdout and stderr, without carriage returns
};

// Runs dll_client.exe from the program's folder with `argument` and collects what it prints.
ClientRun RunClient(const std::wstring& argument) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  ScopedHandle readEnd;
  ScopedHandle writeEnd;
  if (!CreatePipe(readEnd.Out(), writeEnd.Out(), &inherit, 0) ||
      !SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0)) {
    ADD_FAILURE() << "CreatePipe, error " << GetLastError();
    return {};
  }
  const std::wstring program = ProgramFolder() + L"dll_client.exe";
  std::wstring commandLine = L"\"" + program + L"\" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.Get();
  startup.hStdError = writeEnd.Get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW(" << Narrow(program) << "), error " << GetLastError();
    return {};
  }
  ScopedHandle processHandle(process.hProcess);
  ScopedHandle threadHandle(process.hThread);
  writeEnd.Reset();  // the pipe ends when the child's copy closes

  ClientRun run;
  char chunk[512];
  DWORD read = 0;
  while (ReadFile(readEnd.Get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    for (DWORD i = 0; i < read; ++i) {
      if (chunk[i] != '\r') {
        run.output.push_back(chunk[i]);
      }
    }
  }
  EXPECT_EQ(WaitForSingleObject(processHandle.Get(), 60000), WAIT_OBJECT_0);
  GetExitCodeProcess(processHandle.Get(), &run.exitCode);
  return run;
}

// The printer holds a string setting and a substitution table of two pairs; with a DEVMODE of
// Wine's own there is no OEM area, so the single value is not read while the array still is.
TEST(DllClientTest, PrintsWhatThePrinterHolds) {
  struct Case {
    bool oemArea;
    const char* printed;  // after the line naming the printer
  };
  const Case cases[] = {
      {true,
       "OEM area: found\n"
       "font.placeholder = Receipt 80mm\n"
       "font.TTFSubstitutes: 2 pair(s)\n"
       "  Arial -> A\n"
       "  Courier New -> B\n"},
      {false,
       "OEM area: none\n"
       "font.placeholder: not read\n"
       "font.TTFSubstitutes: 2 pair(s)\n"
       "  Arial -> A\n"
       "  Courier New -> B\n"},
  };
  const wchar_t table[] = L"Arial\0A\0Courier New\0B\0";
  const auto* first = reinterpret_cast<const uint8_t*>(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oemArea ? "with an OEM area" : "without an OEM area");
    WinePrinter printer;
    if (c.oemArea) {
      ASSERT_TRUE(printer.SetDevMode(MakeDevMode(printer.Name(), 64, Bytes(364))));
    }
    ASSERT_TRUE(printer.SetString(L"font.placeholder", L"Receipt 80mm"));
    ASSERT_TRUE(
        printer.SetData(L"TTFontSubTable", REG_MULTI_SZ, Bytes(first, first + sizeof(table))));

    const ClientRun run = RunClient(printer.Name());
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "printer: " + Narrow(printer.Name()) + "\n" + c.printed);
  }
}

}  // namespace
}  // namespace korvane::wine
