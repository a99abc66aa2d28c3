// korvane.dll loaded the way a caller loads it: LoadLibrary, then GetProcAddress by the
// undecorated export names. The function pointers have the public header's types, __stdcall
// included.
#ifndef KORVANE_TESTS_WINE_KORVANE_DLL_H
#define KORVANE_TESTS_WINE_KORVANE_DLL_H

#include <windows.h>

#include <string>

#include "korvane/korvane.h"

namespace korvane::wine {

class KorvaneDll {
 public:
  // Loads korvane.dll from the folder of the running program.
  KorvaneDll();
  // Loads the library at `path`. Throws std::runtime_error when it does not load or lacks one
  // of the twelve exports.
  explicit KorvaneDll(const std::wstring& path);
  ~KorvaneDll();

  KorvaneDll(const KorvaneDll&) = delete;
  KorvaneDll& operator=(const KorvaneDll&) = delete;

  const std::wstring& Path() const { return m_path; }
  HMODULE Module() const { return m_module; }

  decltype(&::Initialize) Initialize = nullptr;
  decltype(&::Finalize) Finalize = nullptr;
  decltype(&::RegisterCallback) RegisterCallback = nullptr;
  decltype(&::UnregisterCallback) UnregisterCallback = nullptr;
  decltype(&::CreateDriverSetting) CreateDriverSetting = nullptr;
  decltype(&::DeleteDriverSetting) DeleteDriverSetting = nullptr;
  decltype(&::GetValue) GetValue = nullptr;
  decltype(&::GetValueString) GetValueString = nullptr;
  decltype(&::GetArray) GetArray = nullptr;
  decltype(&::GetArrayString) GetArrayString = nullptr;
  decltype(&::SetValue) SetValue = nullptr;
  decltype(&::SetArray) SetArray = nullptr;

 private:
  std::wstring m_path;
  HMODULE m_module = nullptr;
};

// The folder of the running program, with a trailing backslash.
std::wstring ProgramFolder();

// Wide text of the tests (paths and printer names, all ASCII) as narrow text for messages.
std::string Narrow(const std::wstring& text);

}  // namespace korvane::wine

#endif  // KORVANE_TESTS_WINE_KORVANE_DLL_H
