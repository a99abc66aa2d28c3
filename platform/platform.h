// The one header through which library code reaches the spooler, the kernel and the text
// conversions. On Windows these are the system's own; elsewhere the simulated spooler declares
// the same names, constants and structure layouts.
#ifndef KORVANE_PLATFORM_PLATFORM_H
#define KORVANE_PLATFORM_PLATFORM_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>
#else
#include "platform/sim/win_api.h"
#endif

#include <string>

namespace korvane {

// The library's strings are char16_t; the platform's WCHAR has the same width and encoding.
static_assert(sizeof(WCHAR) == sizeof(char16_t), "WCHAR is a 16-bit code unit");

inline const WCHAR* AsWide(const char16_t* text) {
  return reinterpret_cast<const WCHAR*>(text);
}
inline WCHAR* AsWide(char16_t* text) {
  return reinterpret_cast<WCHAR*>(text);
}
inline const char16_t* FromWide(const WCHAR* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// The registry key under which every store keeps its values.
inline constexpr char16_t kPrinterDriverDataKey[] = u"PrinterDriverData";

}  // namespace korvane

#endif  // KORVANE_PLATFORM_PLATFORM_H
