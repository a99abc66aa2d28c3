// Windows: the journals are kept under %ProgramData%\Korvane\history\, one file a printer.
// The folder is made as a plain folder for now; its access control list is to come.
#include <windows.h>

#include <shlobj.h>

#include <string>

#include "tools/client/journal_file.h"
#include "tools/client/text.h"
#include "tools/client/windows/journal_location.h"

namespace korvane::tool {
namespace {

// %ProgramData%\Korvane\history, UTF-8, without a trailing backslash; empty when unknown.
std::string HistoryFolder() {
  PWSTR known = nullptr;
  std::string folder;
  if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK) {
    folder = ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(known)));
  }
  ::CoTaskMemFree(known);
  return folder.empty() ? folder : folder + "\\Korvane\\history";
}

bool MakeFolder(const std::string& folder, std::string& error) {
  const std::u16string wide = ToUtf16(folder);
  if (::CreateDirectoryW(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr) ||
      ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  error = "cannot make the folder " + folder + " (error " + std::to_string(::GetLastError()) + ")";
  return false;
}

}  // namespace

bool WindowsJournalPlace(const std::u16string& printer, JournalPlace& place, std::string& error) {
  const std::string folder = HistoryFolder();
  if (folder.empty()) {
    error = "the program-data folder is not known";
    return false;
  }
  place.file = folder + "\\" + JournalFileName(printer) + ".jsonl";
  place.model.clear();
  return true;
}

bool PrepareJournalFolder(const JournalPlace& place, std::string& error) {
  const size_t history = place.file.rfind('\\');
  const size_t korvane =
      history == std::string::npos ? history : place.file.rfind('\\', history - 1);
  if (korvane == std::string::npos) {
    error = "the journal's folder is not known";
    return false;
  }
  return MakeFolder(place.file.substr(0, korvane), error) &&
         MakeFolder(place.file.substr(0, history), error);
}

}  // namespace korvane::tool
