// Windows: the journals are kept under %ProgramData%\Korvane\history\, one file a printer, in a
// folder whose access control list lets every account read the journals and add to them, and
// lets only the system and administrators rename or remove a file (which a journal's move into
// its compressed files needs) or change the list.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <string>

#include "tools/client/journal_file.h"
#include "tools/client/text.h"
#include "tools/client/windows/journal_access.h"
#include "tools/client/windows/journal_location.h"

namespace korvane::tool {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string ErrorText(const std::string& what, DWORD code) {
  return what + " (error " + std::to_string(code) + ")";
}

// A security descriptor made from SDDL, freed with the object.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const wchar_t* sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                &m_descriptor, nullptr)) {
      m_descriptor = nullptr;
    }
  }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() { ::LocalFree(m_descriptor); }

  PSECURITY_DESCRIPTOR Get() const { return m_descriptor; }

  PACL Dacl() const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (m_descriptor == nullptr ||
        !::GetSecurityDescriptorDacl(m_descriptor, &present, &dacl, &defaulted) || !present) {
      return nullptr;
    }
    return dacl;
  }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

// The access list of `descriptor` as SDDL, as the system writes it; empty when it has none.
std::wstring DaclText(PSECURITY_DESCRIPTOR descriptor) {
  LPWSTR text = nullptr;
  if (descriptor == nullptr ||
      !::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return {};
  }
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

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

bool MakeFolder(const std::wstring& folder, const SECURITY_ATTRIBUTES* attributes, bool& made,
                std::string& error) {
  made = ::CreateDirectoryW(folder.c_str(), const_cast<SECURITY_ATTRIBUTES*>(attributes));
  if (made || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  error =
      ErrorText("cannot make the folder " + ToUtf8(std::u16string(folder.begin(), folder.end())),
                ::GetLastError());
  return false;
}

// Gives an existing history folder its list when it holds another one (made by an earlier
// version, or by hand). Only an account that may change the list (an administrator, the
// system) can; for any other the folder is used as it is.
void RepairAccess(const std::wstring& folder, const SecurityDescriptor& wanted) {
  PSECURITY_DESCRIPTOR found = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &found) != ERROR_SUCCESS) {
    return;
  }
  const bool same = DaclText(found) == DaclText(wanted.Get());
  ::LocalFree(found);
  if (!same) {
    ::SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, wanted.Dacl(), nullptr);
  }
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
  // Made and checked once a process; each append finds it there.
  static std::atomic<bool> ready = false;
  if (ready) {
    return true;
  }
  const size_t history = place.file.rfind('\\');
  const size_t korvane =
      history == std::string::npos ? history : place.file.rfind('\\', history - 1);
  if (korvane == std::string::npos) {
    error = "the journal's folder is not known";
    return false;
  }
  const SecurityDescriptor access(kHistoryFolderAccess);
  if (access.Get() == nullptr) {
    error = ErrorText("cannot make the journal folder's access list", ::GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), access.Get(), FALSE};
  const std::wstring folder = Wide(place.file.substr(0, history));
  bool made = false;
  if (!MakeFolder(Wide(place.file.substr(0, korvane)), nullptr, made, error) ||
      !MakeFolder(folder, &attributes, made, error)) {
    return false;
  }
  if (!made) {
    RepairAccess(folder, access);
  }
  ready = true;
  return true;
}

}  // namespace korvane::tool
