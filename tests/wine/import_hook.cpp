/*
 * Finds the import address table slot of one function in a loaded module and swaps the pointer
 * held there. The constructor searches and installs the replacement through Exchange, and the
 * destructor hands the saved original to the same method. A null m_slot marks a search without a
 * match, and then neither writes anything. The module must stay loaded while the hook lives,
 * because the destructor writes into its memory.
 */
#include "tests/wine/import_hook.h"

#include <cstdint>
#include <cstring>

namespace korvane::wine {

// Walks the module's import descriptors, as the loader left them in memory: for the named DLL,
// the name table (OriginalFirstThunk) and the address table (FirstThunk) run side by side.
ImportHook::ImportHook(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) {
    return;
  }
  auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
  for (; import->Name != 0 && m_slot == nullptr; ++import) {
    // Without a name table the functions cannot be matched by name, as the loader has overwritten
    // the address table with addresses.
    if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), dll) != 0 ||
        import->OriginalFirstThunk == 0) {
      continue;
    }
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        continue;
      }
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        m_slot = reinterpret_cast<void**>(&slots->u1.Function);
        break;
      }
    }
  }
  if (m_slot != nullptr) {
    m_original = Exchange(replacement);
  }
}

ImportHook::~ImportHook() {
  if (m_slot != nullptr) {
    Exchange(m_original);
  }
}

void* ImportHook::Exchange(void* value) {
  DWORD protection = 0;
  // The slot's page may be read-only, so it is made writable for the store; the second call
  // restores the protection saved here.
  VirtualProtect(m_slot, sizeof(void*), PAGE_READWRITE, &protection);
  void* previous = *m_slot;
  *m_slot = value;
  VirtualProtect(m_slot, sizeof(void*), protection, &protection);
  return previous;
}

}  // namespace korvane::wine
