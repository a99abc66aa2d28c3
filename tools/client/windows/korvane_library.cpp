// Windows: korvane.dll from the program's own folder (or the PATH's folders), found by its
// undecorated export names.
#include "platform/platform.h"
#include "tools/client/settings_client.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvane::tool {
namespace {

// FARPROC and the exports' types differ; a cast through a function type without parameters is
// the conversion the compiler accepts without a warning.
template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& function, std::string& error) {
  const FARPROC address = ::GetProcAddress(module, name);
  if (address == nullptr) {
    error = std::string("korvane.dll does not export ") + name;
    return false;
  }
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return true;
}

// The folder of the running program, with its trailing backslash.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// A folder named from the drive or the network down (C:\x, \\server\x), not from the
// current folder, whatever that is when the program runs.
bool IsAbsolute(const std::wstring& folder) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return (folder.size() >= 3 && folder[1] == L':' && separator(folder[2])) ||
         (folder.size() >= 2 && separator(folder[0]) && separator(folder[1]));
}

// The absolute folders of the PATH, each with a trailing backslash, in order. Relative entries
// ("." among them) and empty ones would name the current folder, and are left out.
std::vector<std::wstring> PathFolders() {
  std::wstring path(::GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  const DWORD length = path.empty() ? 0
                                    : ::GetEnvironmentVariableW(L"PATH", path.data(),
                                                                static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  std::vector<std::wstring> folders;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (IsAbsolute(folder)) {
      folders.push_back(folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L'\\');
    }
    start = end + 1;
  }
  return folders;
}

// korvane.dll by its full path in `folder`, and its own imports only from that folder and the
// system folder: never from the current folder.
HMODULE LoadFrom(const std::wstring& folder) {
  return ::LoadLibraryExW((folder + L"korvane.dll").c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

KorvaneLibrary::~KorvaneLibrary() {
  if (m_module != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(m_module));
  }
}

bool KorvaneLibrary::Load(std::string& error) {
  const bool searchPath = m_search == LibrarySearch::kProgramFolderThenPath;
  std::vector<std::wstring> folders{ProgramFolder()};
  if (searchPath) {
    const std::vector<std::wstring> path = PathFolders();
    folders.insert(folders.end(), path.begin(), path.end());
  }
  HMODULE module = nullptr;
  DWORD failure = ERROR_MOD_NOT_FOUND;
  for (const std::wstring& folder : folders) {
    if (!IsAbsolute(folder)) {
      continue;
    }
    module = LoadFrom(folder);
    if (module != nullptr) {
      break;
    }
    // A korvane.dll that is there but does not load says more than a later folder without one.
    if (failure == ERROR_MOD_NOT_FOUND) {
      failure = ::GetLastError();
    }
  }
  if (module == nullptr) {
    error = std::string("cannot load korvane.dll from the program's folder") +
            (searchPath ? " or the PATH's folders" : "") + " (error " + std::to_string(failure) +
            ")";
    return false;
  }
  m_module = module;
  return Resolve(module, "Initialize", m_exports.initialize, error) &&
         Resolve(module, "Finalize", m_exports.finalize, error) &&
         Resolve(module, "RegisterCallback", m_exports.registerCallback, error) &&
         Resolve(module, "UnregisterCallback", m_exports.unregisterCallback, error) &&
         Resolve(module, "CreateDriverSetting", m_exports.createDriverSetting, error) &&
         Resolve(module, "DeleteDriverSetting", m_exports.deleteDriverSetting, error) &&
         Resolve(module, "GetValue", m_exports.getValue, error) &&
         Resolve(module, "GetValueString", m_exports.getValueString, error) &&
         Resolve(module, "GetArray", m_exports.getArray, error) &&
         Resolve(module, "GetArrayString", m_exports.getArrayString, error) &&
         Resolve(module, "SetValue", m_exports.setValue, error) &&
         Resolve(module, "SetArray", m_exports.setArray, error);
}

}  // namespace korvane::tool
