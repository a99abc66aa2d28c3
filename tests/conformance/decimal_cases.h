// Wide decimal text and the integer that the platform's _wtoi reads from it: the native suite
// holds the library's parse to these values, and the Win32 suite holds both the library's parse
// and the C runtime's _wtoi to them, so the table is known to say what the platform does.
//
// Header only: both suites include it.
#ifndef KORVANE_TESTS_CONFORMANCE_DECIMAL_CASES_H
#define KORVANE_TESTS_CONFORMANCE_DECIMAL_CASES_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace korvane::conformance {

struct DecimalCase {
  std::string what;
  std::u16string text;
  int32_t value;
};

inline std::vector<DecimalCase> DecimalCases() {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  std::vector<DecimalCase> cases = {
      // ASCII.
      {"zero", u"0", 0},
      {"digits", u"42", 42},
      {"leading zeroes", u"007", 7},
      {"many leading zeroes", u"000000000000000000000012", 12},
      {"letters after digits", u"12abc", 12},
      {"blank between digits", u"12 34", 12},
      {"letters only", u"abc", 0},
      {"letter first", u"a12", 0},
      {"empty", u"", 0},
      {"hexadecimal prefix", u"0x1F", 0},
      {"exponent", u"1e3", 1},
      // Signs.
      {"plus", u"+42", 42},
      {"minus", u"-42", -42},
      {"minus zero", u"-0", 0},
      {"sign alone", u"-", 0},
      {"two signs", u"+-1", 0},
      {"double minus", u"--1", 0},
      {"blank after the sign", u"- 1", 0},
      {"full-width plus", u"\uFF0B1", 0},
      {"full-width minus", u"\uFF0D1", 0},
      // White space.
      {"ASCII blanks", u"\t\n\v\f\r 9", 9},
      {"blanks only", u"   ", 0},
      {"no-break space", u"\u00A012", 12},
      {"ideographic space", u"\u30007", 7},
      {"other space separators",
       u"\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u202F\u205F5", 5},
      {"line and paragraph separators", u"\u2028\u20296", 6},
      {"next line is no blank", u"\u00855", 0},
      {"Mongolian vowel separator is no blank", u"\u180E5", 0},
      {"zero width space is no blank", u"\u200B5", 0},
      {"byte order mark is no blank", u"\uFEFF5", 0},
      {"information separator is no blank", u"\u001C5", 0},
      {"ideographic space after the sign", u"-\u30001", 0},
      // Mixed scripts.
      {"full-width then ASCII", u"\uFF112", 12},
      {"three scripts", u"\u0663\uFF14\u096B", 345},
      {"full-width with a sign", u"-\uFF11\uFF12", -12},
      {"ideographic space and full-width digits", u"\u3000\uFF11\uFF12", 12},
      {"full-width digits then a full-width letter", u"\uFF17\uFF21", 7},
      // Saturation.
      {"largest", u"2147483647", kMax},
      {"smallest", u"-2147483648", kMin},
      {"one above the largest", u"2147483648", kMax},
      {"one below the smallest", u"-2147483649", kMin},
      {"2 to the 32", u"4294967296", kMax},
      {"far above", u"99999999999999999999", kMax},
      {"far below", u"-99999999999999999999", kMin},
      {"full-width one above the largest",
       u"\uFF12\uFF11\uFF14\uFF17\uFF14\uFF18\uFF13\uFF16\uFF14\uFF18", kMax},
      {"Arabic-Indic one below the smallest",
       u"-\u0662\u0661\u0664\u0667\u0664\u0668\u0663\u0666\u0664\u0669", kMin},
  };
  // Every script's digits, each range checked at both ends: "1290" in its digits reads 1290, and
  // the code units just before its zero and just after its nine end the number.
  const struct {
    const char* script;
    char16_t zero;
  } scripts[] = {
      {"ASCII", 0x0030},      {"Arabic-Indic", 0x0660}, {"extended Arabic-Indic", 0x06F0},
      {"Devanagari", 0x0966}, {"Bengali", 0x09E6},      {"Gurmukhi", 0x0A66},
      {"Gujarati", 0x0AE6},   {"Oriya", 0x0B66},        {"Telugu", 0x0C66},
      {"Kannada", 0x0CE6},    {"Malayalam", 0x0D66},    {"Thai", 0x0E50},
      {"Lao", 0x0ED0},        {"Tibetan", 0x0F20},      {"Myanmar", 0x1040},
      {"Khmer", 0x17E0},      {"Mongolian", 0x1810},    {"full-width", 0xFF10},
  };
  for (const auto& s : scripts) {
    const auto digit = [&s](int value) { return static_cast<char16_t>(s.zero + value); };
    cases.push_back(
        {std::string(s.script) + " digits", {digit(1), digit(2), digit(9), digit(0)}, 1290});
    cases.push_back({std::string(s.script) + ": before its zero", {u'1', digit(-1)}, 1});
    cases.push_back({std::string(s.script) + ": after its nine", {u'1', digit(10)}, 1});
  }
  return cases;
}

}  // namespace korvane::conformance

#endif  // KORVANE_TESTS_CONFORMANCE_DECIMAL_CASES_H
