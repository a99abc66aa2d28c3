// Runs a caller's program against a printer of its own in Wine's spooler, and checks through the
// spooler what the program stored:
//   consumer_runner MODE PROGRAM.exe
// The printer has a DEVMODE with an OEM area and the string "font.placeholder"; PROGRAM gets its
// name and MODE as arguments, must exit with 0 and must have stored MODE as the REG_DWORD
// "cutter.DocEnd.Mode". Exits with 0 when both hold.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/wine/wine_printer.h"

namespace {

using korvane::wine::Bytes;
using korvane::wine::WinePrinter;

// A Unix path as Wine sees it: drive Z: is the root folder.
std::wstring WindowsPath(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide.front() == L'/') {
    wide.insert(0, L"Z:");
  }
  for (wchar_t& c : wide) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return wide;
}

// Runs the program with the console's own handles and returns its exit status.
DWORD Run(const std::wstring& program, const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    std::fprintf(stderr, "CreateProcessW failed, error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

int RunConsumer(int mode, const std::string& program) {
  WinePrinter printer;
  if (!printer.SetDevMode(korvane::wine::MakeDevMode(printer.Name(), 64, Bytes(364, 0))) ||
      !printer.SetString(L"font.placeholder", L"Receipt A")) {
    std::fprintf(stderr, "the printer does not take its DEVMODE or string\n");
    return 1;
  }
  std::fflush(stdout);
  const DWORD status =
      Run(WindowsPath(program), L"\"" + printer.Name() + L"\" " + std::to_wstring(mode));
  if (status != 0) {
    std::fprintf(stderr, "%s exited with %lu\n", program.c_str(), status);
    return 1;
  }
  const auto stored = printer.GetData(L"cutter.DocEnd.Mode");
  const Bytes expected{static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8),
                       static_cast<uint8_t>(mode >> 16), static_cast<uint8_t>(mode >> 24)};
  if (!stored || stored->type != REG_DWORD || stored->data != expected) {
    std::fprintf(stderr, "the spooler does not hold cutter.DocEnd.Mode = %d\n", mode);
    return 1;
  }
  std::printf("the spooler holds cutter.DocEnd.Mode = %d\n", mode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer_runner MODE PROGRAM.exe\n");
    return 2;
  }
  try {
    return RunConsumer(std::atoi(argv[1]), argv[2]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
