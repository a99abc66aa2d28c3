// Windows: the system's preferred random generator, the shell's "open", and the console's
// Ctrl-C handler.
#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>

#include <fstream>

#include "tools/client/text.h"
#include "tools/serve/serve_platform.h"

namespace korvane::tool::serve {
namespace {

// Supplies random bytes, opens the browser through a small redirect page, and blocks a thread
// until the console is interrupted. The page sits in a new, randomly named folder that the
// launcher's destructor removes. The interrupt side shares this one event: InterruptWaiter's
// constructor creates it, the console handler or Interrupt() sets it, and Wait() blocks on it, so
// only one InterruptWaiter may exist at a time.
HANDLE g_interrupted = nullptr;

// Runs on a thread the system starts, so it reaches the waiting thread through the event alone.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    ::SetEvent(g_interrupted);
    return TRUE;
  }
  return FALSE;
}

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

bool SystemRandom(uint8_t* bytes, size_t size) {
  return BCRYPT_SUCCESS(
      ::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

BrowserLauncher::~BrowserLauncher() {
  // Empty when Open never got as far as making its folder. The page goes first, because only an
  // empty folder can be removed.
  if (!m_folder.empty()) {
    ::DeleteFileW(Wide(m_folder + "\\open.html").c_str());
    ::RemoveDirectoryW(Wide(m_folder).c_str());
  }
}

bool BrowserLauncher::Open(const std::string& url, std::string& error) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size needed, not a length written.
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
  for (uint8_t byte : random) {
    name += "0123456789abcdef"[byte >> 4];
    name += "0123456789abcdef"[byte & 0xF];
  }
  std::wstring folder(temp, length);
  folder += std::wstring(name.begin(), name.end());
  // A folder of the user's own under the user's temporary folder.
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    error = "cannot make a folder for the browser";
    return false;
  }
  // Recorded before the page is written, so the destructor cleans up even when a later step fails.
  m_folder = ToUtf8(std::u16string(folder.begin(), folder.end()));
  const std::wstring file = folder + L"\\open.html";
  {
    // The inner scope closes the file before the shell opens it.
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
  // ShellExecuteW reports success as a value above 32.
  if (result <= 32) {
    error = "the shell could not open a browser";
    return false;
  }
  return true;
}

InterruptWaiter::InterruptWaiter() {
  // Manual reset: once set it stays set, so a Wait() that starts after the interrupt returns at
  // once.
  g_interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWaiter::~InterruptWaiter() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::CloseHandle(g_interrupted);
  g_interrupted = nullptr;
}

void InterruptWaiter::Wait() {
  ::WaitForSingleObject(g_interrupted, INFINITE);
}

void InterruptWaiter::Interrupt() {
  ::SetEvent(g_interrupted);
}

}  // namespace korvane::tool::serve
