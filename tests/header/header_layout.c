/* The C reading of the public header, measured: the values of the constants and the sizes and
 * field offsets of the records, in the order header_layout_test.cpp lists them. */
#include <stddef.h>

#include "korvane/korvane.h"

/* Writes the C compiler's figures for the header into a caller's array and returns how many there
   are, for a C++ test to compare with its own. The entries carry no labels, so position alone
   pairs them: one added, dropped or moved here needs the same edit in the C++ list. */
size_t KorvaneCLayout(size_t* values, size_t capacity);

size_t KorvaneCLayout(size_t* values, size_t capacity) {
  /* The 10000 is added to a status code before the cast, so a code as low as -10000 still gives a
     small non-negative number instead of wrapping. */
  const size_t layout[] = {kValueInteger,
                           kValueString,
                           kValueRecord,
                           kValueFontPair,
                           kValueLayout,
                           kArrayInteger,
                           kArrayByte,
                           kArrayString,
                           kArrayRecord,
                           kArrayFontPair,
                           kArrayLayout,
                           (size_t)(kStatusOk + 10000),
                           (size_t)(kStatusMissingArgument + 10000),
                           sizeof(ValueType),
                           sizeof(KorvaneChar),
                           sizeof(OpaqueRecord),
                           sizeof(LayoutRecord),
                           sizeof(IntPair),
                           offsetof(IntPair, second),
                           sizeof(FontSubstitutePair),
                           offsetof(FontSubstitutePair, trueTypeFace),
                           offsetof(FontSubstitutePair, reserved1),
                           offsetof(FontSubstitutePair, reserved2),
                           offsetof(FontSubstitutePair, deviceFont),
                           offsetof(FontSubstitutePair, reserved3),
                           sizeof(StringBuffer),
                           offsetof(StringBuffer, capacity),
                           offsetof(StringBuffer, required)};
  const size_t count = sizeof(layout) / sizeof(layout[0]);
  size_t i;
  /* A short array is filled only as far as it goes; capacity 0 writes nothing. */
  for (i = 0; i < count && i < capacity; ++i) {
    values[i] = layout[i];
  }
  /* The full count, even when fewer were written: capacity 10 stores 10 values and still returns
     28. */
  return count;
}
