// UTF-16 to UTF-8, for text that leaves the library's world: messages, listings, files.
#ifndef KORVANE_PLATFORM_UTF8_H
#define KORVANE_PLATFORM_UTF8_H

#include <string>
#include <string_view>

namespace korvane {

inline void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Converts the text, surrogate pairs included. False for text holding a lone surrogate, which
// UTF-8 cannot carry; `out` then shows it as U+FFFD.
inline bool Utf16ToUtf8(std::u16string_view text, std::string& out) {
  constexpr char32_t kReplacement = 0xFFFD;
  out.clear();
  out.reserve(text.size());
  bool wellFormed = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = kReplacement;
      wellFormed = false;
    }
    AppendUtf8(code, out);
  }
  return wellFormed;
}

}  // namespace korvane

#endif  // KORVANE_PLATFORM_UTF8_H
