// The public header read as C++: the types in namespace korvane, the value type codes an
// enumeration with base uint32_t, keys and strings of char16_t. Built for each C++ standard the
// header supports.
#include "korvane/korvane.h"

#include <type_traits>

static_assert(std::is_same<std::underlying_type<korvane::ValueType>::type, uint32_t>::value,
              "the value type codes are 32-bit unsigned");
static_assert(std::is_same<KorvaneChar, char16_t>::value, "keys are char16_t in C++");
static_assert(korvane::kArrayLayout == 10, "the last value type code");

// The exports with the types C++ callers' function pointers have had so far.
using GetArrayStringFunction = bool(KORVANE_CALL*)(KorvaneEngine*, const char16_t*, uint32_t,
                                                   korvane::StringBuffer*, uint32_t, uint32_t*);
GetArrayStringFunction KorvaneGetArrayString();
GetArrayStringFunction KorvaneGetArrayString() {
  return &::GetArrayString;
}
