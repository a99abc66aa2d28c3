// A configuration utility in C++ built with CMake against the Korvane package: it sets the cutter
// mode at the end of a document, reads it back through the library and through the spooler, and
// reads a string setting into its own characters.
//   korvane_consumer "PRINTER NAME" MODE
#include <windows.h>
#include <winspool.h>

#include <korvane/korvane.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char16_t kMode[] = u"cutter.DocEnd.Mode";
constexpr char16_t kFont[] = u"font.placeholder";

template <size_t N>
constexpr uint32_t KeyLength(const char16_t (&)[N]) {
  return N - 1;  // keys are passed without their terminator
}

// The caller's printer handle, closed on destruction: the library never closes it.
struct PrinterCloser {
  void operator()(HANDLE printer) const { ClosePrinter(printer); }
};
using Printer = std::unique_ptr<void, PrinterCloser>;

// The engine, finalised on destruction (which also deletes its settings).
struct EngineFinalizer {
  void operator()(KorvaneEngine* engine) const { Finalize(&engine); }
};
using Engine = std::unique_ptr<KorvaneEngine, EngineFinalizer>;

// The mode as the spooler holds it: a REG_DWORD under the printer's PrinterDriverData key.
bool ModeInSpooler(HANDLE printer, int32_t& mode) {
  DWORD type = 0;
  DWORD needed = 0;
  DWORD value = 0;
  if (GetPrinterDataExW(printer, L"PrinterDriverData", reinterpret_cast<LPCWSTR>(kMode), &type,
                        reinterpret_cast<BYTE*>(&value), sizeof(value), &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof(value)) {
    return false;
  }
  mode = static_cast<int32_t>(value);
  return true;
}

// A string setting: its length first, then the characters into a buffer that holds them.
bool ReadString(KorvaneEngine* engine, std::u16string& text) {
  korvane::StringBuffer record{nullptr, 0, 0};
  if (!GetValueString(engine, kFont, KeyLength(kFont), &record)) {
    return false;
  }
  std::vector<char16_t> characters(record.required);
  record.buffer = characters.data();
  record.capacity = record.required;
  if (!GetValueString(engine, kFont, KeyLength(kFont), &record)) {
    return false;
  }
  text.assign(characters.data(), record.required - 1);
  return true;
}

std::string Narrow(const std::u16string& text) {
  const auto* wide = reinterpret_cast<LPCWSTR>(text.c_str());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow.data(), size, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane_consumer PRINTER MODE\n");
    return 2;
  }
  std::wstring name(MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, name.data(), static_cast<int>(name.size()));
  const int32_t mode = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));

  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) {
    std::fprintf(stderr, "no printer %s\n", argv[1]);
    return 1;
  }
  Printer printer(handle);
  Engine engine(Initialize(1));
  if (!engine || !CreateDriverSetting(engine.get(), printer.get())) {
    std::fprintf(stderr, "the library finds no settings on %s\n", argv[1]);
    return 1;
  }

  int32_t read = -1;
  int32_t stored = -1;
  const bool set = SetValue(engine.get(), kMode, KeyLength(kMode), korvane::kValueInteger, &mode) &&
                   GetValue(engine.get(), kMode, KeyLength(kMode), korvane::kValueInteger, &read) &&
                   ModeInSpooler(printer.get(), stored) && read == mode && stored == mode;
  std::printf("cutter.DocEnd.Mode: set %d, read %d, in the spooler %d\n", mode, read, stored);
  std::u16string font;
  const bool fontRead = ReadString(engine.get(), font);
  std::printf("font.placeholder: %s\n", fontRead ? Narrow(font).c_str() : "not stored");
  return set && fontRead ? 0 : 1;
}
