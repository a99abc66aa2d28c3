// The tool's only way to a printer's settings: the library's twelve exported functions.
#ifndef KORVANE_TOOLS_CLIENT_SETTINGS_CLIENT_H
#define KORVANE_TOOLS_CLIENT_SETTINGS_CLIENT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "korvane/korvane.h"
#include "tools/client/value.h"

namespace korvane::tool {

// The twelve exports, by address.
struct LibraryExports {
  KorvaneEngine*(KORVANE_CALL* initialize)(uintptr_t) = nullptr;
  void(KORVANE_CALL* finalize)(KorvaneEngine**) = nullptr;
  int32_t(KORVANE_CALL* registerCallback)(KorvaneEngine*, void*, uintptr_t) = nullptr;
  int32_t(KORVANE_CALL* unregisterCallback)(KorvaneEngine*) = nullptr;
  bool(KORVANE_CALL* createDriverSetting)(KorvaneEngine*, void*) = nullptr;
  bool(KORVANE_CALL* deleteDriverSetting)(KorvaneEngine*) = nullptr;
  bool(KORVANE_CALL* getValue)(KorvaneEngine*, const char16_t*, uint32_t, uint32_t,
                               void*) = nullptr;
  bool(KORVANE_CALL* getValueString)(KorvaneEngine*, const char16_t*, uint32_t,
                                     StringBuffer*) = nullptr;
  bool(KORVANE_CALL* getArray)(KorvaneEngine*, const char16_t*, uint32_t, uint32_t, void*, uint32_t,
                               uint32_t*) = nullptr;
  bool(KORVANE_CALL* getArrayString)(KorvaneEngine*, const char16_t*, uint32_t, StringBuffer*,
                                     uint32_t, uint32_t*) = nullptr;
  bool(KORVANE_CALL* setValue)(KorvaneEngine*, const char16_t*, uint32_t, uint32_t,
                               const void*) = nullptr;
  bool(KORVANE_CALL* setArray)(KorvaneEngine*, const char16_t*, uint32_t, uint32_t, const void*,
                               uint32_t) = nullptr;
};

// Where the Windows build looks for korvane.dll.
enum class LibrarySearch {
  kProgramFolder,  // only beside the program
  // Beside the program, else in the system's search order (the PATH included): for a program
  // that runs from a copy of itself elsewhere, as Ansible runs a module from a temporary folder.
  kProgramFolderThenPath,
};

// The library the tool runs on: linked in on Linux; on Windows korvane.dll from the program's
// own folder (or as `search` says), kept loaded for the object's life.
class KorvaneLibrary {
 public:
  explicit KorvaneLibrary(LibrarySearch search = LibrarySearch::kProgramFolder)
      : m_search(search) {}
  KorvaneLibrary(const KorvaneLibrary&) = delete;
  KorvaneLibrary& operator=(const KorvaneLibrary&) = delete;
  ~KorvaneLibrary();

  // False with `error` set when the library or one of its exports cannot be found.
  bool Load(std::string& error);
  const LibraryExports& Exports() const { return m_exports; }

 private:
  LibrarySearch m_search;
  void* m_module = nullptr;
  LibraryExports m_exports;
};

// One engine of the library over one printer handle, from Initialize to Finalize. The handle
// stays the caller's.
class SettingsClient {
 public:
  explicit SettingsClient(const LibraryExports& exports) : m_exports(exports) {}
  SettingsClient(const SettingsClient&) = delete;
  SettingsClient& operator=(const SettingsClient&) = delete;
  ~SettingsClient();

  // Initialize, then CreateDriverSetting. False when no engine could be made. `complete` tells
  // whether the library found a usable DEVMODE with its OEM area; without one, single values
  // cannot be read and the layout record cannot be written, while the other requests work.
  bool Attach(void* printer, bool& complete);
  // CreateDriverSetting again: fresh sources and a fresh DEVMODE snapshot, so that what is read
  // next comes from the printer rather than from what this engine remembers of its own writes.
  bool Refresh();

  // The value of `key` as `type`. False when the library reports no such value.
  bool Get(std::u16string_view key, ValueType type, Value& value);
  // Writes `value` as its type. The library's result: it does not tell whether the value took.
  bool Set(std::u16string_view key, const Value& value);

 private:
  template <typename Element>
  bool ReadArray(std::u16string_view key, ValueType type, std::vector<Element>& elements);
  bool ReadString(std::u16string_view key, std::u16string& text);
  bool ReadStrings(std::u16string_view key, std::vector<std::u16string>& texts);

  const LibraryExports& m_exports;
  KorvaneEngine* m_engine = nullptr;
  void* m_printer = nullptr;
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_SETTINGS_CLIENT_H
