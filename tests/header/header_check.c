/* The public header read as C: every name a C caller uses exists, the value type codes are
 * constant expressions of uint32_t, and the exports have their C types. Built for each C
 * standard the header supports. */
#include "korvane/korvane.h"

/* Constant expressions: usable as case labels. */
int korvane_is_array_code(uint32_t type);
int korvane_is_array_code(uint32_t type) {
  switch (type) {
    case kArrayInteger:
    case kArrayByte:
    case kArrayString:
    case kArrayRecord:
    case kArrayFontPair:
    case kArrayLayout:
      return 1;
    case kValueInteger:
    case kValueString:
    case kValueRecord:
    case kValueFontPair:
    case kValueLayout:
    default:
      return 0;
  }
}

/* The exports with the types a C caller's function pointers have. */
typedef KorvaneBool(KORVANE_CALL* GetValueStringFunction)(KorvaneEngine*, const KorvaneChar*,
                                                          uint32_t, StringBuffer*);
GetValueStringFunction korvane_get_value_string(void);
GetValueStringFunction korvane_get_value_string(void) {
  return &GetValueString;
}

int korvane_status_is_ok(int32_t status);
int korvane_status_is_ok(int32_t status) {
  OpaqueRecord record;
  LayoutRecord layout;
  FontSubstitutePair pair;
  IntPair numbers;
  ValueType type = kValueLayout;
  (void)record;
  (void)layout;
  (void)pair;
  (void)numbers;
  (void)type;
  return status == kStatusOk && status != kStatusMissingArgument;
}
