/*
 * Loads a DLL and binds its exports by name to the public function pointers, looking in the
 * running program's folder by default. The path constructor either binds all of them or throws, so
 * a constructed object has no null pointer among them. The pointers must not be called after the
 * object is gone, since its destructor gives up its reference to the module.
 */
#include "tests/wine/korvane_dll.h"

#include <stdexcept>
#include <vector>

namespace korvane::wine {
namespace {

// Looks `name` up among the module's exports; a miss is recorded in `missing`.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function, std::string& missing) {
  FARPROC address = GetProcAddress(module, name);
  if (address == nullptr) {
    // Misses are joined as in "GetValue, SetValue", so that one exception can report them
    // together.
    missing += missing.empty() ? name : std::string(", ") + name;
    return;
  }
  // GetProcAddress returns every export as FARPROC; the header gives the real type.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw std::runtime_error("GetModuleFileNameW failed");
    }
    // A path that does not fit is cut and the call returns the buffer size, so length == size
    // means another try with twice the room: 260, then 520.
    if (length < path.size()) {
      std::wstring folder(path.data(), length);
      // Adding 1 keeps the separator: "Z:\t\a.exe" gives "Z:\t\".
      return folder.substr(0, folder.find_last_of(L"\\/") + 1);
    }
    path.resize(path.size() * 2);
  }
}

KorvaneDll::KorvaneDll() : KorvaneDll(ProgramFolder() + L"korvane.dll") {}

KorvaneDll::KorvaneDll(const std::wstring& path) : m_path(path) {
  m_module = LoadLibraryW(path.c_str());
  if (m_module == nullptr) {
    throw std::runtime_error("LoadLibraryW(" + Narrow(path) + ") failed, error " +
                             std::to_string(GetLastError()));
  }
  std::string missing;
  Resolve(m_module, "Initialize", Initialize, missing);
  Resolve(m_module, "Finalize", Finalize, missing);
  Resolve(m_module, "RegisterCallback", RegisterCallback, missing);
  Resolve(m_module, "UnregisterCallback", UnregisterCallback, missing);
  Resolve(m_module, "CreateDriverSetting", CreateDriverSetting, missing);
  Resolve(m_module, "DeleteDriverSetting", DeleteDriverSetting, missing);
  Resolve(m_module, "GetValue", GetValue, missing);
  Resolve(m_module, "GetValueString", GetValueString, missing);
  Resolve(m_module, "GetArray", GetArray, missing);
  Resolve(m_module, "GetArrayString", GetArrayString, missing);
  Resolve(m_module, "SetValue", SetValue, missing);
  Resolve(m_module, "SetArray", SetArray, missing);
  if (!missing.empty()) {
    // The destructor does not run when the constructor throws, so the module is released here.
    FreeLibrary(m_module);
    throw std::runtime_error(Narrow(path) + " does not export " + missing);
  }
}

KorvaneDll::~KorvaneDll() {
  FreeLibrary(m_module);
}

}  // namespace korvane::wine
