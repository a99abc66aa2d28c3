// Windows: korvane.dll from the program's own folder (or the PATH), found by its undecorated
// export names.
#include "platform/platform.h"
#include "tools/korvane/settings_client.h"

#include <string>

namespace korvane::tool {
namespace {

// FARPROC and the exports' types differ; a cast through a function type without parameters is
// the conversion the compiler accepts without a warning.
template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& function, std::string& error) {
  // The lookup is by exact, case-sensitive name.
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
  // GetModuleFileNameW does not tell the size it needs. A result that fills the buffer means the
  // path was cut, so the buffer doubles (260, 520, 1040 characters) until there is room to spare.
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
  // `C:\Tools\korvane.exe` gives `C:\Tools\`. Without a separator, npos + 1 wraps to 0 and the
  // result is empty.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

// The pointers in m_exports lead into the module and must not be called after this.
KorvaneLibrary::~KorvaneLibrary() {
  if (m_module != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(m_module));
  }
}

bool KorvaneLibrary::Load(std::string& error) {
  const std::wstring path = ProgramFolder() + L"korvane.dll";
  // With this flag and a full path, the search for the DLL's own dependencies starts in the DLL's
  // folder.
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const bool searchPath = m_search == LibrarySearch::kProgramFolderThenPath;
  // The bare name makes Windows use its standard search order, which includes the PATH.
  if (module == nullptr && searchPath) {
    module = ::LoadLibraryW(L"korvane.dll");
  }
  if (module == nullptr) {
    error = std::string("cannot load korvane.dll from the program's folder") +
            (searchPath ? " or the PATH" : "") + " (error " + std::to_string(::GetLastError()) +
            ")";
    return false;
  }
  // Stored before the exports are resolved, so the destructor releases the module even when one is
  // missing.
  m_module = module;
  // Stops at the first missing export, which `error` then names. The pointers after it are not
  // filled in, so m_exports is usable only when this returns true.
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
