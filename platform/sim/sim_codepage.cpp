// Text conversions of the simulated platform. Its ANSI code page is Windows-1252: bytes below 0x80
// and from 0xA0 up are the Unicode characters of the same value; 0x80-0x9F carry the typographic
// characters below, and the five bytes the code page leaves undefined map to the C1 controls of
// the same value, as the platform's own table does.
#include <array>
#include <cstddef>

#include "platform/sim/win_api.h"

namespace {

constexpr UINT kWindows1252 = 1252;

constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

bool IsAnsiCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == kWindows1252;
}

char16_t ToUnicode(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : static_cast<char16_t>(byte);
}

// The 1252 byte of a UTF-16 code unit, or false when the code page has none.
bool ToAnsi(char16_t unit, unsigned char& byte) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    byte = static_cast<unsigned char>(unit);
    return true;
  }
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == unit) {
      byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Resolves a length of -1 to the length of the NUL-terminated text, terminator included.
template <typename Unit>
int InputLength(const Unit* text, int length) {
  if (length != -1) {
    return length;
  }
  int count = 0;
  while (text[count] != 0) {
    ++count;
  }
  return count + 1;
}

// Checks the arguments both conversions share; false (with the last error set) when they are bad.
bool ValidArguments(UINT codePage, const void* input, int inputLength, const void* output,
                    int outputSize) {
  if (!IsAnsiCodePage(codePage) || input == nullptr || inputLength == 0 || inputLength < -1 ||
      outputSize < 0 || (output == nullptr && outputSize > 0) || input == output) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD /*dwFlags*/, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (!ValidArguments(CodePage, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar)) {
    return 0;
  }
  const int count = InputLength(lpMultiByteStr, cbMultiByte);
  if (cchWideChar == 0) {
    return count;
  }
  if (cchWideChar < count) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    lpWideCharStr[i] = ToUnicode(static_cast<unsigned char>(lpMultiByteStr[i]));
  }
  return count;
}

int WideCharToMultiByte(UINT CodePage, DWORD /*dwFlags*/, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (!ValidArguments(CodePage, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte)) {
    return 0;
  }
  const int count = InputLength(lpWideCharStr, cchWideChar);
  if (cbMultiByte != 0 && cbMultiByte < count) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const char defaultChar = lpDefaultChar != nullptr ? *lpDefaultChar : '?';
  bool usedDefault = false;
  for (int i = 0; i < count; ++i) {
    unsigned char byte = 0;
    if (!ToAnsi(lpWideCharStr[i], byte)) {
      byte = static_cast<unsigned char>(defaultChar);
      usedDefault = true;
    }
    if (cbMultiByte != 0) {
      lpMultiByteStr[i] = static_cast<char>(byte);
    }
  }
  if (lpUsedDefaultChar != nullptr) {
    *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  }
  return count;
}
