/*
 * Holds pairs of requests that do the same job, one through the library's exports and one by hand
 * with spooler calls, so that their costs can be compared. StartSession prepares the routes, loads
 * the engine from the printer state they left, and then has CheckRoute prove that both sides give
 * the same result through the same calls. After that RouteBatches sizes the timed batches and
 * CountCalls counts spooler calls. The routes share one printer and one engine, so what one route
 * stores, another may read, and the order in MakeRoutes matters.
 */
#include "bench/routes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/by_hand.h"
#include "bench/values.h"

namespace korvane::bench {
namespace {

// The layout slot: the 192 bytes that end 16 bytes before the end of the level 9 answer.
constexpr size_t kLayoutSlotFromEnd = 208;

// Copies the object as it lies in memory, so T has to be trivially copyable. For an array, T is
// deduced as the array type and the whole array is copied.
template <typename T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A string needs this overload, since the bytes of the string object itself are not its text. On
// an equal match a non-template function wins over the template, so string routes arrive here. The
// terminator is left out: u"ab" gives 4 bytes.
Bytes BytesOf(const std::u16string& text) {
  Bytes bytes(text.size() * 2);
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!text.empty()) {
    std::memcpy(bytes.data(), text.data(), bytes.size());
  }
  return bytes;
}

// A write route's outcome: the stored value, which Forget replaces by a stand-in.
Bytes StoredOutcome(Session& session, const char16_t* name) {
  return session.printer.DriverData(name);
}

// If a side then reports success without storing anything, its outcome is this one byte instead of
// the value, and CheckRoute sees the difference.
void ForgetStored(Session& session, const char16_t* name) {
  session.printer.SetDriverData(name, REG_BINARY, Bytes{0xEE});
}

// A route that writes printer-data values: its outcome is what they hold afterwards, one after
// the other, and Forget replaces each by a stand-in.
class StoredWriteRoute : public Route {
 public:
  // The vector keeps pointers to the names, not copies of them, so the names have to outlive the
  // route.
  StoredWriteRoute(std::string name, std::initializer_list<const char16_t*> values)
      : Route(std::move(name)), m_values(values) {}
  bool Prepare(Session&) override { return true; }
  void Forget(Session& session) override {
    for (const char16_t* value : m_values) {
      ForgetStored(session, value);
    }
  }
  Bytes Outcome(Session& session) override {
    Bytes bytes;
    for (const char16_t* value : m_values) {
      const Bytes stored = StoredOutcome(session, value);
      bytes.insert(bytes.end(), stored.begin(), stored.end());
    }
    return bytes;
  }

 private:
  std::vector<const char16_t*> m_values;
};

// A route that reads one value into `m_value`: its outcome is that value, which Forget replaces
// by `forgotten`.
template <typename T>
class ValueReadRoute : public Route {
 public:
  // The forgotten value has to differ from the one stored on the printer. Otherwise a request that
  // never touched m_value would still show the expected outcome.
  ValueReadRoute(std::string name, T forgotten)
      : Route(std::move(name)), m_forgotten(std::move(forgotten)) {}
  void Forget(Session&) override { m_value = m_forgotten; }
  Bytes Outcome(Session&) override { return BytesOf(m_value); }

 protected:
  // Both sides read into this one member, which is why Forget has to run between them when their
  // results are compared.
  T m_value{};

 private:
  const T m_forgotten;
};

// A route that reads an array into `m_elements` and its count into `m_count`: its outcome is
// both, which Forget replaces by `forgotten` elements and a count of 0.
template <typename Element, size_t N>
class ElementsReadRoute : public Route {
 public:
  ElementsReadRoute(std::string name, Element forgotten)
      : Route(std::move(name)), m_forgotten(forgotten) {}
  // Every element is reset, not just those a request fills, because Outcome compares the whole
  // array. A side that writes fewer elements than the other leaves forgotten ones behind and shows
  // up.
  void Forget(Session&) override {
    std::fill(std::begin(m_elements), std::end(m_elements), m_forgotten);
    m_count = 0;
  }
  Bytes Outcome(Session&) override {
    Bytes bytes = BytesOf(m_elements);
    bytes.push_back(static_cast<uint8_t>(m_count));
    return bytes;
  }

 protected:
  Element m_elements[N] = {};
  uint32_t m_count = 0;

 private:
  const Element m_forgotten;
};

// ---------------------------------------------------------------------------------------------
// Printer-data store routes.

class IntegerRead : public ValueReadRoute<int32_t> {
 public:
  IntegerRead() : ValueReadRoute("integer read", -1) {}
  bool Prepare(Session& session) override {
    return session.printer.SetDriverData(kIntegerKey, REG_DWORD, DwordBytes(kIntegerValue));
  }
  // The export takes any pointer, so the compiler cannot check that the kind constant fits the
  // target: kValueInteger has to go with an int32_t. The same holds for the other kinds and for
  // the array calls.
  bool Library(Session& session) override {
    return session.api.GetValue(session.engine, kIntegerKey, KeyLength(kIntegerKey), kValueInteger,
                                &m_value);
  }
  // Type and size are checked before the copy, since fewer than 4 bytes would make memcpy read
  // past the data. On failure m_value keeps what it held.
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadValue(printer, kIntegerKey, type, data) || type != REG_DWORD || data.size() < 4) {
      return false;
    }
    std::memcpy(&m_value, data.data(), sizeof(m_value));
    return true;
  }
};

class IntegerWrite : public StoredWriteRoute {
 public:
  // Forget overwrites the value under this key. It therefore has to differ from kIntegerKey, whose
  // value IntegerRead stores once, in Prepare, and needs in every later round. The other read and
  // write pairs depend on the same separation.
  IntegerWrite() : StoredWriteRoute("integer write", {kIntegerWriteKey}) {}
  bool Library(Session& session) override {
    return session.api.SetValue(session.engine, kIntegerWriteKey, KeyLength(kIntegerWriteKey),
                                kValueInteger, &kIntegerValue);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    return WriteValue(printer, kIntegerWriteKey, REG_DWORD, &kIntegerValue, sizeof(kIntegerValue));
  }
};

class StringRead : public ValueReadRoute<std::u16string> {
 public:
  StringRead() : ValueReadRoute("string read", u"?") {}
  bool Prepare(Session& session) override {
    return session.printer.SetDriverData(kStringKey, REG_SZ, Utf16Bytes(kStringValue));
  }
  bool Library(Session& session) override {
    return session.api.GetValue(session.engine, kStringKey, KeyLength(kStringKey), kValueString,
                                &m_value);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadValue(printer, kStringKey, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return false;
    }
    size_t length = 0;
    // The text ends at the first NUL or at the end of the data, so a value stored without a
    // terminator is read in full. Six bytes holding "AB" and a NUL are 3 units, and the loop stops
    // at length 2.
    while (length < data.size() / 2 && UnitAt(data, length) != 0) {
      ++length;
    }
    // Resizing to a length the string has already held reuses its buffer, so repeated requests do
    // not allocate for it again.
    m_value.resize(length);
    CopyUnits(data, 0, length, m_value.data());
    return true;
  }
};

class StringWrite : public StoredWriteRoute {
 public:
  StringWrite() : StoredWriteRoute("string write", {kStringWriteKey}) {}
  bool Library(Session& session) override {
    return session.api.SetValue(session.engine, kStringWriteKey, KeyLength(kStringWriteKey),
                                kValueString, &m_value);
  }
  // A REG_SZ value is stored with its terminator, and the size is in bytes: 5 characters take (5 +
  // 1) * 2 = 12. c_str() guarantees that the NUL is there to be read.
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    return WriteValue(printer, kStringWriteKey, REG_SZ, m_value.c_str(),
                      (m_value.size() + 1) * sizeof(char16_t));
  }

 private:
  const std::u16string m_value{kStringValue};
};

class RecordRead : public ValueReadRoute<OpaqueRecord> {
 public:
  // The forgotten record is the value-initialized one, so MakeRecord(1) has to differ from it for
  // the check to mean anything.
  RecordRead() : ValueReadRoute("record read", OpaqueRecord{}) {}
  bool Prepare(Session& session) override {
    return session.printer.SetDriverData(kRecordKey, REG_BINARY, BytesOf(MakeRecord(1)));
  }
  bool Library(Session& session) override {
    return session.api.GetValue(session.engine, kRecordKey, KeyLength(kRecordKey), kValueRecord,
                                &m_value);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    // A longer value is accepted and its first sizeof(m_value) bytes are used; a shorter one fails
    // before memcpy could read past its end.
    if (!ReadValue(printer, kRecordKey, type, data) || type != REG_BINARY ||
        data.size() < sizeof(m_value)) {
      return false;
    }
    std::memcpy(&m_value, data.data(), sizeof(m_value));
    return true;
  }
};

class RecordWrite : public StoredWriteRoute {
 public:
  RecordWrite() : StoredWriteRoute("record write", {kRecordWriteKey}) {}
  bool Library(Session& session) override {
    return session.api.SetValue(session.engine, kRecordWriteKey, KeyLength(kRecordWriteKey),
                                kValueRecord, &m_value);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    return WriteValue(printer, kRecordWriteKey, REG_BINARY, &m_value, sizeof(m_value));
  }

 private:
  // Built once with the route, so making the record costs nothing inside a timed request.
  const OpaqueRecord m_value = MakeRecord(2);
};

class IntegerArrayRead : public ElementsReadRoute<int32_t, kIntegerArrayCount> {
 public:
  IntegerArrayRead() : ElementsReadRoute("integer array read", -1) {}
  bool Prepare(Session& session) override {
    return session.printer.SetDriverData(kIntegerArrayKey, REG_BINARY,
                                         IntegerArrayBytes(kIntegerArrayCount));
  }
  bool Library(Session& session) override {
    return session.api.GetArray(session.engine, kIntegerArrayKey, KeyLength(kIntegerArrayKey),
                                kArrayInteger, m_elements, kIntegerArrayCount, &m_count);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadValue(printer, kIntegerArrayKey, type, data) || type != REG_BINARY) {
      return false;
    }
    // The count comes from the stored size, and the division drops an incomplete last element: 10
    // bytes count as 2.
    m_count = static_cast<uint32_t>(data.size() / sizeof(int32_t));
    // When the value holds more elements than fit, the request still succeeds and reports the full
    // count, but leaves the elements alone, so nothing is written past the array.
    if (m_count <= kIntegerArrayCount) {
      std::memcpy(m_elements, data.data(), m_count * sizeof(int32_t));
    }
    return true;
  }
};

class IntegerArrayWrite : public StoredWriteRoute {
 public:
  IntegerArrayWrite() : StoredWriteRoute("integer array write", {kIntegerArrayWriteKey}) {}
  // Fills the array ahead of the timed requests. The copy takes sizeof(m_values) bytes, so
  // IntegerArrayBytes has to give at least four for each of the kIntegerArrayCount elements.
  bool Prepare(Session&) override {
    const Bytes bytes = IntegerArrayBytes(kIntegerArrayCount);
    std::memcpy(m_values, bytes.data(), sizeof(m_values));
    return true;
  }
  bool Library(Session& session) override {
    return session.api.SetArray(session.engine, kIntegerArrayWriteKey,
                                KeyLength(kIntegerArrayWriteKey), kArrayInteger, m_values,
                                kIntegerArrayCount);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    return WriteValue(printer, kIntegerArrayWriteKey, REG_BINARY, m_values, sizeof(m_values));
  }

 private:
  int32_t m_values[kIntegerArrayCount] = {};
};

// Derives from Route directly because its elements are strings. ElementsReadRoute would compare
// the string objects' raw memory, which holds pointers and sizes, so equal texts could look
// different.
class StringArrayRead : public Route {
 public:
  StringArrayRead() : Route("string array read") {}
  bool Prepare(Session& session) override {
    return session.printer.SetDriverData(kStringArrayKey, REG_MULTI_SZ,
                                         MultiStringBytes(StringList()));
  }
  bool Library(Session& session) override {
    return session.api.GetArray(session.engine, kStringArrayKey, KeyLength(kStringArrayKey),
                                kArrayString, m_values.data(), kStringArrayCount, &m_count);
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadValue(printer, kStringArrayKey, type, data) || type != REG_MULTI_SZ) {
      return false;
    }
    ReadStrings(data, m_values, m_count);
    return true;
  }
  // Leaves the number of strings as it is and replaces their text, since Library passes data() as
  // an array with room for kStringArrayCount of them.
  void Forget(Session&) override {
    for (std::u16string& value : m_values) {
      value.assign(1, u'?');
    }
    m_count = 0;
  }
  Bytes Outcome(Session&) override {
    Bytes bytes = MultiStringBytes(m_values);
    bytes.push_back(static_cast<uint8_t>(m_count));
    return bytes;
  }

 private:
  std::vector<std::u16string> m_values = std::vector<std::u16string>(kStringArrayCount);
  uint32_t m_count = 0;
};

class StringArrayWrite : public StoredWriteRoute {
 public:
  StringArrayWrite() : StoredWriteRoute("string array write", {kStringArrayWriteKey}) {}
  bool Library(Session& session) override {
    return session.api.SetArray(session.engine, kStringArrayWriteKey,
                                KeyLength(kStringArrayWriteKey), kArrayString, m_values.data(),
                                static_cast<uint32_t>(m_values.size()));
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    // One unit for the NUL that closes the list, then each text with its own NUL. For "ab" and "c"
    // that is 1 + 3 + 2 = 6 units, or 12 bytes.
    size_t units = 1;
    for (const std::u16string& text : m_values) {
      units += text.size() + 1;
    }
    // The buffer starts as zeros, so the copies below write the texts alone and every NUL is
    // already in place.
    Bytes data(units * 2, 0);
    size_t at = 0;
    for (const std::u16string& text : m_values) {
      std::memcpy(data.data() + at, text.data(), text.size() * 2);
      // Steps over the text and its NUL, in bytes. With "ab" and "c" the second text starts at 6
      // and the offset ends at 10, which leaves the last 2 bytes for the closing NUL.
      at += (text.size() + 1) * 2;
    }
    return WriteValue(printer, kStringArrayWriteKey, REG_MULTI_SZ, data.data(), data.size());
  }

 private:
  const std::vector<std::u16string> m_values = StringList();
};

// ---------------------------------------------------------------------------------------------
// The layout record in the DEVMODE snapshot.

class LayoutRead : public ValueReadRoute<LayoutRecord> {
 public:
  LayoutRead() : ValueReadRoute("layout read", LayoutRecord{}) {}
  bool Prepare(Session& session) override {
    // The printer's DEVMODE holds the record the write-back route writes, so the two routes
    // leave each other's results as they are; the caller takes its own snapshot as the engine
    // takes its own.
    const HANDLE printer = session.printer.Handle();
    // The DEVMODE has to be written before the snapshot is read, or the snapshot would lack the
    // record. The size check keeps the subtraction in Baseline from wrapping below 0.
    return WriteDevMode(printer, DevModeWithLayout(session.printer.Name())) &&
           ReadLevel9(printer, m_snapshot) && m_snapshot.size() >= kLayoutSlotFromEnd;
  }
  bool Library(Session& session) override {
    return session.api.GetValue(session.engine, kLayoutKey, KeyLength(kLayoutKey), kValueLayout,
                                &m_value);
  }
  // Makes no spooler call, as the record comes out of the snapshot Prepare took. In a snapshot of
  // 1,000 bytes the slot starts at 1,000 - 208 = 792 and its 192 bytes end at 984, 16 before the
  // end.
  bool Baseline(Session&) override {
    std::memcpy(&m_value, m_snapshot.data() + (m_snapshot.size() - kLayoutSlotFromEnd),
                sizeof(m_value));
    return true;
  }

 private:
  Bytes m_snapshot;
};

class LayoutWrite : public Route {
 public:
  LayoutWrite() : Route("layout write-back") {}
  // Reads the DEVMODE that LayoutRead stored in its own Prepare, so that route has to be prepared
  // first.
  bool Prepare(Session& session) override {
    return ReadLevel9(session.printer.Handle(), m_snapshot) &&
           m_snapshot.size() >= kLayoutSlotFromEnd;
  }
  bool Library(Session& session) override {
    return session.api.SetValue(session.engine, kLayoutKey, KeyLength(kLayoutKey), kValueLayout,
                                &m_value);
  }
  bool Baseline(Session& session) override {
    // The record is patched into the snapshot in place, and the whole snapshot goes back. Level 9
    // data begins with a pointer to the DEVMODE, which GetPrinter puts in the same buffer, so a
    // copy of these bytes elsewhere would still point at the old buffer.
    std::memcpy(m_snapshot.data() + (m_snapshot.size() - kLayoutSlotFromEnd), &m_value,
                sizeof(m_value));
    SetPrinterW(session.printer.Handle(), 9, m_snapshot.data(), 0);
    return true;
  }
  // Puts back a DEVMODE made by MakeDevMode, without the layout step, so Outcome shows whether the
  // next request really wrote the record. CheckRoute runs the baseline last, which leaves the
  // record in place again for later use.
  void Forget(Session& session) override {
    WriteDevMode(session.printer.Handle(), MakeDevMode(session.printer.Name()));
  }
  Bytes Outcome(Session& session) override {
    Bytes info;
    return ReadLevel9(session.printer.Handle(), info) ? DevModeOf(info) : Bytes{};
  }

 private:
  Bytes m_snapshot;
  const LayoutRecord m_value = MakeLayout();
};

// ---------------------------------------------------------------------------------------------
// The feature store: "FeatureKeyword" is read once, when the engine is made.

class FeatureRead : public ValueReadRoute<int32_t> {
 public:
  FeatureRead() : ValueReadRoute("feature read", -1) {}
  // The value has to be on the printer before StartSession calls CreateDriverSetting, because the
  // engine loads its features at that point. The copy read back here gives the baseline the same
  // starting data.
  bool Prepare(Session& session) override {
    if (!session.printer.SetDriverData(u"FeatureKeyword", REG_BINARY,
                                       FeatureKeywordValue(kFeatureRecords))) {
      return false;
    }
    DWORD type = REG_NONE;
    return ReadValue(session.printer.Handle(), u"FeatureKeyword", type, m_copy);
  }
  bool Library(Session& session) override {
    return session.api.GetValue(session.engine, kFeatureKey, KeyLength(kFeatureKey), kValueInteger,
                                &m_value);
  }
  bool Baseline(Session&) override {
    size_t begin = 0;
    size_t end = 0;
    // The order matters: FindOption sets begin and end, and the parse uses them only after the
    // option was found.
    return FindOption(m_copy, kFeatureName, begin, end) &&
           ParseIntegerOption(m_copy.data() + begin, end - begin, m_value);
  }

 private:
  Bytes m_copy;
};

class FeatureWrite : public StoredWriteRoute {
 public:
  // Both values belong to the outcome, so the two sides have to agree on the recorded size as well
  // as on the data.
  FeatureWrite() : StoredWriteRoute("feature write", {u"FeatureKeyword", u"FeatureKeywordSize"}) {}
  bool Prepare(Session& session) override {
    return ReadValue(session.printer.Handle(), u"FeatureKeyword", m_type, m_copy);
  }
  bool Library(Session& session) override {
    return session.api.SetValue(session.engine, kFeatureKey, KeyLength(kFeatureKey), kValueInteger,
                                &kFeatureValue);
  }
  bool Baseline(Session& session) override {
    return ReplaceOption(session.printer.Handle(), m_type, m_copy, kFeatureName, kFeatureValue);
  }

 private:
  DWORD m_type = REG_NONE;
  Bytes m_copy;
};

// ---------------------------------------------------------------------------------------------
// The TrueType substitution table: read and written with the caller's handle.

class SubstitutionRead : public ElementsReadRoute<FontSubstitutePair, kSubstitutionPairs> {
 public:
  SubstitutionRead() : ElementsReadRoute("substitution read", FontSubstitutePair{}) {}
  bool Prepare(Session& session) override {
    return session.printer.SetDriverData(u"TTFontSubTable", REG_MULTI_SZ,
                                         MultiStringBytes(SubstitutionStrings()));
  }
  bool Library(Session& session) override {
    return session.api.GetArray(session.engine, kSubstitutionKey, KeyLength(kSubstitutionKey),
                                kArrayFontPair, m_elements, kSubstitutionPairs, &m_count);
  }
  bool Baseline(Session& session) override {
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadTable(session.printer.Handle(), u"TTFontSubTable", type, data) ||
        type != REG_MULTI_SZ) {
      return false;
    }
    // Strings two by two: face name, device font; each cut to the 31 units its field holds.
    FontSubstitutePair pairs[kSubstitutionPairs];
    // Counts every string, including those beyond the room in pairs, so that the full number of
    // pairs can be reported afterwards.
    size_t strings = 0;
    ForEachString(data, [&](size_t start, size_t length) {
      const size_t pair = strings / 2;
      if (pair < kSubstitutionPairs) {
        // The pair is cleared when its face name arrives and not again for the device font, which
        // would wipe the name just stored. Clearing also settles the units behind each name, which
        // matters because whole records are compared byte by byte.
        if (strings % 2 == 0) {
          pairs[pair] = FontSubstitutePair{};
        }
        char16_t* field = strings % 2 == 0 ? pairs[pair].trueTypeFace : pairs[pair].deviceFont;
        // A name of 40 units is cut to 31, which leaves the field's last unit as the terminator
        // from the cleared pair.
        CopyUnits(data, start, std::min<size_t>(length, 31), field);
      }
      ++strings;
    });
    // Rounds up, so a face name without a device font still counts as a pair: 5 strings give 3
    // pairs, the last with an empty font.
    m_count = static_cast<uint32_t>((strings + 1) / 2);
    if (m_count <= kSubstitutionPairs) {
      std::memcpy(m_elements, pairs, m_count * sizeof(FontSubstitutePair));
    }
    return true;
  }
};

class SubstitutionWrite : public StoredWriteRoute {
 public:
  SubstitutionWrite()
      : StoredWriteRoute("substitution write", {u"TTFontSubTable", u"TTFontSubTableSize"}) {}
  bool Prepare(Session&) override {
    const std::vector<FontSubstitutePair> pairs = SubstitutionPairs();
    // Copies into a fixed array without a bounds check, so SubstitutionPairs must not return more
    // than kSubstitutionPairs entries.
    std::copy(pairs.begin(), pairs.end(), m_pairs);
    return true;
  }
  bool Library(Session& session) override {
    return session.api.SetArray(session.engine, kSubstitutionKey, KeyLength(kSubstitutionKey),
                                kArrayFontPair, m_pairs, kSubstitutionPairs);
  }
  bool Baseline(Session& session) override {
    // Each name up to its NUL, then one more NUL.
    size_t units = 1;
    // The length is taken up to the first NUL, so both fields of a pair have to contain one. A
    // pair of two 5-unit names needs 6 + 6 units, and with the closing NUL the value has 13 units,
    // or 26 bytes.
    for (const FontSubstitutePair& pair : m_pairs) {
      units += std::char_traits<char16_t>::length(pair.trueTypeFace) + 1 +
               std::char_traits<char16_t>::length(pair.deviceFont) + 1;
    }
    Bytes data(units * 2, 0);
    size_t at = 0;
    for (const FontSubstitutePair& pair : m_pairs) {
      for (const char16_t* name : {pair.trueTypeFace, pair.deviceFont}) {
        const size_t length = std::char_traits<char16_t>::length(name);
        std::memcpy(data.data() + at, name, length * 2);
        at += (length + 1) * 2;
      }
    }
    const HANDLE printer = session.printer.Handle();
    // The table goes first and its size second. CheckRoute compares the calls in order, so
    // swapping the two writes would count as a difference from the library.
    if (!WriteValue(printer, u"TTFontSubTable", REG_MULTI_SZ, data.data(), data.size())) {
      return false;
    }
    // The size is in bytes and includes the closing NUL, the same number that was passed for the
    // table itself.
    const auto size = static_cast<int32_t>(data.size());
    return WriteValue(printer, u"TTFontSubTableSize", REG_DWORD, &size, sizeof(size));
  }

 private:
  FontSubstitutePair m_pairs[kSubstitutionPairs] = {};
};

// ---------------------------------------------------------------------------------------------
// CreateDriverSetting on an engine of its own: the feature store's load and the DEVMODE
// snapshot. Each run replaces what the previous one built.

class CreateDriverSettingRoute : public Route {
 public:
  CreateDriverSettingRoute() : Route("CreateDriverSetting") {}
  bool Prepare(Session& session) override {
    // A separate engine keeps these runs from replacing the setting in session.engine, which the
    // other routes use. Engine holds a reference to the function table, so the table has to
    // outlive this route.
    m_engine = std::make_unique<Engine>(session.api);
    return m_engine->Get() != nullptr;
  }
  bool Library(Session& session) override {
    return session.api.CreateDriverSetting(m_engine->Get(), session.printer.Handle());
  }
  bool Baseline(Session& session) override {
    const HANDLE printer = session.printer.Handle();
    // The feature store's copy of "FeatureKeyword".
    Bytes featureKeyword;
    DWORD type = REG_NONE;
    ReadValue(printer, u"FeatureKeyword", type, featureKeyword);
    // The swap takes over the new buffer without copying it; the previous run's data moves into
    // the local and is freed when the request ends.
    m_featureKeyword.swap(featureKeyword);
    // Then the snapshot, taken at level 9.
    Bytes snapshot;
    if (!ReadLevel9(printer, snapshot) || snapshot.size() < kLayoutSlotFromEnd) {
      return false;
    }
    // Swapping keeps the buffer at its address, so the pointer inside the level 9 data stays
    // valid. m_oemArea points into this buffer and has to be worked out anew after each swap.
    m_snapshot.swap(snapshot);
    m_oemArea = m_snapshot.data() + (m_snapshot.size() - kOemAreaSize);
    return true;
  }
  void Forget(Session&) override {}
  // With an empty outcome on both sides, CheckRoute is left to compare success and the spooler
  // calls for this route.
  Bytes Outcome(Session&) override { return {}; }

 private:
  std::unique_ptr<Engine> m_engine;
  Bytes m_featureKeyword;
  Bytes m_snapshot;
  uint8_t* m_oemArea = nullptr;
};

}  // namespace

// Routes are prepared and checked in this order. LayoutRead has to come before LayoutWrite and
// FeatureRead before FeatureWrite, because the second of each pair reads in its Prepare what the
// first has stored.
std::vector<std::unique_ptr<Route>> MakeRoutes() {
  std::vector<std::unique_ptr<Route>> routes;
  routes.push_back(std::make_unique<IntegerRead>());
  routes.push_back(std::make_unique<IntegerWrite>());
  routes.push_back(std::make_unique<StringRead>());
  routes.push_back(std::make_unique<StringWrite>());
  routes.push_back(std::make_unique<RecordRead>());
  routes.push_back(std::make_unique<RecordWrite>());
  routes.push_back(std::make_unique<IntegerArrayRead>());
  routes.push_back(std::make_unique<IntegerArrayWrite>());
  routes.push_back(std::make_unique<StringArrayRead>());
  routes.push_back(std::make_unique<StringArrayWrite>());
  routes.push_back(std::make_unique<LayoutRead>());
  routes.push_back(std::make_unique<LayoutWrite>());
  routes.push_back(std::make_unique<FeatureRead>());
  routes.push_back(std::make_unique<FeatureWrite>());
  routes.push_back(std::make_unique<SubstitutionRead>());
  routes.push_back(std::make_unique<SubstitutionWrite>());
  routes.push_back(std::make_unique<CreateDriverSettingRoute>());
  return routes;
}

std::optional<std::vector<Batch>> RouteBatches(Route& route, Session& session, double seconds) {
  std::vector<Batch> batches;
  // The library's batch has to come first, since RunRoute takes index 0 as the library and index 1
  // as the baseline. The requests capture the route and the session by reference, so both have to
  // outlive the batches.
  for (Request request : {Request([&] { return route.Library(session); }),
                          Request([&] { return route.Baseline(session); })}) {
    // The other side's requests filled the call log; emptied, it does not grow into this side's
    // batches while they are sized.
    ClearSpoolerLog();
    // With seconds at 0, as in a smoke run, the count is 1 and nothing is run here. Otherwise an
    // empty result from BatchCount ends the sizing for the whole route.
    const std::optional<int64_t> count = seconds > 0 ? BatchCount(request, seconds) : 1;
    if (!count) {
      return std::nullopt;
    }
    batches.push_back({request, *count});
  }
  return batches;
}

std::string CheckRoute(Route& route, Session& session) {
  struct Side {
    bool ok = false;
    std::vector<std::string> calls;
    Bytes outcome;
  };
  const auto run = [&](bool library) {
    Side side;
    // Runs before the log is emptied, so the calls Forget makes are not taken for the request's
    // own.
    route.Forget(session);
    const SpoolerLogging logging;
    ClearSpoolerLog();
    side.ok = library ? route.Library(session) : route.Baseline(session);
    // The log is copied before Outcome runs, because Outcome may call the spooler itself, as
    // LayoutWrite's does when it reads the DEVMODE back.
    side.calls = SpoolerLog();
    side.outcome = route.Outcome(session);
    ClearSpoolerLog();
    return side;
  };
  const Side library = run(true);
  const Side baseline = run(false);
  if (!library.ok) {
    return "the library's request failed";
  }
  if (!baseline.ok) {
    return "the baseline failed";
  }
  if (library.outcome != baseline.outcome) {
    return "the library and the baseline produce different results";
  }
  // Compared last, so a failed request or a wrong result is reported as such and not as a list of
  // calls. The lists are printed row by row with "-" for the shorter side: 3 library calls against
  // 2 leave "-" in the third baseline row.
  if (library.calls != baseline.calls) {
    std::string report = "the library and the baseline make different spooler calls:\n";
    const size_t rows = std::max(library.calls.size(), baseline.calls.size());
    for (size_t i = 0; i < rows; ++i) {
      report += "  library:  " + (i < library.calls.size() ? library.calls[i] : "-") + "\n";
      report += "  baseline: " + (i < baseline.calls.size() ? baseline.calls[i] : "-") + "\n";
    }
    return report;
  }
  return {};
}

CallCounts CountCalls(Route& route, Session& session) {
  if (!SpoolerKeepsLog()) {
    return {};
  }
  const SpoolerLogging logging;
  CallCounts counts;
  for (const bool library : {true, false}) {
    ClearSpoolerLog();
    // If either side fails, the default counts are returned for both, so a count taken for the
    // library alone is never reported. The log is emptied on this path too.
    if (!(library ? route.Library(session) : route.Baseline(session))) {
      ClearSpoolerLog();
      return {};
    }
    (library ? counts.library : counts.baseline) = static_cast<int>(SpoolerLog().size());
  }
  ClearSpoolerLog();
  return counts;
}

bool StartSession(Session& session, const std::vector<std::unique_ptr<Route>>& routes,
                  const Engine& engine) {
  // Every route is prepared before the engine is loaded, because CreateDriverSetting takes in the
  // feature data and the DEVMODE as they are at that moment. Prepare therefore cannot use
  // session.engine, which is set further down.
  for (const auto& route : routes) {
    if (!route->Prepare(session)) {
      std::cerr << "korvane_bench: could not prepare " << route->Name() << "\n";
      return false;
    }
  }
  if (!session.api.CreateDriverSetting(engine.Get(), session.printer.Handle())) {
    std::cerr << "korvane_bench: CreateDriverSetting failed on the bench printer\n";
    return false;
  }
  // The session borrows this pointer, so the Engine object has to live as long as requests are
  // made. It is set before the checks because they run the library's side.
  session.engine = engine.Get();
  // A single route whose sides disagree stops the session, so no figures are taken from requests
  // that do different work.
  for (const auto& route : routes) {
    const std::string problem = CheckRoute(*route, session);
    if (!problem.empty()) {
      std::cerr << "korvane_bench: " << route->Name() << ": " << problem << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace korvane::bench
