// Korvane: read and change the settings of one installed receipt printer through the spooler.
//
// Calling order: Initialize, then CreateDriverSetting with a printer handle the caller opened,
// then any number of value and array requests, then DeleteDriverSetting and Finalize. The caller's
// printer handle stays the caller's: the library never closes it.
//
// Setting keys are arrays of 16-bit characters with an explicit length (no terminator needed).
// Counts and capacities are numbers of elements, never bytes. String values of the plain value
// and array functions are std::u16string objects, so a caller that passes them must be built with
// the same C++ toolchain as the library; callers holding plain character arrays read strings with
// GetValueString and GetArrayString instead.
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

#include <cstdint>

#if defined(_WIN32)
#define KORVANE_CALL __stdcall
#if defined(KORVANE_BUILDING_LIBRARY)
#define KORVANE_API extern "C" __declspec(dllexport)
#else
#define KORVANE_API extern "C" __declspec(dllimport)
#endif
#else
#define KORVANE_CALL
#define KORVANE_API extern "C" __attribute__((visibility("default")))
#endif

namespace korvane {

// Shape of the value a request names. Codes 0 to 4 are single values (GetValue, SetValue);
// codes 5 to 10 are arrays (GetArray, SetArray). Any other code makes the request fail.
enum ValueType : uint32_t {
  kValueInteger = 0,   // int32_t
  kValueString = 1,    // std::u16string
  kValueRecord = 2,    // OpaqueRecord
  kValueFontPair = 3,  // FontSubstitutePair
  kValueLayout = 4,    // LayoutRecord
  kArrayInteger = 5,   // int32_t elements
  kArrayByte = 6,      // uint8_t elements
  kArrayString = 7,    // std::u16string elements
  kArrayRecord = 8,    // OpaqueRecord elements
  kArrayFontPair = 9,  // FontSubstitutePair elements
  kArrayLayout = 10,   // LayoutRecord elements
};

// 192 bytes stored and returned byte for byte.
struct OpaqueRecord {
  uint8_t bytes[192];
};

// The layout record of the printer's DEVMODE, copied byte for byte.
struct LayoutRecord {
  uint8_t bytes[192];
};

// One row of the TrueType font substitution table. Names hold at most 31 code units and a NUL;
// in every pair the library fills, the reserved fields and every code unit behind a NUL are 0.
struct FontSubstitutePair {
  uint32_t reserved0;
  char16_t trueTypeFace[32];
  uint32_t reserved1;
  uint32_t reserved2;
  char16_t deviceFont[32];
  uint32_t reserved3;
};

struct IntPair {
  int32_t first;
  int32_t second;
};

// The caller's record for receiving one string. `required` is written by the library: the
// string's length plus one for the terminator.
struct StringBuffer {
  char16_t* buffer;   // null to ask for the length only
  uint32_t capacity;  // characters that `buffer` holds, terminator included
  uint32_t required;
};

static_assert(sizeof(OpaqueRecord) == 192, "OpaqueRecord is 192 bytes");
static_assert(sizeof(LayoutRecord) == 192, "LayoutRecord is 192 bytes");
static_assert(sizeof(FontSubstitutePair) == 144, "FontSubstitutePair is 144 bytes");
static_assert(sizeof(IntPair) == 8, "IntPair is 8 bytes");

// Status results of the callback functions.
constexpr int32_t kStatusOk = 1;
constexpr int32_t kStatusMissingArgument = -9998;

}  // namespace korvane

// The engine behind an engine handle; opaque to callers.
struct KorvaneEngine;

// Creates an engine. `host` must be non-zero; it is kept and never interpreted. Null on failure.
KORVANE_API KorvaneEngine* KORVANE_CALL Initialize(uintptr_t host);

// Destroys the engine held in *engine (deleting its settings first) and stores null there.
KORVANE_API void KORVANE_CALL Finalize(KorvaneEngine** engine);

// Stores a callback address and its context. Nothing in the library calls the callback.
KORVANE_API int32_t KORVANE_CALL RegisterCallback(KorvaneEngine* engine, void* callback,
                                                  uintptr_t context);
KORVANE_API int32_t KORVANE_CALL UnregisterCallback(KorvaneEngine* engine);

// Builds the settings sources over an open printer handle. False when the printer yields no
// usable DEVMODE; the requests that do not need it still work then.
KORVANE_API bool KORVANE_CALL CreateDriverSetting(KorvaneEngine* engine, void* printer);
KORVANE_API bool KORVANE_CALL DeleteDriverSetting(KorvaneEngine* engine);

// `value` points to one value of the shape that `type` names.
KORVANE_API bool KORVANE_CALL GetValue(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, void* value);
KORVANE_API bool KORVANE_CALL SetValue(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, const void* value);

// Reads a string into a plain character array. With a null `buffer` only `required` is set.
KORVANE_API bool KORVANE_CALL GetValueString(KorvaneEngine* engine, const char16_t* key,
                                             uint32_t keyLength, korvane::StringBuffer* out);

// Stores the element count into *count; copies the elements only when `buffer` is non-null and
// holds them all (a buffer that is too small is not a failure: compare the count with it).
KORVANE_API bool KORVANE_CALL GetArray(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, void* buffer,
                                       uint32_t capacity, uint32_t* count);
KORVANE_API bool KORVANE_CALL SetArray(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, const void* buffer,
                                       uint32_t count);

// Reads a string list into `records`; stores the string count into *count even when `records`
// is null or too short (both fail).
KORVANE_API bool KORVANE_CALL GetArrayString(KorvaneEngine* engine, const char16_t* key,
                                             uint32_t keyLength, korvane::StringBuffer* records,
                                             uint32_t recordCount, uint32_t* count);

#endif  // KORVANE_KORVANE_H
