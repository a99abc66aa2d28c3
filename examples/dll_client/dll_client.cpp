// A configuration utility's use of korvane.dll: load it from the program's own folder by its full
// path (a bare name would let the system search other folders, where a planted korvane.dll could
// be found first), open the printer named on the command line, read a string setting into a
// character array of our own and the TrueType substitution table, print them, clean up.
//   dll_client "PRINTER NAME"
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korvane/korvane.h"

namespace {

constexpr char16_t kPlaceholder[] = u"font.placeholder";
constexpr char16_t kSubstitutes[] = u"font.TTFSubstitutes";

// Keys are passed with their length in characters, without the terminator.
template <size_t N>
constexpr uint32_t KeyLength(const char16_t (&)[N]) {
  return N - 1;
}

// An export by its plain name, with the function type the public header gives it.
template <typename Function>
Function Find(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// korvane.dll of this program's folder, loaded by its full path.
HMODULE LoadBesideProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return nullptr;
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  return LoadLibraryExW((path + L"korvane.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::string Utf8(const char16_t* text) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dll_client PRINTER\n");
    return 2;
  }
  std::wstring printerName(MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, printerName.data(),
                      static_cast<int>(printerName.size()));

  HMODULE dll = LoadBesideProgram();
  if (dll == nullptr) {
    std::fprintf(stderr, "korvane.dll does not load\n");
    return 1;
  }
  auto initialize = Find<KorvaneInitializeFn>(dll, "Initialize");
  auto finalize = Find<KorvaneFinalizeFn>(dll, "Finalize");
  auto createDriverSetting = Find<KorvaneCreateDriverSettingFn>(dll, "CreateDriverSetting");
  auto deleteDriverSetting = Find<KorvaneDeleteDriverSettingFn>(dll, "DeleteDriverSetting");
  auto getValueString = Find<KorvaneGetValueStringFn>(dll, "GetValueString");
  auto getArray = Find<KorvaneGetArrayFn>(dll, "GetArray");
  HANDLE printer = nullptr;
  if (initialize == nullptr || finalize == nullptr || createDriverSetting == nullptr ||
      deleteDriverSetting == nullptr || getValueString == nullptr || getArray == nullptr ||
      !OpenPrinterW(printerName.data(), &printer, nullptr)) {
    std::fprintf(stderr, "no such export or printer\n");
    FreeLibrary(dll);
    return 1;
  }

  // The printer handle stays ours: the library never closes it.
  KorvaneEngine* engine = initialize(1);
  const bool oemArea = createDriverSetting(engine, printer);
  std::printf("printer: %s\n", argv[1]);
  std::printf("OEM area: %s\n", oemArea ? "found" : "none");

  // A string into our own characters: ask for its length, then read it.
  korvane::StringBuffer text{nullptr, 0, 0};
  std::vector<char16_t> chars;
  if (getValueString(engine, kPlaceholder, KeyLength(kPlaceholder), &text)) {
    chars.resize(text.required);
    text.buffer = chars.data();
    text.capacity = text.required;
  }
  if (text.buffer != nullptr &&
      getValueString(engine, kPlaceholder, KeyLength(kPlaceholder), &text)) {
    std::printf("font.placeholder = %s\n", Utf8(chars.data()).c_str());
  } else {
    std::printf("font.placeholder: not read\n");
  }

  // An array: a call without a buffer gives the count, a second call fills a buffer that holds
  // that many elements (it copies nothing into a smaller one).
  uint32_t count = 0;
  std::vector<korvane::FontSubstitutePair> pairs;
  if (getArray(engine, kSubstitutes, KeyLength(kSubstitutes), korvane::kArrayFontPair, nullptr, 0,
               &count)) {
    pairs.resize(count);
    getArray(engine, kSubstitutes, KeyLength(kSubstitutes), korvane::kArrayFontPair, pairs.data(),
             static_cast<uint32_t>(pairs.size()), &count);
  }
  if (count <= pairs.size()) {
    std::printf("font.TTFSubstitutes: %u pair(s)\n", static_cast<unsigned>(count));
    for (uint32_t i = 0; i < count; ++i) {
      std::printf("  %s -> %s\n", Utf8(pairs[i].trueTypeFace).c_str(),
                  Utf8(pairs[i].deviceFont).c_str());
    }
  }

  deleteDriverSetting(engine);
  finalize(&engine);
  ClosePrinter(printer);
  FreeLibrary(dll);
  return 0;
}
