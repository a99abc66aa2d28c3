// Decimal text conversions of the library's own, so both builds behave alike.
#ifndef KORVANE_PLATFORM_DECIMAL_H
#define KORVANE_PLATFORM_DECIMAL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Reads text as _wtoi and atoi do: leading white space skipped, one optional sign, decimal digits
// up to the first other character. No digits give 0; values beyond the 32-bit range saturate at
// the nearest 32-bit limit. Never reads past the view. Wide text is read as the platform's _wtoi
// reads it, Unicode white space and the decimal digits of other scripts (full-width, Arabic-Indic,
// ...) included; narrow text as atoi, ASCII only.
int32_t ParseDecimal(std::u16string_view text);
int32_t ParseDecimal(std::string_view text);

// The integer as "%d" forms it: a minus sign for negative values, no padding.
std::u16string FormatDecimal(int32_t value);
std::string FormatDecimalNarrow(int32_t value);

}  // namespace korvane

#endif  // KORVANE_PLATFORM_DECIMAL_H
