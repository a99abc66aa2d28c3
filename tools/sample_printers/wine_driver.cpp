#include "tools/sample_printers/wine_driver.h"

#include <winspool.h>

#include <cstdint>
#include <vector>

namespace korvane::wine {
namespace {

constexpr wchar_t kDriverFile[] = L"wineps.drv";

std::optional<SetupError> LastError(const std::string& step) {
  return SetupError{step, ::GetLastError()};
}

// True when the driver is registered and its data file (the PPD) is in place.
bool DriverInstalled() {
  DWORD needed = 0;
  DWORD count = 0;
  ::EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) {
    return false;
  }
  // Aligned for the structures the spooler lays at the buffer's start.
  std::vector<DRIVER_INFO_2W> buffer(needed / sizeof(DRIVER_INFO_2W) + 1);
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DRIVER_INFO_2W));
  if (!::EnumPrinterDriversW(nullptr, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()), size,
                             &needed, &count)) {
    return false;
  }
  for (DWORD i = 0; i < count && i < buffer.size(); ++i) {
    if (buffer[i].pName != nullptr && std::wstring(buffer[i].pName) == kWineDriverName) {
      return buffer[i].pDataFile != nullptr &&
             ::GetFileAttributesW(buffer[i].pDataFile) != INVALID_FILE_ATTRIBUTES;
    }
  }
  return false;
}

// Frees a module loaded as data.
class LoadedModule {
 public:
  explicit LoadedModule(HMODULE module) : m_module(module) {}
  ~LoadedModule() {
    if (m_module != nullptr) {
      ::FreeLibrary(m_module);
    }
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  HMODULE Get() const { return m_module; }

 private:
  HMODULE m_module;
};

// A file in a folder of its own under the temporary folder; both removed on destruction.
class TemporaryPpd {
 public:
  ~TemporaryPpd() {
    if (!m_path.empty()) {
      ::DeleteFileW(m_path.c_str());
    }
    if (!m_folder.empty()) {
      ::RemoveDirectoryW(m_folder.c_str());
    }
  }
  const std::wstring& Path() const { return m_path; }

  std::optional<SetupError> Write(const void* text, DWORD size) {
    wchar_t temp[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, temp) == 0) {
      return LastError("GetTempPathW");
    }
    const std::wstring folder =
        std::wstring(temp) + L"korvane-ppd-" + std::to_wstring(::GetCurrentProcessId());
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return LastError("CreateDirectoryW (a folder for the PPD)");
    }
    m_folder = folder;
    const std::wstring path = folder + L"\\generic.ppd";
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return LastError("CreateFileW (the PPD)");
    }
    m_path = path;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, text, size, &written, nullptr) && written == size;
    const std::optional<SetupError> error = ok ? std::nullopt : LastError("WriteFile (the PPD)");
    ::CloseHandle(file);
    return error;
  }

 private:
  std::wstring m_folder;
  std::wstring m_path;
};

}  // namespace

std::string SetupError::ToString() const {
  std::string text = step + ": error " + std::to_string(code);
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length != 0 && message != nullptr) {
    std::wstring wide(message, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
      wide.pop_back();
    }
    // The system's messages are ASCII in the languages Wine's prefixes start with; anything
    // else is left out rather than shown in another code page.
    std::string narrow;
    for (wchar_t unit : wide) {
      narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    if (!narrow.empty()) {
      text += " (" + narrow + ")";
    }
  }
  if (message != nullptr) {
    ::LocalFree(message);
  }
  return text;
}

SpoolerSetupLock::SpoolerSetupLock()
    : m_mutex(::CreateMutexW(nullptr, FALSE, L"Local\\KorvaneWineSpoolerSetup")) {
  if (m_mutex == nullptr) {
    m_error = LastError("CreateMutexW (the spooler set-up lock)");
    return;
  }
  const DWORD waited = ::WaitForSingleObject(m_mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    m_error = LastError("WaitForSingleObject (the spooler set-up lock)");
    return;
  }
  m_held = true;
}

SpoolerSetupLock::~SpoolerSetupLock() {
  if (m_held) {
    ::ReleaseMutex(m_mutex);
  }
  if (m_mutex != nullptr) {
    ::CloseHandle(m_mutex);
  }
}

// Wine's PostScript driver makes a printer's DEVMODE from the printer's PPD, its data file. Wine
// ships a generic PPD as resource 1 of type "PPDFILE" in winspool.drv (the one it uses for
// printers without a PPD of their own); it is written to a file for AddPrinterDriverExW, which
// copies it into the driver folder (APD_COPY_FROM_DIRECTORY).
std::optional<SetupError> EnsureWineDriver() {
  if (DriverInstalled()) {
    return std::nullopt;
  }
  const LoadedModule spooler(::LoadLibraryExW(L"winspool.drv", nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (spooler.Get() == nullptr) {
    return LastError("LoadLibraryExW (winspool.drv)");
  }
  HRSRC resource = ::FindResourceW(spooler.Get(), MAKEINTRESOURCEW(1), L"PPDFILE");
  HGLOBAL loaded = resource != nullptr ? ::LoadResource(spooler.Get(), resource) : nullptr;
  const void* text = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  const DWORD size = resource != nullptr ? ::SizeofResource(spooler.Get(), resource) : 0;
  if (text == nullptr || size == 0) {
    return SetupError{"FindResourceW (the generic PPD, PPDFILE 1 of winspool.drv)",
                      ERROR_RESOURCE_TYPE_NOT_FOUND};
  }
  TemporaryPpd ppd;
  if (std::optional<SetupError> error = ppd.Write(text, size)) {
    return error;
  }
  std::wstring dataFile = ppd.Path();
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<wchar_t*>(kWineDriverName);
  driver.pDriverPath = const_cast<wchar_t*>(kDriverFile);
  driver.pConfigFile = const_cast<wchar_t*>(kDriverFile);
  driver.pDataFile = dataFile.data();
  driver.pDefaultDataType = const_cast<wchar_t*>(L"RAW");
  if (!::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver),
                             APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY)) {
    return LastError("AddPrinterDriverExW (Wine PostScript Driver)");
  }
  return std::nullopt;
}

}  // namespace korvane::wine
