// Windows: the system's preferred random generator, _heapmin(), the type of the standard output,
// a file that grants its user alone, the shell's "open", and the console's Ctrl-C handler.
#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <malloc.h>

#include <fstream>

#include "tools/client/text.h"
#include "tools/serve/serve_platform.h"

namespace korvane::tool::serve {
namespace {

// Shared by the console handler, Wait() and Interrupt(). The InterruptWaiter constructor assigns
// it without looking at the old value, so only one waiter may exist at a time.
HANDLE g_interrupted = nullptr;

// Windows calls this on a thread of its own, so it only signals the event. For Ctrl-C and
// Ctrl-Break, TRUE keeps the default handler from ending the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    ::SetEvent(g_interrupted);
    return TRUE;
  }
  return FALSE;
}

// wchar_t has 16 bits on Windows, so UTF-16 units copy one to one and surrogate pairs stay whole.
std::wstring Wide(const std::string& utf8) {
  const std::u16string text = ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

bool SystemRandom(uint8_t* bytes, size_t size) {
  return BCRYPT_SUCCESS(
      ::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void GiveBackFreeMemory() {
  ::_heapmin();
}

bool StandardOutputIsTerminal() {
  return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool PrivateFile::Open(const std::string& path, std::string& error) {
  // A new file's access list names the user alone, and inherits nothing from its folder.
  std::wstring descriptor;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // The call puts the SID behind the TOKEN_USER and points User.Sid into this same buffer, so
    // the buffer must outlive the conversion. A SID takes at most 68 bytes, so 256 is enough.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    LPWSTR sid = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      // P blocks inherited entries; the single A entry allows FA, full file access, to this SID.
      descriptor = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
    }
    ::CloseHandle(token);
  }
  PSECURITY_DESCRIPTOR security = nullptr;
  // An empty descriptor means that one of the steps above failed; giving up here keeps a file from
  // being created with default access.
  if (descriptor.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                descriptor.c_str(), SDDL_REVISION_1, &security, nullptr)) {
    error = "cannot make " + path + " private: the user's account is not known";
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), security, FALSE};
  // With FILE_APPEND_DATA and no FILE_WRITE_DATA, each write lands at the end of the file. Other
  // processes may read it meanwhile, but not open it for writing.
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                    &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(security);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  m_path = path;
  m_handle = reinterpret_cast<intptr_t>(file);
  return true;
}

// Adds no line break of its own. A short write counts as failure, though part of the line may then
// be in the file.
bool PrivateFile::Append(const std::string& line, std::string& error) {
  DWORD wrote = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(m_handle), line.data(), static_cast<DWORD>(line.size()),
                   &wrote, nullptr) ||
      wrote != line.size()) {
    error = "cannot write to " + m_path + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  return true;
}

PrivateFile::~PrivateFile() {
  if (m_handle != -1) {
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  }
}

// The page must go first, since only an empty folder can be removed.
BrowserLauncher::~BrowserLauncher() {
  if (!m_folder.empty()) {
    ::DeleteFileW(Wide(m_folder + "\\open.html").c_str());
    ::RemoveDirectoryW(Wide(m_folder).c_str());
  }
}

// The shell is given the path of a small page that redirects to the url, not the url itself. The
// page stays on disk until the launcher is destroyed, so the launcher must outlive the browser's
// reading of it.
bool BrowserLauncher::Open(const std::string& url, std::string& error) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  // When the buffer is too small, the call returns the size it needs, which is above MAX_PATH.
  if (length == 0 || length > MAX_PATH) {
    error = "no temporary folder";
    return false;
  }
  uint8_t random[8];
  if (!SystemRandom(random, sizeof(random))) {
    error = "no random source";
    return false;
  }
  std::string name = "korvane-serve-";
  // High half first: byte 0x3C gives '3' (60 >> 4 = 3), then 'c' (60 & 0xF = 12). Eight bytes make
  // 16 digits.
  for (uint8_t byte : random) {
    name += "0123456789abcdef"[byte >> 4];
    name += "0123456789abcdef"[byte & 0xF];
  }
  std::wstring folder(temp, length);
  folder += std::wstring(name.begin(), name.end());
  // A folder of the user's own under the user's temporary folder.
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    // Also reached when the name already exists, so a folder made by someone else is not used.
    error = "cannot make a folder for the browser";
    return false;
  }
  // Set before the page is written, so the destructor also cleans up when a later step fails.
  m_folder = ToUtf8(std::u16string(folder.begin(), folder.end()));
  const std::wstring file = folder + L"\\open.html";
  {
    // The block closes the stream, and so flushes the page, before the shell opens it.
    std::ofstream page(file.c_str(), std::ios::binary | std::ios::trunc);
    page << "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url="
         << url << "\"><title>korvane</title>\n";
    if (!page) {
      error = "cannot write the page that opens the browser";
      return false;
    }
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; the result is not a real handle.
  if (result <= 32) {
    error =
        "no browser could be opened on this machine (the shell has none for a page); open "
        "the address yourself";
    return false;
  }
  return true;
}

InterruptWaiter::InterruptWaiter() {
  // Reset by each wait that it ends: a second Ctrl-C ends the next wait.
  g_interrupted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// The handler is removed before the event it signals is closed.
InterruptWaiter::~InterruptWaiter() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::CloseHandle(g_interrupted);
  g_interrupted = nullptr;
}

// Returns at once if an interrupt came before the call; several that came before it count as one.
void InterruptWaiter::Wait() {
  ::WaitForSingleObject(g_interrupted, INFINITE);
}

void InterruptWaiter::Interrupt() {
  ::SetEvent(g_interrupted);
}

}  // namespace korvane::tool::serve
