// One import of a loaded module pointed elsewhere for a while: the slot of its import address
// table that the loader filled for DLL!function holds `replacement` from construction to
// destruction, so the module's calls of that function go there. Tests stand in for a spooler
// function this way, and the bench logs the spooler calls of korvane.dll and of its own code.
#ifndef KORVANE_TESTS_WINE_IMPORT_HOOK_H
#define KORVANE_TESTS_WINE_IMPORT_HOOK_H

#include <windows.h>

namespace korvane::wine {

class ImportHook {
 public:
  // `dll` is compared without regard to case. When the module does not import the function by
  // name from that DLL, nothing changes and the hook is empty (false).
  ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  explicit operator bool() const { return m_slot != nullptr; }

 private:
  void* Exchange(void* value);

  void** m_slot = nullptr;
  void* m_original = nullptr;
};

}  // namespace korvane::wine

#endif  // KORVANE_TESTS_WINE_IMPORT_HOOK_H
