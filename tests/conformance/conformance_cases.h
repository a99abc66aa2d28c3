// The conformance table: every route of request routing, end to end through the exports, as one
// table of cases that runs over the simulated spooler (native suite) and over Wine's spooler
// (Win32 suite), so both spoolers are held to the same expectations.
//
// Each case says what the test stores in the printer first, the export call, its result, what the
// call leaves in the caller's memory and what must then be in the printer (the type and bytes of
// named values, and the bytes of the DEVMODE's driver-private part). Every case runs twice: over a
// printer whose DEVMODE holds an OEM area (Ready) and over one whose private part is too short for
// it (Partial), where the Partial expectations follow from the Ready ones by one rule (Expected).
//
// Header only: both suites include it and implement ConformancePrinter over their spooler.
#ifndef KORVANE_TESTS_CONFORMANCE_CONFORMANCE_CASES_H
#define KORVANE_TESTS_CONFORMANCE_CONFORMANCE_CASES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/korvane.h"

namespace korvane::conformance {

using Bytes = std::vector<uint8_t>;

// Registry types as the spooler reports them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
// In an expectation: the printer must hold no value of that name.
inline constexpr uint32_t kAbsent = 0xFFFFFFFF;

// The DEVMODE's driver-private part: a Unidrv part of kUnidrvSize bytes (its size at offset 8),
// then, for a Ready printer, the OEM area.
inline constexpr uint16_t kUnidrvSize = 64;
inline constexpr size_t kOemAreaSize = 364;
inline constexpr size_t kLayoutOffset = 156;  // of the layout record in the OEM area

// What the runner puts in counts and `required` fields, in element buffers and in character
// buffers before a call, so that what the call left alone shows.
inline constexpr uint32_t kUntouched = 0xDEADBEEF;
inline constexpr uint8_t kFillByte = 0xA5;
inline constexpr char16_t kFillChar = u'#';
inline const std::u16string kFillText = u"untouched";
// A buffer argument that is null.
inline constexpr uint32_t kNoBuffer = 0xFFFFFFFF;

// One registry value under "PrinterDriverData".
struct StoredValue {
  std::u16string name;
  uint32_t type = kAbsent;
  Bytes data;
};

// A change the call makes to the OEM area: `bytes` at `offset` from the area's first byte.
struct Patch {
  size_t offset;
  Bytes bytes;
};

enum class Export { kGetValue, kSetValue, kGetArray, kSetArray, kGetValueString, kGetArrayString };

// Members that the table may leave out of its designated initializers carry a default
// initializer, `{}` included (GCC 12 reports the others as missing).
struct Call {
  Export function;
  std::u16string key;
  uint32_t type = 0;  // value type code; unused by the string exports
  // SetValue and SetArray: the value or elements, as bytes (integers, records, pairs) or as
  // std::u16string objects (codes 1 and 7).
  Bytes bytes{};
  std::vector<std::u16string> strings{};
  // GetArray: elements the buffer holds; GetValueString: characters of the buffer.
  // kNoBuffer: a null buffer.
  uint32_t capacity = 0;
  // GetArrayString: the characters of each record's buffer; none: a null record array.
  std::vector<uint32_t> recordCapacities{};
};

// One StringBuffer after the call.
struct TextRecord {
  uint32_t required = kUntouched;
  std::optional<std::u16string> text;  // copied with its NUL; nullopt: the buffer untouched
};

struct Case {
  const char* name;
  std::vector<StoredValue> stored{};  // put in the printer before the engine is made
  Call call;
  bool result;
  // Reads: the elements copied to the start of the caller's buffer, as bytes or as strings;
  // nullopt: the buffer untouched.
  std::optional<Bytes> elements{};
  std::optional<std::vector<std::u16string>> strings{};
  uint32_t count = kUntouched;        // GetArray, GetArrayString
  std::vector<TextRecord> records{};  // GetValueString (one), GetArrayString
  // Values that must be in the printer after the call (kAbsent: missing). A stored value not
  // named here must still hold what the test stored.
  std::vector<StoredValue> printer{};
  std::vector<Patch> oem{};  // the OEM area's changes; every other byte of the private part stays
  size_t oemSize = kOemAreaSize;
  // The caller's handle lacks administer rights, so the spooler refuses writes on it.
  bool readOnlyHandle = false;
  // Why the case runs only over the simulated spooler (null: it runs over both).
  const char* simulatedOnly = nullptr;
};

enum class State { kReady, kPartial };

struct Row {
  Case c;
  State state;
};

// The printer a case runs against, implemented over each spooler.
class ConformancePrinter {
 public:
  virtual ~ConformancePrinter() = default;
  // Stores a DEVMODE whose driver-private part is the Unidrv part of `unidrvSize` bytes followed
  // by `oemArea`.
  virtual bool SetDevMode(uint16_t unidrvSize, const Bytes& oemArea) = 0;
  // The driver-private part of the DEVMODE that GetPrinterW returns at level 9.
  virtual Bytes PrivatePart() = 0;
  virtual bool StoreValue(const StoredValue& value) = 0;
  virtual std::optional<StoredValue> ReadValue(const std::u16string& name) = 0;
  // A handle that the test owns and closes after the case.
  virtual void* OpenHandle(bool administer) = 0;
  // The handle is open and answers the spooler's calls.
  virtual bool HandleAnswers(void* handle) = 0;
};

// The exports the table calls: directly (native) or through GetProcAddress (Wine).
struct Exports {
  decltype(&::Initialize) Initialize;
  decltype(&::Finalize) Finalize;
  decltype(&::CreateDriverSetting) CreateDriverSetting;
  decltype(&::DeleteDriverSetting) DeleteDriverSetting;
  decltype(&::GetValue) GetValue;
  decltype(&::GetValueString) GetValueString;
  decltype(&::GetArray) GetArray;
  decltype(&::GetArrayString) GetArrayString;
  decltype(&::SetValue) SetValue;
  decltype(&::SetArray) SetArray;
};

// ---- Values of the table ----

inline Bytes Dword(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

inline Bytes Ints(std::initializer_list<int32_t> values) {
  Bytes bytes;
  for (int32_t value : values) {
    const Bytes one = Dword(static_cast<uint32_t>(value));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

// UTF-16LE text with its NUL (REG_SZ).
inline Bytes Utf16(std::u16string_view text) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Each string with its NUL, then one more NUL (REG_MULTI_SZ).
inline Bytes MultiSz(std::initializer_list<std::u16string_view> strings) {
  Bytes bytes;
  for (std::u16string_view text : strings) {
    const Bytes one = Utf16(text);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// `size` bytes in which neighbours differ, so bytes from a wrong offset show.
inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 11 + seed);
  }
  return bytes;
}

inline Bytes Record(uint8_t seed) {
  return Pattern(sizeof(LayoutRecord), seed);
}

// The OEM area of a Ready printer.
inline Bytes OemArea(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return bytes;
}

inline Bytes Slice(const Bytes& bytes, size_t offset, size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// A FontSubstitutePair's 144 bytes; `reserved` goes into its four reserved fields.
inline Bytes Pair(std::u16string_view face, std::u16string_view font, uint32_t reserved = 0) {
  FontSubstitutePair pair{};
  face.copy(pair.trueTypeFace, 31);
  font.copy(pair.deviceFont, 31);
  pair.reserved0 = pair.reserved1 = pair.reserved2 = pair.reserved3 = reserved;
  Bytes bytes(sizeof(pair));
  std::memcpy(bytes.data(), &pair, sizeof(pair));
  return bytes;
}

// "FeatureKeyword" with the three feature records of the routed feature keys, in this order,
// each "feature\0option\0\n".
inline Bytes Features(std::string_view scaling, std::string_view alias, std::string_view ttfs) {
  const std::pair<std::string_view, std::string_view> records[] = {
      {"layout_ScalingMode", scaling}, {"font_AliasEnabled", alias}, {"font_TTFSEnabled", ttfs}};
  Bytes bytes;
  for (const auto& [feature, option] : records) {
    bytes.insert(bytes.end(), feature.begin(), feature.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), option.begin(), option.end());
    bytes.insert(bytes.end(), {0, '\n'});
  }
  return bytes;
}

inline StoredValue Value(std::u16string name, uint32_t type, Bytes data) {
  return {std::move(name), type, std::move(data)};
}
inline StoredValue Absent(std::u16string name) {
  return {std::move(name), kAbsent, {}};
}
inline StoredValue StoredFeatures() {
  return Value(u"FeatureKeyword", kRegBinary, Features("I2", "true", "I0"));
}
// What a rewrite of "FeatureKeyword" leaves: the value with its original type, and its size.
inline std::vector<StoredValue> Rewritten(const Bytes& features) {
  return {Value(u"FeatureKeyword", kRegBinary, features),
          Value(u"FeatureKeywordSize", kRegDword, Dword(static_cast<uint32_t>(features.size())))};
}
inline std::vector<StoredValue> With(std::vector<StoredValue> values, StoredValue more) {
  values.push_back(std::move(more));
  return values;
}

// The table's title, and the substitution table of one pair, face Arial and device font A.
inline const std::u16string kTitle = u"Receipt 58mm";
inline const Bytes kArialTable = {0x41, 0x00, 0x72, 0x00, 0x69, 0x00, 0x61, 0x00, 0x6C,
                                  0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00};

// ---- Calls ----

inline Call GetValueCall(std::u16string key, uint32_t type) {
  return {.function = Export::kGetValue, .key = std::move(key), .type = type};
}
inline Call SetValueCall(std::u16string key, uint32_t type, Bytes value) {
  return {.function = Export::kSetValue, .key = std::move(key), .type = type, .bytes = value};
}
inline Call SetStringCall(std::u16string key, std::u16string text) {
  return {.function = Export::kSetValue,
          .key = std::move(key),
          .type = kValueString,
          .strings = {std::move(text)}};
}
inline Call GetArrayCall(std::u16string key, uint32_t type, uint32_t capacity) {
  return {.function = Export::kGetArray, .key = std::move(key), .type = type, .capacity = capacity};
}
inline Call SetArrayCall(std::u16string key, uint32_t type, Bytes elements) {
  return {.function = Export::kSetArray, .key = std::move(key), .type = type, .bytes = elements};
}
inline Call SetStringsCall(std::u16string key, std::vector<std::u16string> strings) {
  return {.function = Export::kSetArray,
          .key = std::move(key),
          .type = kArrayString,
          .strings = std::move(strings)};
}
inline Call GetValueStringCall(std::u16string key, uint32_t capacity) {
  return {.function = Export::kGetValueString, .key = std::move(key), .capacity = capacity};
}
inline Call GetArrayStringCall(std::u16string key, std::vector<uint32_t> capacities) {
  return {.function = Export::kGetArrayString,
          .key = std::move(key),
          .recordCapacities = std::move(capacities)};
}

// ---- The table ----

inline const char kWineGrantsWrites[] =
    "Wine does not refuse writes on a handle without administer rights";

inline std::vector<Case> Cases() {
  const Bytes area = OemArea(kOemAreaSize);
  const Bytes title = Utf16(kTitle);
  const Bytes levels = Ints({1, 2, 3});
  const Bytes lists = MultiSz({u"one", u"three"});
  const Bytes givenPair = Pair(u"Arial", u"A", 0x5A5A5A5A);
  return {
      // GetValue, code 0: the feature read keys from "FeatureKeyword", other keys from printer
      // data. A printer-data value of a feature key's name is not what is read.
      {.name = "GetIntegerOfScalingModeFromTheFeatureStore",
       .stored = {StoredFeatures(), Value(u"layout.ScalingMode", kRegDword, Dword(9))},
       .call = GetValueCall(u"layout.ScalingMode", kValueInteger),
       .result = true,
       .elements = Ints({2})},
      {.name = "GetIntegerOfAliasEnabledFromTheFeatureStore",
       .stored = {StoredFeatures()},
       .call = GetValueCall(u"font.AliasEnabled", kValueInteger),
       .result = true,
       .elements = Ints({1})},
      {.name = "GetIntegerOfTTFSEnabledFromTheFeatureStore",
       .stored = {StoredFeatures()},
       .call = GetValueCall(u"font.TTFSEnabled", kValueInteger),
       .result = true,
       .elements = Ints({0})},
      // The feature store has no feature for "udp.Options": its integer read fails.
      {.name = "GetIntegerOfUdpOptionsFailsInTheFeatureStore",
       .stored = {StoredFeatures(), Value(u"udp.Options", kRegDword, Dword(12))},
       .call = GetValueCall(u"udp.Options", kValueInteger),
       .result = false},
      // An OEM key read as an integer is printer data, not the OEM area's field.
      {.name = "GetIntegerOfOtherKeysFromPrinterData",
       .stored = {Value(u"cutter.DocBegin.Mode", kRegDword, Dword(7))},
       .call = GetValueCall(u"cutter.DocBegin.Mode", kValueInteger),
       .result = true,
       .elements = Ints({7})},
      {.name = "GetIntegerOfAMissingValueFails",
       .call = GetValueCall(u"printer.width", kValueInteger),
       .result = false},

      // GetValue, codes 1 to 3: printer data.
      {.name = "GetString",
       .stored = {Value(u"font.placeholder", kRegSz, title)},
       .call = GetValueCall(u"font.placeholder", kValueString),
       .result = true,
       .strings = std::vector<std::u16string>{kTitle}},
      {.name = "GetStringOfAMissingValueFails",
       .call = GetValueCall(u"font.placeholder", kValueString),
       .result = false},
      {.name = "GetRecord",
       .stored = {Value(u"logo.Record", kRegBinary, Record(1))},
       .call = GetValueCall(u"logo.Record", kValueRecord),
       .result = true,
       .elements = Record(1)},
      {.name = "GetFontPair",
       .stored = {Value(u"font.Pair", kRegBinary, givenPair)},
       .call = GetValueCall(u"font.Pair", kValueFontPair),
       .result = true,
       .elements = givenPair},

      // GetValue, code 4: the OEM area's layout record; other keys succeed and leave the record.
      {.name = "GetLayoutFromTheOemArea",
       .stored = {Value(u"layout", kRegBinary, Record(5))},
       .call = GetValueCall(u"layout", kValueLayout),
       .result = true,
       .elements = Slice(area, kLayoutOffset, sizeof(LayoutRecord))},
      {.name = "GetLayoutOfAnotherKeyLeavesTheRecord",
       .call = GetValueCall(u"layout.Other", kValueLayout),
       .result = true},
      {.name = "GetValueOfAnArrayCodeFails",
       .stored = {Value(u"levels", kRegBinary, levels)},
       .call = GetValueCall(u"levels", kArrayInteger),
       .result = false},

      // SetValue, code 0: the three feature keys rewrite "FeatureKeyword" and its size; every
      // other key, "udp.Options" included, is a REG_DWORD of printer data.
      {.name = "SetIntegerOfScalingModeRewritesTheFeatureKeyword",
       .stored = {StoredFeatures()},
       .call = SetValueCall(u"layout.ScalingMode", kValueInteger, Ints({-15})),
       .result = true,
       .printer = With(Rewritten(Features("I_15", "true", "I0")), Absent(u"layout.ScalingMode"))},
      {.name = "SetIntegerOfAliasEnabledRewritesTheFeatureKeyword",
       .stored = {StoredFeatures()},
       .call = SetValueCall(u"font.AliasEnabled", kValueInteger, Ints({0})),
       .result = true,
       .printer = With(Rewritten(Features("I2", "I0", "I0")), Absent(u"font.AliasEnabled"))},
      {.name = "SetIntegerOfTTFSEnabledRewritesTheFeatureKeyword",
       .stored = {StoredFeatures()},
       .call = SetValueCall(u"font.TTFSEnabled", kValueInteger, Ints({2147483647})),
       .result = true,
       .printer =
           With(Rewritten(Features("I2", "true", "I2147483647")), Absent(u"font.TTFSEnabled"))},
      {.name = "SetIntegerOfAFeatureKeyWithoutFeatureKeywordFails",
       .call = SetValueCall(u"font.TTFSEnabled", kValueInteger, Ints({1})),
       .result = false,
       .printer = {Absent(u"FeatureKeyword"), Absent(u"FeatureKeywordSize"),
                   Absent(u"font.TTFSEnabled")}},
      {.name = "SetIntegerOfUdpOptionsIsPrinterData",
       .stored = {StoredFeatures()},
       .call = SetValueCall(u"udp.Options", kValueInteger, Ints({12})),
       .result = true,
       .printer = {Value(u"udp.Options", kRegDword, Dword(12)), Absent(u"FeatureKeywordSize")}},
      {.name = "SetIntegerOfOtherKeysIsPrinterData",
       .call = SetValueCall(u"cutter.DocBegin.Mode", kValueInteger, Ints({-3})),
       .result = true,
       .printer = {Value(u"cutter.DocBegin.Mode", kRegDword, Ints({-3}))}},

      // SetValue, codes 1 to 3: printer data, REG_SZ and REG_BINARY.
      {.name = "SetString",
       .call = SetStringCall(u"font.placeholder", kTitle),
       .result = true,
       .printer = {Value(u"font.placeholder", kRegSz, title)}},
      // Stored, the text would read back cut at its NUL: nothing is written.
      {.name = "SetStringWithANulWritesNothing",
       .call = SetStringCall(u"font.placeholder", std::u16string(u"ab\0cd", 5)),
       .result = false,
       .printer = {Absent(u"font.placeholder")}},
      {.name = "SetRecord",
       .call = SetValueCall(u"logo.Record", kValueRecord, Record(2)),
       .result = true,
       .printer = {Value(u"logo.Record", kRegBinary, Record(2))}},
      // A single pair is printer data even under the substitution key.
      {.name = "SetFontPairIsPrinterDataUnderEveryKey",
       .call = SetValueCall(u"font.TTFSubstitutes", kValueFontPair, givenPair),
       .result = true,
       .printer = {Value(u"font.TTFSubstitutes", kRegBinary, givenPair),
                   Absent(u"TTFontSubTable")}},

      // SetValue, code 4: the record goes to the OEM area's layout record, offset 156 (the store
      // for the key "layout", the layout slot for every key); the DEVMODE is written back. A
      // longer area keeps the record at that offset and every other byte as it was.
      {.name = "SetLayoutWritesTheOemAreaBack",
       .call = SetValueCall(u"layout", kValueLayout, Record(3)),
       .result = true,
       .printer = {Absent(u"layout")},
       .oem = {{kLayoutOffset, Record(3)}}},
      {.name = "SetLayoutOfAnotherKeyWritesTheSlotBack",
       .call = SetValueCall(u"layout.Other", kValueLayout, Record(3)),
       .result = true,
       .printer = {Absent(u"layout.Other")},
       .oem = {{kLayoutOffset, Record(3)}}},
      {.name = "SetLayoutInALongerAreaWritesTheRecordAtItsOffset",
       .call = SetValueCall(u"layout", kValueLayout, Record(3)),
       .result = true,
       .oem = {{kLayoutOffset, Record(3)}},
       .oemSize = 400},
      {.name = "SetLayoutOfAnotherKeyInALongerAreaWritesTheRecordAtItsOffset",
       .call = SetValueCall(u"layout.Other", kValueLayout, Record(3)),
       .result = true,
       .oem = {{kLayoutOffset, Record(3)}},
       .oemSize = 400},

      // GetArray and SetArray, code 5: the feature keys are the feature store's (one element),
      // other keys REG_BINARY printer data; the buffer protocol.
      {.name = "GetIntegersOfAFeatureKey",
       .stored = {StoredFeatures()},
       .call = GetArrayCall(u"layout.ScalingMode", kArrayInteger, 2),
       .result = true,
       .elements = Ints({2}),
       .count = 1},
      {.name = "GetIntegersOfOtherKeys",
       .stored = {Value(u"levels", kRegBinary, levels)},
       .call = GetArrayCall(u"levels", kArrayInteger, 3),
       .result = true,
       .elements = levels,
       .count = 3},
      {.name = "GetIntegersOfUdpOptionsFromPrinterData",
       .stored = {StoredFeatures(), Value(u"udp.Options", kRegDword, Dword(12))},
       .call = GetArrayCall(u"udp.Options", kArrayInteger, 1),
       .result = true,
       .elements = Ints({12}),
       .count = 1},
      {.name = "GetIntegersWithoutABufferGivesTheCount",
       .stored = {Value(u"levels", kRegBinary, levels)},
       .call = GetArrayCall(u"levels", kArrayInteger, kNoBuffer),
       .result = true,
       .count = 3},
      {.name = "GetIntegersIntoATooSmallBufferGivesOnlyTheCount",
       .stored = {Value(u"levels", kRegBinary, levels)},
       .call = GetArrayCall(u"levels", kArrayInteger, 2),
       .result = true,
       .count = 3},
      {.name = "GetIntegersOfAMissingValueFails",
       .call = GetArrayCall(u"levels", kArrayInteger, 3),
       .result = false,
       .count = 0},
      {.name = "SetIntegersOfAFeatureKeyRewritesTheFeatureKeyword",
       .stored = {StoredFeatures()},
       .call = SetArrayCall(u"font.TTFSEnabled", kArrayInteger, Ints({1})),
       .result = true,
       .printer = With(Rewritten(Features("I2", "true", "I1")), Absent(u"font.TTFSEnabled"))},
      {.name = "SetIntegersOfAFeatureKeyTakeOneElement",
       .stored = {StoredFeatures()},
       .call = SetArrayCall(u"layout.ScalingMode", kArrayInteger, Ints({1, 2})),
       .result = false,
       .printer = {Absent(u"FeatureKeywordSize"), Absent(u"layout.ScalingMode")}},
      {.name = "SetIntegersOfOtherKeysAreBinary",
       .stored = {StoredFeatures()},
       .call = SetArrayCall(u"udp.Options", kArrayInteger, Ints({1, -2, 3})),
       .result = true,
       .printer = {Value(u"udp.Options", kRegBinary, Ints({1, -2, 3})),
                   Absent(u"FeatureKeywordSize")}},

      // Code 6: REG_BINARY bytes.
      {.name = "GetBytes",
       .stored = {Value(u"logo.Bytes", kRegBinary, {0x0A, 0xFF, 0x00, 0x7F})},
       .call = GetArrayCall(u"logo.Bytes", kArrayByte, 4),
       .result = true,
       .elements = Bytes{0x0A, 0xFF, 0x00, 0x7F},
       .count = 4},
      {.name = "SetBytes",
       .call = SetArrayCall(u"logo.Bytes", kArrayByte, {0x0A, 0xFF, 0x00}),
       .result = true,
       .printer = {Value(u"logo.Bytes", kRegBinary, {0x0A, 0xFF, 0x00})}},

      // Code 7: REG_MULTI_SZ of the caller's std::u16string objects.
      {.name = "GetStrings",
       .stored = {Value(u"font.names", kRegMultiSz, lists)},
       .call = GetArrayCall(u"font.names", kArrayString, 3),
       .result = true,
       .strings = std::vector<std::u16string>{u"one", u"three"},
       .count = 2},
      {.name = "SetStrings",
       .call = SetStringsCall(u"font.names", {u"one", u"two", u"three"}),
       .result = true,
       .printer = {Value(u"font.names", kRegMultiSz, MultiSz({u"one", u"two", u"three"}))}},
      // An empty string would end the stored list: nothing is written.
      {.name = "SetStringsWithAnEmptyStringWritesNothing",
       .stored = {Value(u"font.names", kRegMultiSz, lists)},
       .call = SetStringsCall(u"font.names", {u"one", u"", u"three"}),
       .result = false,
       .printer = {Value(u"font.names", kRegMultiSz, lists)}},
      {.name = "SetStringsOfNoneStoresTheEmptyList",
       .call = SetStringsCall(u"font.names", {}),
       .result = true,
       .printer = {Value(u"font.names", kRegMultiSz, {0, 0})}},

      // Code 8: REG_BINARY records; a trailing part record is dropped.
      {.name = "GetRecords",
       .stored = {Value(u"logo.Records", kRegBinary, Join({Record(1), Record(2), Pattern(10, 9)}))},
       .call = GetArrayCall(u"logo.Records", kArrayRecord, 2),
       .result = true,
       .elements = Join({Record(1), Record(2)}),
       .count = 2},
      {.name = "SetRecords",
       .call = SetArrayCall(u"logo.Records", kArrayRecord, Join({Record(1), Record(2)})),
       .result = true,
       .printer = {Value(u"logo.Records", kRegBinary, Join({Record(1), Record(2)}))}},

      // Code 9: "font.TTFSubstitutes" is the substitution table ("TTFontSubTable" and its
      // size); other keys are REG_BINARY printer data of whole records.
      {.name = "GetSubstitutionTable",
       .stored = {Value(u"TTFontSubTable", kRegMultiSz, kArialTable)},
       .call = GetArrayCall(u"font.TTFSubstitutes", kArrayFontPair, 2),
       .result = true,
       .elements = Pair(u"Arial", u"A"),
       .count = 1},
      {.name = "SetSubstitutionTable",
       .call = SetArrayCall(u"font.TTFSubstitutes", kArrayFontPair, givenPair),
       .result = true,
       .printer = {Value(u"TTFontSubTable", kRegMultiSz, kArialTable),
                   Value(u"TTFontSubTableSize", kRegDword, Dword(18)),
                   Absent(u"font.TTFSubstitutes")}},
      {.name = "SetSubstitutionTableOfNoPair",
       .call = SetArrayCall(u"font.TTFSubstitutes", kArrayFontPair, {}),
       .result = true,
       .printer = {Value(u"TTFontSubTable", kRegMultiSz, {0, 0}),
                   Value(u"TTFontSubTableSize", kRegDword, Dword(2))}},
      {.name = "GetFontPairsOfOtherKeys",
       .stored = {Value(u"font.Pairs", kRegBinary, Join({givenPair, Pair(u"Courier", u"B")}))},
       .call = GetArrayCall(u"font.Pairs", kArrayFontPair, 2),
       .result = true,
       .elements = Join({givenPair, Pair(u"Courier", u"B")}),
       .count = 2},
      {.name = "SetFontPairsOfOtherKeysAreBinary",
       .call = SetArrayCall(u"font.Pairs", kArrayFontPair, givenPair),
       .result = true,
       .printer = {Value(u"font.Pairs", kRegBinary, givenPair), Absent(u"TTFontSubTable")}},

      // Code 10: REG_BINARY printer data, even under "layout"; the DEVMODE stays.
      {.name = "GetLayoutsFromPrinterData",
       .stored = {Value(u"layout", kRegBinary, Record(4))},
       .call = GetArrayCall(u"layout", kArrayLayout, 1),
       .result = true,
       .elements = Record(4),
       .count = 1},
      {.name = "SetLayoutsArePrinterData",
       .call = SetArrayCall(u"layout", kArrayLayout, Record(4)),
       .result = true,
       .printer = {Value(u"layout", kRegBinary, Record(4))}},
      {.name = "SetArrayOfAValueCodeFails",
       .call = SetArrayCall(u"layout", kValueLayout, Record(4)),
       .result = false,
       .printer = {Absent(u"layout")}},

      // GetValueString: a length query, a buffer one short, a buffer that holds it, no value.
      {.name = "GetValueStringWithoutABufferGivesTheLength",
       .stored = {Value(u"font.placeholder", kRegSz, title)},
       .call = GetValueStringCall(u"font.placeholder", kNoBuffer),
       .result = true,
       .records = {{13, std::nullopt}}},
      {.name = "GetValueStringIntoTheStringsLengthFails",
       .stored = {Value(u"font.placeholder", kRegSz, title)},
       .call = GetValueStringCall(u"font.placeholder", 12),
       .result = false,
       .records = {{13, std::nullopt}}},
      {.name = "GetValueString",
       .stored = {Value(u"font.placeholder", kRegSz, title)},
       .call = GetValueStringCall(u"font.placeholder", 13),
       .result = true,
       .records = {{13, kTitle}}},
      {.name = "GetValueStringOfAMissingValueFails",
       .call = GetValueStringCall(u"font.placeholder", 20),
       .result = false,
       .records = {{kUntouched, std::nullopt}}},

      // GetArrayString: the count without records, too few records, a record too small.
      {.name = "GetArrayStringWithoutRecordsGivesTheCount",
       .stored = {Value(u"font.names", kRegMultiSz, lists)},
       .call = GetArrayStringCall(u"font.names", {}),
       .result = false,
       .count = 2},
      {.name = "GetArrayStringIntoTooFewRecordsFails",
       .stored = {Value(u"font.names", kRegMultiSz, lists)},
       .call = GetArrayStringCall(u"font.names", {8}),
       .result = false,
       .count = 2,
       .records = {TextRecord{}}},
      {.name = "GetArrayString",
       .stored = {Value(u"font.names", kRegMultiSz, lists)},
       .call = GetArrayStringCall(u"font.names", {8, 8}),
       .result = true,
       .count = 2,
       .records = {{4, u"one"}, {6, u"three"}}},
      {.name = "GetArrayStringLeavesATooSmallRecord",
       .stored = {Value(u"font.names", kRegMultiSz, lists)},
       .call = GetArrayStringCall(u"font.names", {8, 5}),
       .result = true,
       .count = 2,
       .records = {{4, u"one"}, {6, std::nullopt}}},

      // Writes on a handle without administer rights: the printer-data store, the feature store
      // and the DEVMODE write-back reopen the printer with full access; the substitution table
      // is written with the caller's handle only.
      {.name = "RefusedPrinterDataWriteIsRetriedWithFullAccess",
       .call = SetStringCall(u"font.placeholder", kTitle),
       .result = true,
       .printer = {Value(u"font.placeholder", kRegSz, title)},
       .readOnlyHandle = true,
       .simulatedOnly = kWineGrantsWrites},
      {.name = "RefusedFeatureWriteIsRetriedWithFullAccess",
       .stored = {StoredFeatures()},
       .call = SetValueCall(u"layout.ScalingMode", kValueInteger, Ints({5})),
       .result = true,
       .printer = Rewritten(Features("I5", "true", "I0")),
       .readOnlyHandle = true,
       .simulatedOnly = kWineGrantsWrites},
      {.name = "RefusedSubstitutionTableWriteFails",
       .call = SetArrayCall(u"font.TTFSubstitutes", kArrayFontPair, givenPair),
       .result = false,
       .printer = {Absent(u"TTFontSubTable"), Absent(u"TTFontSubTableSize")},
       .readOnlyHandle = true,
       .simulatedOnly = kWineGrantsWrites},
      {.name = "RefusedLayoutWriteBackIsRetriedWithFullAccess",
       .call = SetValueCall(u"layout", kValueLayout, Record(6)),
       .result = true,
       .oem = {{kLayoutOffset, Record(6)}},
       .readOnlyHandle = true,
       .simulatedOnly = kWineGrantsWrites},
  };
}

// What a case expects of a printer in `state`. Without an OEM area every GetValue and
// GetValueString fails and leaves the caller's memory alone, SetValue of kValueLayout fails, the
// DEVMODE is never written, and every other request behaves as it does with the area.
inline Case Expected(const Case& c, State state) {
  Case e = c;
  if (state == State::kReady) {
    return e;
  }
  e.oem.clear();
  const Export function = c.call.function;
  if (function == Export::kGetValue || function == Export::kGetValueString) {
    e.result = false;
    e.elements.reset();
    e.strings.reset();
    for (TextRecord& record : e.records) {
      record = {};
    }
  }
  if (function == Export::kSetValue && c.call.type == kValueLayout) {
    e.result = false;
  }
  return e;
}

inline std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Case& c : Cases()) {
    rows.push_back({c, State::kReady});
    rows.push_back({c, State::kPartial});
  }
  return rows;
}

inline std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.c.name) +
         (info.param.state == State::kReady ? "_Ready" : "_Partial");
}

// GoogleTest names a failing row by this rather than by its bytes.
inline void PrintTo(const Row& row, std::ostream* out) {
  *out << row.c.name << (row.state == State::kReady ? " (Ready)" : " (Partial)");
}

// ---- The runner ----

namespace detail {

inline size_t ElementSize(uint32_t type) {
  switch (type) {
    case kValueRecord:
    case kValueLayout:
    case kArrayRecord:
    case kArrayLayout:
      return sizeof(LayoutRecord);
    case kValueFontPair:
    case kArrayFontPair:
      return sizeof(FontSubstitutePair);
    case kArrayByte:
      return 1;
    default:
      return sizeof(int32_t);
  }
}

inline bool IsStringType(uint32_t type) {
  return type == kValueString || type == kArrayString;
}

inline std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) {
    narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return narrow;
}

// The caller's buffer as it must be: the copied elements, then what the runner filled in.
inline Bytes WantedBuffer(const std::optional<Bytes>& copied, size_t size) {
  Bytes wanted(size, kFillByte);
  if (copied) {
    std::copy(copied->begin(), copied->end(), wanted.begin());
  }
  return wanted;
}

inline std::vector<std::u16string> WantedStrings(
    const std::optional<std::vector<std::u16string>>& copied, size_t size) {
  std::vector<std::u16string> wanted(size, kFillText);
  if (copied) {
    std::copy(copied->begin(), copied->end(), wanted.begin());
  }
  return wanted;
}

inline std::u16string WantedChars(const std::optional<std::u16string>& text, size_t capacity) {
  std::u16string wanted(capacity, kFillChar);
  if (text) {
    wanted.replace(0, text->size() + 1, *text + u'\0');
  }
  return wanted;
}

// Makes the call of `c`, with buffers the runner filled, and checks its result and what it left
// in the caller's memory.
inline void CallAndCheck(const Case& c, const Exports& dll, KorvaneEngine* engine) {
  const Call& call = c.call;
  const char16_t* key = call.key.data();
  const auto length = static_cast<uint32_t>(call.key.size());
  const size_t size = ElementSize(call.type);
  switch (call.function) {
    case Export::kGetValue:
      if (call.type == kValueString) {
        std::u16string value = kFillText;
        EXPECT_EQ(dll.GetValue(engine, key, length, call.type, &value), c.result);
        EXPECT_EQ(std::vector<std::u16string>{value}, WantedStrings(c.strings, 1));
      } else {
        Bytes value(size, kFillByte);
        EXPECT_EQ(dll.GetValue(engine, key, length, call.type, value.data()), c.result);
        EXPECT_EQ(value, WantedBuffer(c.elements, size));
      }
      break;
    case Export::kSetValue:
      if (call.type == kValueString) {
        EXPECT_EQ(dll.SetValue(engine, key, length, call.type, &call.strings.at(0)), c.result);
      } else {
        EXPECT_EQ(dll.SetValue(engine, key, length, call.type, call.bytes.data()), c.result);
      }
      break;
    case Export::kGetArray: {
      const bool none = call.capacity == kNoBuffer;
      const uint32_t capacity = none ? 0 : call.capacity;
      uint32_t count = kUntouched;
      if (IsStringType(call.type)) {
        std::vector<std::u16string> buffer(capacity, kFillText);
        EXPECT_EQ(dll.GetArray(engine, key, length, call.type, none ? nullptr : buffer.data(),
                               capacity, &count),
                  c.result);
        EXPECT_EQ(buffer, WantedStrings(c.strings, capacity));
      } else {
        Bytes buffer(capacity * size, kFillByte);
        EXPECT_EQ(dll.GetArray(engine, key, length, call.type, none ? nullptr : buffer.data(),
                               capacity, &count),
                  c.result);
        EXPECT_EQ(buffer, WantedBuffer(c.elements, buffer.size()));
      }
      EXPECT_EQ(count, c.count);
      break;
    }
    case Export::kSetArray:
      if (IsStringType(call.type)) {
        const auto count = static_cast<uint32_t>(call.strings.size());
        EXPECT_EQ(dll.SetArray(engine, key, length, call.type,
                               count == 0 ? nullptr : call.strings.data(), count),
                  c.result);
      } else {
        const auto count = static_cast<uint32_t>(call.bytes.size() / size);
        EXPECT_EQ(dll.SetArray(engine, key, length, call.type,
                               count == 0 ? nullptr : call.bytes.data(), count),
                  c.result);
      }
      break;
    case Export::kGetValueString: {
      const bool none = call.capacity == kNoBuffer;
      std::u16string chars(none ? 0 : call.capacity, kFillChar);
      StringBuffer record{none ? nullptr : chars.data(), none ? 0 : call.capacity, kUntouched};
      EXPECT_EQ(dll.GetValueString(engine, key, length, &record), c.result);
      ASSERT_EQ(c.records.size(), 1u);
      EXPECT_EQ(record.required, c.records[0].required);
      EXPECT_EQ(chars, WantedChars(c.records[0].text, chars.size()));
      break;
    }
    case Export::kGetArrayString: {
      std::vector<std::u16string> chars;
      std::vector<StringBuffer> records;
      for (uint32_t capacity : call.recordCapacities) {
        chars.emplace_back(capacity, kFillChar);
      }
      for (size_t i = 0; i < chars.size(); ++i) {
        records.push_back({chars[i].data(), call.recordCapacities[i], kUntouched});
      }
      uint32_t count = kUntouched;
      EXPECT_EQ(dll.GetArrayString(engine, key, length, records.empty() ? nullptr : records.data(),
                                   static_cast<uint32_t>(records.size()), &count),
                c.result);
      EXPECT_EQ(count, c.count);
      ASSERT_EQ(c.records.size(), records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(records[i].required, c.records[i].required);
        EXPECT_EQ(chars[i], WantedChars(c.records[i].text, chars[i].size()));
      }
      break;
    }
  }
}

// The printer after the call: the values the case names, every other stored value as it was,
// and the private part as it was but for the OEM area's patches.
inline void CheckPrinter(const Case& c, ConformancePrinter& printer, const Bytes& privatePart) {
  auto named = [&c](const std::u16string& name) {
    for (const StoredValue& value : c.printer) {
      if (value.name == name) {
        return true;
      }
    }
    return false;
  };
  std::vector<StoredValue> wanted = c.printer;
  for (const StoredValue& value : c.stored) {
    if (!named(value.name)) {
      wanted.push_back(value);
    }
  }
  for (const StoredValue& want : wanted) {
    SCOPED_TRACE("value " + Narrow(want.name));
    const std::optional<StoredValue> got = printer.ReadValue(want.name);
    if (want.type == kAbsent) {
      EXPECT_FALSE(got.has_value()) << "the printer holds a value that must not be there";
      continue;
    }
    ASSERT_TRUE(got.has_value()) << "the printer holds no such value";
    EXPECT_EQ(got->type, want.type);
    EXPECT_EQ(got->data, want.data);
  }

  Bytes wantedPart = privatePart;
  for (const Patch& patch : c.oem) {
    ASSERT_LE(kUnidrvSize + patch.offset + patch.bytes.size(), wantedPart.size());
    std::copy(patch.bytes.begin(), patch.bytes.end(),
              wantedPart.begin() + static_cast<std::ptrdiff_t>(kUnidrvSize + patch.offset));
  }
  EXPECT_EQ(printer.PrivatePart(), wantedPart) << "the DEVMODE's private part";
}

// Finalizes the engine on every way out of the runner.
struct EngineGuard {
  const Exports& dll;
  KorvaneEngine* engine;
  ~EngineGuard() { dll.Finalize(&engine); }
};

}  // namespace detail

// Runs one row: sets the printer up, makes an engine over a handle the test opened, makes the
// call, checks the caller's memory and the printer, and checks that the handle still answers
// after every export, DeleteDriverSetting and Finalize included.
inline void RunRow(const Row& row, ConformancePrinter& printer, const Exports& dll) {
  const Case c = Expected(row.c, row.state);
  const bool ready = row.state == State::kReady;
  ASSERT_TRUE(printer.SetDevMode(kUnidrvSize, ready ? OemArea(c.oemSize) : Bytes{}));
  for (const StoredValue& value : c.stored) {
    ASSERT_TRUE(printer.StoreValue(value)) << detail::Narrow(value.name);
  }
  const Bytes privatePart = printer.PrivatePart();
  ASSERT_EQ(privatePart.size(), kUnidrvSize + (ready ? c.oemSize : 0));
  void* handle = printer.OpenHandle(!c.readOnlyHandle);
  ASSERT_NE(handle, nullptr);

  detail::EngineGuard guard{dll, dll.Initialize(1)};
  ASSERT_NE(guard.engine, nullptr);
  EXPECT_EQ(dll.CreateDriverSetting(guard.engine, handle), ready);
  EXPECT_TRUE(printer.HandleAnswers(handle)) << "after CreateDriverSetting";

  detail::CallAndCheck(c, dll, guard.engine);
  EXPECT_TRUE(printer.HandleAnswers(handle)) << "after the call";
  detail::CheckPrinter(c, printer, privatePart);

  EXPECT_TRUE(dll.DeleteDriverSetting(guard.engine));
  EXPECT_TRUE(printer.HandleAnswers(handle)) << "after DeleteDriverSetting";
  dll.Finalize(&guard.engine);
  EXPECT_EQ(guard.engine, nullptr);
  EXPECT_TRUE(printer.HandleAnswers(handle)) << "after Finalize";
}

}  // namespace korvane::conformance

#endif  // KORVANE_TESTS_CONFORMANCE_CONFORMANCE_CASES_H
