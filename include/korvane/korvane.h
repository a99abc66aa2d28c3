/**
 * @mainpage Korvane
 *
 * Korvane is a library that a printer configuration utility loads into its own process to read
 * and change the settings of one installed receipt printer through the Windows spooler: the
 * paper cutter and cash-drawer kick for each moment of a job, the layout record, font
 * substitution and the driver's feature options.
 *
 * The whole interface is the header korvane.h: its description gives the calling order, the
 * setting keys, the value shapes, the string buffer protocol, who owns what and the rules for
 * threads; then come the twelve functions and the records they take.
 */
/**
 * @file korvane.h
 * @brief Read and change the settings of one installed receipt printer through the spooler.
 *
 * The whole interface is twelve plain functions with the platform's standard calling convention
 * (`__stdcall` on 32-bit Windows), exported by undecorated name, so that any language that can
 * call the Windows API can call them. The header compiles as C (C89 and later) and as C++
 * (C++11 and later). In C++ the types live in `namespace korvane` and the value type codes form
 * the enumeration korvane::ValueType; in C the same names are plain structs and constants of
 * `uint32_t`, of the same sizes.
 *
 * @section korvane_order Calling order
 * Initialize(), then CreateDriverSetting() with a printer handle that the caller opened, then any
 * number of value and array requests (GetValue(), GetValueString(), GetArray(),
 * GetArrayString(), SetValue(), SetArray()), then DeleteDriverSetting() and Finalize().
 * CreateDriverSetting() may be called again to start over on the same or another printer, and
 * Finalize() deletes the settings by itself when the caller has not. RegisterCallback() and
 * UnregisterCallback() may be called at any time while the engine exists.
 *
 * @section korvane_keys Setting keys
 * A setting is named by a key such as `cutter.DocBegin.Mode`: an array of 16-bit characters
 * (KorvaneChar) and its length in characters. Exactly that many characters form the key; no
 * terminator is needed and none is looked for, so a length that counts a terminator names
 * another setting, which does not exist. Keys are compared exactly (case counts, nothing is
 * trimmed). A null key or a length of 0 makes a request fail.
 *
 * The library keeps no list of keys: it reads and writes whatever key it is given, and a key
 * that names no stored value reads as not set. The catalogue of the keys the driver uses lives
 * with the korvane tool: `korvane list` shows each catalogued key with its value type and its
 * value on a printer, and the page @ref korvane_key_catalogue of this reference lists every
 * catalogued key with its value type and its store.
 *
 * Where a request is stored follows from its key and its value type code:
 * <table>
 * <tr><th>key and code</th><th>store</th></tr>
 * <tr><td>any key, korvane::kValueLayout</td>
 *   <td>the layout record of the DEVMODE's OEM area (see LayoutRecord)</td></tr>
 * <tr><td>`layout.ScalingMode`, `font.AliasEnabled` and `font.TTFSEnabled` with
 *   korvane::kValueInteger or korvane::kArrayInteger; `udp.Options` with GetValue() of
 *   korvane::kValueInteger</td>
 *   <td>an option of the driver's feature value "FeatureKeyword" (an integer array written there
 *   has exactly one element); `udp.Options` names no feature, so that read fails</td></tr>
 * <tr><td>`font.TTFSubstitutes` with korvane::kArrayFontPair</td>
 *   <td>the font substitution table: "TTFontSubTable" and its size "TTFontSubTableSize"</td></tr>
 * <tr><td>every other key and code</td>
 *   <td>the printer-data value of that name under "PrinterDriverData"</td></tr>
 * </table>
 *
 * So an integer request for a cutter or drawer-kick key (`cutter.DocEnd.Mode`, `dk.DocBegin.Mode`)
 * reads and writes the printer-data value of that name, not the DEVMODE field of that name: of the
 * DEVMODE's OEM area the library reaches only the layout record (korvane::kValueLayout). The
 * korvane tool reaches those fields as its `devmode:` keys (`devmode:cutter.DocEnd.Mode`).
 *
 * @section korvane_values Values and their shapes
 * Every value request names the shape of its value by a value type code (korvane::ValueType):
 * codes 0 to 4 are single values for GetValue() and SetValue(), codes 5 to 10 arrays for
 * GetArray() and SetArray(); any other code makes the request fail. Counts and capacities are
 * numbers of elements (characters for strings), never bytes.
 *
 * The string shapes of the plain value functions (korvane::kValueString,
 * korvane::kArrayString) are `std::u16string` objects of the C++ runtime the library was built
 * with, so only C++ callers built with that same toolchain can pass them. Every other caller reads
 * strings into arrays of its own with GetValueString() and GetArrayString(); no function stores
 * a string from a plain character array.
 *
 * @section korvane_other_shapes Reading a value stored in another shape
 * A printer-data value keeps the registry type its write gave it: an integer REG_DWORD, a string
 * REG_SZ, a string list REG_MULTI_SZ, every other shape REG_BINARY. A read of another shape than
 * the one written succeeds or fails by the stored type alone:
 * <table>
 * <tr><th>read as</th><th>REG_SZ, REG_EXPAND_SZ</th><th>REG_MULTI_SZ</th><th>REG_BINARY</th>
 *   <th>REG_DWORD</th></tr>
 * <tr><td>integer (codes 0 and 5)</td>
 *   <td>one element: the text as a decimal number, read as `_wtoi` reads it (no digits give 0;
 *   saturated at the 32-bit limits)</td>
 *   <td>fails</td><td>one element per 4 whole bytes</td>
 *   <td>one element: its first 4 bytes (fewer are zero-extended)</td></tr>
 * <tr><td>string (codes 1 and 7, GetValueString(), GetArrayString())</td>
 *   <td>one element: the text up to its first NUL, not expanded</td>
 *   <td>the strings up to the first empty one</td><td>fails</td><td>fails</td></tr>
 * <tr><td>bytes (code 6)</td><td>fails</td><td>fails</td><td>every byte</td><td>fails</td></tr>
 * <tr><td>records, font pairs, layout records (codes 2, 3, 8, 9, 10)</td><td>fails</td>
 *   <td>fails</td><td>one element per whole 192 or 144 bytes</td><td>fails</td></tr>
 * </table>
 *
 * Bytes that make no whole element are dropped, so binary data shorter than one element reads as
 * 0 elements: GetArray() returns true with a count of 0. A single-value read (GetValue(),
 * GetValueString()) gives the first element of that array read and fails when it has none. A
 * value of no bytes reads as not set (every read of it fails), and a value of any other registry
 * type fails every read. The feature options, the substitution table and the layout record (see
 * @ref korvane_keys) have forms of their own.
 *
 * @section korvane_copies What the engine reads once
 * Printer-data values and the font substitution table are read from the printer at every request
 * and written to it at once. Two stores work on copies that CreateDriverSetting() takes instead:
 * - The feature options: every read of a feature key is answered from the copy of the printer's
 *   "FeatureKeyword" value taken by CreateDriverSetting(), and a feature write writes that copy
 *   back with its one change. A change another program made to the value in the meantime is not
 *   seen, and the write overwrites it. When the printer had no "FeatureKeyword" at
 *   CreateDriverSetting() (or it could not be read), there is no copy: feature reads fail, and the
 *   next feature write reads the value and works on it as it is then, not on a copy; the value it
 *   read is the copy for the requests after it.
 * - The DEVMODE: the layout record is read from the engine's copy, and the layout write stores
 *   the whole DEVMODE as CreateDriverSetting() read it, with the new record in its slot. Every
 *   other change made to the printer's DEVMODE in the meantime is undone, and a global DEVMODE
 *   (read at level 8 when the printer had no usable per-user one) is stored as the user's
 *   (level 9).
 *
 * So call CreateDriverSetting() just before reading and changing these settings and
 * DeleteDriverSetting() right after, as the korvane tool does for every command; an engine kept
 * over a printer for longer works on what the printer held when the copies were taken.
 *
 * @section korvane_buffers The string buffer protocol
 * GetValueString() and GetArrayString() fill StringBuffer records that the caller owns. The
 * library writes korvane::StringBuffer::required, the string's length plus one for the
 * terminator, and copies the characters and a terminating NUL only when `buffer` is non-null and
 * `capacity` is at least `required`. To read a string of unknown length, call once with a null
 * `buffer`, allocate `required` characters, and call again.
 *
 * @section korvane_ownership Who owns what
 * - The engine handle belongs to the caller from Initialize() until Finalize(), which destroys
 *   the engine and every setting object it holds.
 * - The printer handle stays the caller's: the library never closes it and it must stay open
 *   from CreateDriverSetting() until DeleteDriverSetting() or Finalize(). When the spooler
 *   refuses a write through it (a printer-data or feature value for lack of rights, the DEVMODE
 *   for any reason), the library opens the printer again by name with full access, retries
 *   once and closes the handle it opened as soon as that one write is done, whether the retry
 *   worked or not: no full-access handle outlives the call that opened it. The font
 *   substitution table is written through the caller's handle only.
 * - Every buffer, record, count and value passed in belongs to the caller; the library reads or
 *   fills it during the call and keeps no pointer to it afterwards.
 * - The library keeps no settings of its own but the two copies that @ref korvane_copies
 *   describes: every other read goes to the printer, and every write reaches it before the call
 *   returns.
 *
 * @section korvane_threads Threads
 * The library starts no threads and calls nothing back. One engine serves one thread at a time;
 * separate engines share nothing and may be used from different threads. The one exception is
 * the callback registration: RegisterCallback() and UnregisterCallback() keep the callback and
 * its context together under a lock, so they may be called from any thread.
 *
 * @section korvane_calls Spooler calls per request
 * A request makes the spooler calls its result needs, and these are the contract:
 * - CreateDriverSetting(): two `GetPrinterDataExW` for "FeatureKeyword" (one when the printer has
 *   none) and two `GetPrinterW` at level 9 for the DEVMODE, and two more at level 8 when it falls
 *   back to the global DEVMODE. A read of "FeatureKeyword" or of the level-9 DEVMODE whose second
 *   call fails after the first found the value (it grew in between, say) is made again, both
 *   calls, up to three more times.
 * - A printer-data or substitution table read: two `GetPrinterDataExW`, the size and then the
 *   value. GetArrayString() reads twice, four calls (more when the list changes under it).
 * - A printer-data write: one `SetPrinterDataExW`; a substitution table write: two, the table and
 *   then its size.
 * - A feature read, and a layout read: no call (the engine's copies).
 * - A feature write: one `SetPrinterDataExW` for "FeatureKeyword" and one for
 *   "FeatureKeywordSize"; when the printer had no "FeatureKeyword" at CreateDriverSetting(), two
 *   `GetPrinterDataExW` before them, and the write works on the value as it is then, not on a copy
 *   (see @ref korvane_copies). A layout write: one `SetPrinterW` at level 9.
 * - A write that the spooler refuses and the library retries (see @ref korvane_ownership) adds,
 *   for each refused write: the printer's name (two `GetPrinterW` at level 4), `OpenPrinterW`,
 *   the write again and `ClosePrinter`.
 *
 * @section korvane_results Results
 * Functions report success by their result alone (`true`, a non-null engine, or
 * korvane::kStatusOk); no function reports why it failed, and nothing is thrown across the
 * interface. Running out of memory inside a call is reported as failure.
 */
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

/**
 * @def KORVANE_VERSION_MAJOR
 * @brief The major version of the release this header belongs to.
 */
/**
 * @def KORVANE_VERSION_MINOR
 * @brief The minor version of the release this header belongs to.
 */
/**
 * @def KORVANE_VERSION_PATCH
 * @brief The patch version of the release this header belongs to.
 */
#define KORVANE_VERSION_MAJOR 0
#define KORVANE_VERSION_MINOR 2
#define KORVANE_VERSION_PATCH 0
/**
 * @brief The release as one number that grows with every release: major * 1000000 + minor *
 * 1000 + patch (0.2.0 is 2000), for comparisons in `#if`.
 */
#define KORVANE_VERSION_NUMBER \
  (KORVANE_VERSION_MAJOR * 1000000L + KORVANE_VERSION_MINOR * 1000L + KORVANE_VERSION_PATCH)
/**
 * @brief True (in `#if` too) when this header belongs to release major.minor.patch or a later
 * one: `#if KORVANE_AT_LEAST_VERSION(0, 2, 0)`.
 */
#define KORVANE_AT_LEAST_VERSION(major, minor, patch) \
  (KORVANE_VERSION_NUMBER >= (major)*1000000L + (minor)*1000L + (patch))

#ifdef __cplusplus
#include <cstdint>
#else
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#include <stdbool.h>
#endif
#include <stdint.h>
#endif

/**
 * @def KORVANE_CALL
 * @brief The calling convention of every export: `__stdcall` on Windows (on 64-bit Windows the
 * platform's one convention, which the compiler uses whatever is named), the default elsewhere.
 */
/**
 * @def KORVANE_LINKAGE
 * @brief How the library's functions are linked: imported from the DLL on Windows (exported
 * while the library itself is built), of default visibility elsewhere.
 */
/**
 * @def KORVANE_API
 * @brief Declares an export: C linkage and KORVANE_LINKAGE.
 */
#if defined(_WIN32)
#define KORVANE_CALL __stdcall
#if defined(KORVANE_BUILDING_LIBRARY)
#define KORVANE_LINKAGE __declspec(dllexport)
#else
#define KORVANE_LINKAGE __declspec(dllimport)
#endif
#else
#define KORVANE_CALL
#define KORVANE_LINKAGE __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KORVANE_API extern "C" KORVANE_LINKAGE
/** @brief Names a type of the interface: in namespace korvane in C++, plain in C. */
#define KORVANE_TYPE(name) korvane::name
#else
#define KORVANE_API extern KORVANE_LINKAGE
#define KORVANE_TYPE(name) name
#endif

/** @cond KORVANE_INTERNAL */
/* Compile-time checks of the record sizes, in every language and standard the header supports. */
#if defined(__cplusplus)
#define KORVANE_STATIC_ASSERT(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KORVANE_STATIC_ASSERT(name, condition) _Static_assert(condition, #name)
#else
/* C89 and C99 have no static assertion: an array type of negative size stops the compiler. */
#define KORVANE_STATIC_ASSERT(name, condition) \
  typedef char korvane_static_assert_##name[(condition) ? 1 : -1]
#endif
/** @endcond */

/**
 * @brief One 16-bit code unit of UTF-16 text (keys and strings): `char16_t` in C++, `uint16_t`
 * in C.
 *
 * In C on Windows, `L"..."` literals have this type; C11 and later also accept `u"..."`.
 */
#ifdef __cplusplus
typedef char16_t KorvaneChar;
#else
typedef uint16_t KorvaneChar;
#endif

/**
 * @brief The result of the functions that report success or failure: `bool` in C++ and in C99
 * and later; in C89, which has no `bool`, `unsigned char`, the same one byte, 1 for true and 0
 * for false.
 */
#if defined(__cplusplus)
typedef bool KorvaneBool;
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
typedef bool KorvaneBool;
#else
typedef unsigned char KorvaneBool;
#endif
/** @cond KORVANE_INTERNAL */
KORVANE_STATIC_ASSERT(korvane_bool_size, sizeof(KorvaneBool) == 1);
/** @endcond */

#ifdef __cplusplus
/** @brief The types of the interface (C++ only; in C they are at file scope). */
namespace korvane {

/**
 * @brief The shape of the value that a request names.
 *
 * In C the type is `uint32_t` and each code a constant of that type with the same name.
 */
enum ValueType : uint32_t {
  /** One `int32_t`. */
  kValueInteger = 0,
  /** One `std::u16string` (C++ callers of the same toolchain only; see @ref korvane_values). */
  kValueString = 1,
  /** One OpaqueRecord. */
  kValueRecord = 2,
  /** One FontSubstitutePair. */
  kValueFontPair = 3,
  /** One LayoutRecord. */
  kValueLayout = 4,
  /** An array of `int32_t`. */
  kArrayInteger = 5,
  /** An array of `uint8_t`. */
  kArrayByte = 6,
  /** An array of `std::u16string` (C++ callers of the same toolchain only). */
  kArrayString = 7,
  /** An array of OpaqueRecord. */
  kArrayRecord = 8,
  /** An array of FontSubstitutePair. */
  kArrayFontPair = 9,
  /** An array of LayoutRecord. */
  kArrayLayout = 10,
};

/** @brief The status RegisterCallback() and UnregisterCallback() return on success. */
constexpr int32_t kStatusOk = 1;
/** @brief The status RegisterCallback() and UnregisterCallback() return for a missing argument. */
constexpr int32_t kStatusMissingArgument = -9998;

#else
typedef uint32_t ValueType;
#define kValueInteger ((uint32_t)0)
#define kValueString ((uint32_t)1)
#define kValueRecord ((uint32_t)2)
#define kValueFontPair ((uint32_t)3)
#define kValueLayout ((uint32_t)4)
#define kArrayInteger ((uint32_t)5)
#define kArrayByte ((uint32_t)6)
#define kArrayString ((uint32_t)7)
#define kArrayRecord ((uint32_t)8)
#define kArrayFontPair ((uint32_t)9)
#define kArrayLayout ((uint32_t)10)
#define kStatusOk ((int32_t)1)
#define kStatusMissingArgument ((int32_t)-9998)
#endif

/** @brief A 192-byte record that the library stores and returns byte for byte. */
typedef struct OpaqueRecord {
  uint8_t bytes[192]; /**< The record's bytes. */
} OpaqueRecord;

/**
 * @brief The layout record of the printer's DEVMODE (its OEM area), copied byte for byte.
 *
 * With korvane::kValueLayout, SetValue() stores it into the layout slot of the engine's copy of
 * the DEVMODE and writes that copy back to the printer (see @ref korvane_copies), and GetValue()
 * reads it from the copy. The write does not look at the key: under any key it fills the layout
 * slot and writes the DEVMODE back. The read does: under any key but `layout` it returns true and
 * leaves the caller's record untouched.
 */
typedef struct LayoutRecord {
  uint8_t bytes[192]; /**< The record's bytes. */
} LayoutRecord;

/**
 * @brief One row of the TrueType font substitution table, 144 bytes.
 *
 * Names hold at most 31 code units and a NUL; in every pair the library fills, the reserved
 * fields and every code unit behind a NUL are 0.
 */
typedef struct FontSubstitutePair {
  uint32_t reserved0;           /**< Reserved: 0. */
  KorvaneChar trueTypeFace[32]; /**< The TrueType face name, NUL-terminated. */
  uint32_t reserved1;           /**< Reserved: 0. */
  uint32_t reserved2;           /**< Reserved: 0. */
  KorvaneChar deviceFont[32];   /**< The printer font that replaces it, NUL-terminated. */
  uint32_t reserved3;           /**< Reserved: 0. */
} FontSubstitutePair;

/** @brief Two 32-bit integers, first then second. */
typedef struct IntPair {
  int32_t first;  /**< The first integer. */
  int32_t second; /**< The second integer. */
} IntPair;

/**
 * @brief The caller's record for receiving one string (see @ref korvane_buffers).
 *
 * 12 bytes on 32-bit platforms and 16 on 64-bit ones (the pointer, then the two 32-bit counts).
 * The caller owns the record and the characters it points to.
 */
typedef struct StringBuffer {
  KorvaneChar* buffer; /**< The caller's characters, or null to ask for the length only. */
  uint32_t capacity;   /**< How many characters `buffer` holds, terminator included. */
  uint32_t required;   /**< Written by the library: the string's length plus one. */
} StringBuffer;

/** @cond KORVANE_INTERNAL */
KORVANE_STATIC_ASSERT(OpaqueRecord_is_192_bytes, sizeof(OpaqueRecord) == 192);
KORVANE_STATIC_ASSERT(LayoutRecord_is_192_bytes, sizeof(LayoutRecord) == 192);
KORVANE_STATIC_ASSERT(FontSubstitutePair_is_144_bytes, sizeof(FontSubstitutePair) == 144);
KORVANE_STATIC_ASSERT(IntPair_is_8_bytes, sizeof(IntPair) == 8);
/* StringBuffer is the pointer, then the two 32-bit counts, with no padding on either Windows
 * architecture: 12 bytes with 32-bit pointers, 16 with 64-bit ones. (Told by sizeof, not by
 * UINTPTR_MAX, which a 64-bit C89 reading may only spell as a long long.) */
KORVANE_STATIC_ASSERT(StringBuffer_is_a_pointer_and_two_counts,
                      sizeof(StringBuffer) == sizeof(KorvaneChar*) + 8);
KORVANE_STATIC_ASSERT(KorvaneChar_is_16_bits, sizeof(KorvaneChar) == 2);
/** @endcond */

#ifdef __cplusplus
}  // namespace korvane
#endif

/** @brief The engine behind an engine handle; opaque to callers. */
typedef struct KorvaneEngine KorvaneEngine;

/**
 * @brief Creates an engine.
 *
 * @param host Any non-zero value of the caller's; the engine keeps it and never interprets it.
 * @return The engine handle, which the caller releases with Finalize(); null when `host` is 0 or
 * memory runs out.
 */
KORVANE_API KorvaneEngine* KORVANE_CALL Initialize(uintptr_t host);

/**
 * @brief Destroys an engine and every setting object it holds, and stores null in the caller's
 * variable.
 *
 * Does nothing when `engine` is null or holds null.
 * @param engine The address of the caller's variable that holds the engine handle.
 * @return Nothing (`void`).
 */
KORVANE_API void KORVANE_CALL Finalize(KorvaneEngine** engine);

/**
 * @brief Stores a callback address and its context in the engine.
 *
 * Nothing in the library calls the callback, now or later: it is kept only so that callers
 * written for this interface can register one. So the library fixes no type for it: pass the
 * address of any function of yours, converted to `void*`. A second registration replaces the
 * first.
 * @param engine The engine handle.
 * @param callback The callback's address, which the library stores and never calls; must not
 * be null.
 * @param context A value of the caller's, kept with it.
 * @return korvane::kStatusOk, or korvane::kStatusMissingArgument for a null engine or callback.
 */
KORVANE_API int32_t KORVANE_CALL RegisterCallback(KorvaneEngine* engine, void* callback,
                                                  uintptr_t context);

/**
 * @brief Forgets the registered callback address (the context stays).
 *
 * @param engine The engine handle.
 * @return korvane::kStatusOk, or korvane::kStatusMissingArgument for a null engine.
 */
KORVANE_API int32_t KORVANE_CALL UnregisterCallback(KorvaneEngine* engine);

/**
 * @brief Builds the engine's setting objects over an open printer and reads its DEVMODE.
 *
 * Deletes what a previous call built first. The engine reads the printer's DEVMODE and keeps a
 * copy of it, with the OEM area at the end of its driver-private part, which the layout record
 * needs: the per-user DEVMODE (`GetPrinterW` level 9), or the printer's global one (level 8) when
 * there is no per-user one, or it is short, or it holds no OEM area of at least 364 bytes (saved
 * with only its public part, say, or by an older driver). A per-user DEVMODE that is there but
 * whose read keeps failing is not replaced by the global one, which a layout write would store as
 * the user's: the result is false. It also keeps a copy of the driver's feature options
 * ("FeatureKeyword"). Feature and layout requests work on these two copies until
 * the next CreateDriverSetting() (see @ref korvane_copies): call it just before a change and
 * DeleteDriverSetting() right after.
 * @param engine The engine handle.
 * @param printer A printer handle that the caller opened (`OpenPrinterW`) and keeps open while
 * the engine uses it; the library never closes it.
 * @return True when all settings are available. False for a null engine or printer (nothing
 * changes then), when neither level yields a usable DEVMODE, or when the per-user DEVMODE could
 * not be read (four reads failing). After that false result:
 * GetValue() and GetValueString() fail for every key and code, integers and strings included,
 * and SetValue() of korvane::kValueLayout fails; SetValue() of codes 0 to 3, GetArray(),
 * SetArray() and GetArrayString() still work, feature keys included.
 */
KORVANE_API KorvaneBool KORVANE_CALL CreateDriverSetting(KorvaneEngine* engine, void* printer);

/**
 * @brief Deletes the engine's setting objects; the caller's printer handle stays open.
 *
 * @param engine The engine handle.
 * @return True, also when there was nothing to delete; false only for a null engine.
 */
KORVANE_API KorvaneBool KORVANE_CALL DeleteDriverSetting(KorvaneEngine* engine);

/**
 * @brief Reads one value.
 *
 * A printer-data value is read from the printer, and one stored in another shape reads as
 * @ref korvane_other_shapes says; a feature option and the layout record are read from the copies
 * that CreateDriverSetting() took (see @ref korvane_copies), so a change another program made
 * since is not seen. With korvane::kValueLayout under any key but `layout` the result is true and
 * `value` is left untouched. After a CreateDriverSetting() that returned false, GetValue() fails
 * for every key and code.
 * @param engine The engine handle, after a successful CreateDriverSetting().
 * @param key The setting key's characters (see @ref korvane_keys).
 * @param keyLength The key's length in characters.
 * @param type A single-value code, 0 to 4 (korvane::kValueInteger to korvane::kValueLayout).
 * @param value The caller's value of the shape that `type` names, filled on success.
 * @return True when the value was read. False for a missing argument, an array code, a setting
 * that is not stored or is stored in another shape; `value` is then left alone or partly
 * written, so do not rely on it.
 */
KORVANE_API KorvaneBool KORVANE_CALL GetValue(KorvaneEngine* engine, const KorvaneChar* key,
                                              uint32_t keyLength, uint32_t type, void* value);

/**
 * @brief Stores one value in the printer.
 *
 * The write reaches the spooler before the function returns. Two kinds of write store more than
 * the one value, from the copies that CreateDriverSetting() took (see @ref korvane_copies):
 * - an integer under a feature key writes back the copy of the driver's feature options with
 *   this one option changed;
 * - korvane::kValueLayout, under any key, puts the record into the layout slot of the DEVMODE
 *   copy and stores that whole DEVMODE as the user's (see LayoutRecord).
 *
 * Either overwrites what another program changed in those values since CreateDriverSetting().
 * When the printer refuses either, the result is false and the copy stays as the printer has it.
 *
 * A string holding a NUL character is refused (false, nothing written): stored, it would read
 * back cut short at the NUL. So is a feature write whose option's record in "FeatureKeyword" ends
 * with a byte other than its line-feed separator (a carriage return or a space written by hand):
 * rewritten, that byte would become the first of the next feature's name.
 * @param engine The engine handle, after CreateDriverSetting().
 * @param key The setting key's characters (see @ref korvane_keys).
 * @param keyLength The key's length in characters.
 * @param type A single-value code, 0 to 4 (korvane::kValueInteger to korvane::kValueLayout).
 * @param value The value of the shape that `type` names; only read.
 * @return True when the printer took the value; false for a missing argument, an array code, a
 * value refused as above, or a write the printer refused.
 */
KORVANE_API KorvaneBool KORVANE_CALL SetValue(KorvaneEngine* engine, const KorvaneChar* key,
                                              uint32_t keyLength, uint32_t type, const void* value);

/**
 * @brief Reads a string value into the caller's characters (see @ref korvane_buffers).
 *
 * @param engine The engine handle, after a successful CreateDriverSetting().
 * @param key The setting key's characters (see @ref korvane_keys).
 * @param keyLength The key's length in characters.
 * @param out The caller's record. On a successful read `required` is set to the string's length
 * plus one; the characters and a NUL are copied when `buffer` holds `required` characters.
 * @return True when the string was copied, or when `buffer` is null (a length query). False for
 * a missing argument, a setting that holds no string (`out` is then untouched), or a `capacity`
 * smaller than `required` (nothing is copied; `required` is set).
 */
KORVANE_API KorvaneBool KORVANE_CALL GetValueString(KorvaneEngine* engine, const KorvaneChar* key,
                                                    uint32_t keyLength,
                                                    KORVANE_TYPE(StringBuffer)* out);

/**
 * @brief Reads an array value.
 *
 * A buffer that is absent or too small is not a failure: the function stores the element count
 * and copies nothing, so a caller may ask for the count first (null `buffer`), then read. A value
 * stored in another shape reads as @ref korvane_other_shapes says; an integer array under a
 * feature key is read from the copy of the feature options (see @ref korvane_copies).
 * @param engine The engine handle, after CreateDriverSetting().
 * @param key The setting key's characters (see @ref korvane_keys).
 * @param keyLength The key's length in characters.
 * @param type An array code, 5 to 10 (korvane::kArrayInteger to korvane::kArrayLayout).
 * @param buffer The caller's elements of the shape that `type` names, or null.
 * @param capacity How many elements `buffer` holds.
 * @param count Receives the number of elements stored in the printer (0 when the read fails).
 * @return True when the array was read, whether or not it was copied (compare `*count` with
 * `capacity`); false for a missing argument, a single-value code, or a setting that is not
 * stored as such an array.
 */
KORVANE_API KorvaneBool KORVANE_CALL GetArray(KorvaneEngine* engine, const KorvaneChar* key,
                                              uint32_t keyLength, uint32_t type, void* buffer,
                                              uint32_t capacity, uint32_t* count);

/**
 * @brief Stores an array value in the printer.
 *
 * An integer array under a feature key holds exactly one element (any other count fails) and is
 * written as SetValue() writes that feature option.
 *
 * @param engine The engine handle, after CreateDriverSetting().
 * @param key The setting key's characters (see @ref korvane_keys).
 * @param keyLength The key's length in characters.
 * @param type An array code, 5 to 10 (korvane::kArrayInteger to korvane::kArrayLayout).
 * @param buffer The elements of the shape that `type` names; only read. May be null when
 * `count` is 0, which stores an empty array.
 * @param count The number of elements.
 * A value whose stored form cannot hold it is refused (false, nothing written), since it would
 * read back as another value: a string list (korvane::kArrayString) holding an empty string or a
 * string holding a NUL character (a stored list ends at its first empty string), and a font
 * substitution table (`font.TTFSubstitutes`) with an empty name, but for the device font of its
 * last pair (that pair is stored as its face alone and reads back as given), or with a name of 32
 * code units, a field without a NUL (it would read back cut to 31).
 *
 * An empty array (`count` 0) is written, except under a feature key, whose integer array holds
 * exactly one element: it is refused. An empty string list reads back as a list of no strings,
 * and an empty substitution table as a table of no pairs (true, count 0); an empty array of every
 * other code and key is stored as a value of no bytes, which reads back as not set: GetArray()
 * then fails for it.
 * @return True when the printer took the array; false for a missing argument, a single-value
 * code, a null `buffer` with a non-zero `count`, a value refused as above, or a write the printer
 * refused.
 */
KORVANE_API KorvaneBool KORVANE_CALL SetArray(KorvaneEngine* engine, const KorvaneChar* key,
                                              uint32_t keyLength, uint32_t type, const void* buffer,
                                              uint32_t count);

/**
 * @brief Reads a list of strings into the caller's records (see @ref korvane_buffers).
 *
 * Each record receives `required`, and its string when its buffer holds it; a record whose
 * buffer is absent or too small does not make the call fail. A caller may first pass no records
 * to learn the count, then as many records with null buffers to learn each length, then read.
 *
 * The list is read twice, once to count it and once for its strings. When another program
 * changes it in between, so that the second read counts a different number of strings, the call
 * reads it again (at most four reads for the strings in all), each time for as many strings as the
 * read before counted. A true result comes from a read whose count matched the read before it:
 * `*count` is never more than `recordCount`, and each of the first `*count` records received its
 * own string's `required` (and the string, when its buffer holds it).
 * @param engine The engine handle, after CreateDriverSetting().
 * @param key The setting key's characters (see @ref korvane_keys).
 * @param keyLength The key's length in characters.
 * @param records The caller's records, one per string, or null.
 * @param recordCount How many records `records` holds.
 * @param count Receives the number of strings in the list.
 * @return True when the list was read into the records. False for a missing argument or a
 * setting that holds no string list (`*count` is 0), and also (after `*count` is stored) when
 * `records` is null or fewer than `*count`, or when the list kept changing under every read
 * (`*count` is then the latest count, or 0 when a read found no list); no record is touched when
 * the result is false.
 */
KORVANE_API KorvaneBool KORVANE_CALL GetArrayString(KorvaneEngine* engine, const KorvaneChar* key,
                                                    uint32_t keyLength,
                                                    KORVANE_TYPE(StringBuffer)* records,
                                                    uint32_t recordCount, uint32_t* count);

/**
 * @name Function types
 * The type of each function, for callers that load korvane.dll at run time (`LoadLibraryW` with
 * the DLL's full path) and find the functions with `GetProcAddress` by their undecorated names,
 * through the generic function type `void (*)(void)`, which GCC and Clang take for any function
 * type (without it, `-Wextra` warns of the cast with `-Wcast-function-type`):
 * `KorvaneGetValueFn get = (KorvaneGetValueFn)(void (*)(void))GetProcAddress(dll, "GetValue");`
 * @{
 */
/** @brief The type of Initialize(). */
typedef KorvaneEngine*(KORVANE_CALL* KorvaneInitializeFn)(uintptr_t host);
/** @brief The type of Finalize(). */
typedef void(KORVANE_CALL* KorvaneFinalizeFn)(KorvaneEngine** engine);
/** @brief The type of RegisterCallback(). */
typedef int32_t(KORVANE_CALL* KorvaneRegisterCallbackFn)(KorvaneEngine* engine, void* callback,
                                                         uintptr_t context);
/** @brief The type of UnregisterCallback(). */
typedef int32_t(KORVANE_CALL* KorvaneUnregisterCallbackFn)(KorvaneEngine* engine);
/** @brief The type of CreateDriverSetting(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneCreateDriverSettingFn)(KorvaneEngine* engine,
                                                                void* printer);
/** @brief The type of DeleteDriverSetting(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneDeleteDriverSettingFn)(KorvaneEngine* engine);
/** @brief The type of GetValue(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneGetValueFn)(KorvaneEngine* engine, const KorvaneChar* key,
                                                     uint32_t keyLength, uint32_t type,
                                                     void* value);
/** @brief The type of SetValue(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneSetValueFn)(KorvaneEngine* engine, const KorvaneChar* key,
                                                     uint32_t keyLength, uint32_t type,
                                                     const void* value);
/** @brief The type of GetValueString(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneGetValueStringFn)(KorvaneEngine* engine,
                                                           const KorvaneChar* key,
                                                           uint32_t keyLength,
                                                           KORVANE_TYPE(StringBuffer)* out);
/** @brief The type of GetArray(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneGetArrayFn)(KorvaneEngine* engine, const KorvaneChar* key,
                                                     uint32_t keyLength, uint32_t type,
                                                     void* buffer, uint32_t capacity,
                                                     uint32_t* count);
/** @brief The type of SetArray(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneSetArrayFn)(KorvaneEngine* engine, const KorvaneChar* key,
                                                     uint32_t keyLength, uint32_t type,
                                                     const void* buffer, uint32_t count);
/** @brief The type of GetArrayString(). */
typedef KorvaneBool(KORVANE_CALL* KorvaneGetArrayStringFn)(KorvaneEngine* engine,
                                                           const KorvaneChar* key,
                                                           uint32_t keyLength,
                                                           KORVANE_TYPE(StringBuffer)* records,
                                                           uint32_t recordCount, uint32_t* count);
/** @} */

#endif /* KORVANE_KORVANE_H */
