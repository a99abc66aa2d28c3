/*
 * Translates between the tool's Value and the records, arrays and string buffers that the
 * library's exports take. Attach makes the engine and binds it to a printer; until it has
 * succeeded, Refresh, Get and Set return false. Get picks a read by type: fixed-size values go
 * straight through getValue, while arrays and strings are first measured, then fetched into a
 * buffer of that size, and measured again if they changed in between. Set does the reverse in a
 * single call.
 */
#include "tools/client/settings_client.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvane::tool {
namespace {

// The library's engines keep this as their host value and never read it; it only must not be 0.
constexpr uintptr_t kHostValue = 1;
// A value that grows between the size query and the read is asked for again, a few times.
constexpr int kReadAttempts = 4;

// Keys go to the library as pointer and length, so the view needs no terminator.
uint32_t Length(std::u16string_view key) {
  return static_cast<uint32_t>(key.size());
}

// A name may fill all 32 units with no terminator; the search then ends at the end of the field
// and the whole field is taken.
std::u16string NameOf(const char16_t (&field)[32]) {
  const char16_t* end = std::find(std::begin(field), std::end(field), u'\0');
  return std::u16string(std::begin(field), end);
}

// Clearing the field first leaves zeros behind a short name; a name longer than kFontNameMaximum
// is cut there.
void SetName(char16_t (&field)[32], const std::u16string& name) {
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(name.begin(), std::min(name.size(), kFontNameMaximum), field);
}

FontSubstitutePair ToRecord(const FontPair& pair) {
  FontSubstitutePair record{};
  SetName(record.trueTypeFace, pair.face);
  SetName(record.deviceFont, pair.device);
  return record;
}

FontPair FromRecord(const FontSubstitutePair& record) {
  return FontPair{NameOf(record.trueTypeFace), NameOf(record.deviceFont)};
}

template <typename Record>
Bytes BytesOf(const Record& record) {
  return Bytes(record.bytes, record.bytes + sizeof(record.bytes));
}

// Bytes shorter than the record leave its tail zero, and bytes beyond its size are dropped, so the
// copy never runs past the record.
template <typename Record>
Record RecordOf(const Bytes& bytes) {
  Record record{};
  std::memcpy(record.bytes, bytes.data(), std::min(bytes.size(), sizeof(record.bytes)));
  return record;
}

template <typename Record>
std::vector<Record> RecordsOf(const std::vector<Bytes>& records) {
  std::vector<Record> out;
  for (const Bytes& bytes : records) {
    out.push_back(RecordOf<Record>(bytes));
  }
  return out;
}

}  // namespace

// The driver setting is deleted while the engine still exists, since finalize ends the engine. The
// printer handle is not closed here, as it belongs to the caller.
SettingsClient::~SettingsClient() {
  if (m_engine != nullptr) {
    m_exports.deleteDriverSetting(m_engine);
    m_exports.finalize(&m_engine);
  }
}

// A later call keeps the engine and only binds it to the new printer. The result speaks for the
// engine alone: a failed createDriverSetting still returns true and shows up in `complete`.
bool SettingsClient::Attach(void* printer, bool& complete) {
  if (m_engine == nullptr) {
    m_engine = m_exports.initialize(kHostValue);
  }
  if (m_engine == nullptr) {
    return false;
  }
  m_printer = printer;
  complete = m_exports.createDriverSetting(m_engine, m_printer);
  return true;
}

bool SettingsClient::Refresh() {
  return m_engine != nullptr && m_exports.createDriverSetting(m_engine, m_printer);
}

// Asks for the count with no buffer, then reads into a buffer of that size. If 3 elements were
// counted and the read reports 5, the buffer was too small and the loop starts over; if it reports
// 2, the buffer is cut to 2. `elements` changes only on success.
template <typename Element>
bool SettingsClient::ReadArray(std::u16string_view key, ValueType type,
                               std::vector<Element>& elements) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    uint32_t count = 0;
    if (!m_exports.getArray(m_engine, key.data(), Length(key), type, nullptr, 0, &count)) {
      return false;
    }
    std::vector<Element> buffer(count);
    uint32_t read = 0;
    if (!m_exports.getArray(m_engine, key.data(), Length(key), type, buffer.data(), count, &read)) {
      return false;
    }
    if (read <= count) {
      buffer.resize(read);
      elements = std::move(buffer);
      return true;
    }
  }
  return false;
}

// The first call, with no room, separates a missing value (false) from one that is there and sets
// `required`, the size to allocate. `record` lives across the attempts, so each new buffer takes
// the size the last call reported.
bool SettingsClient::ReadString(std::u16string_view key, std::u16string& text) {
  StringBuffer record{nullptr, 0, 0};
  if (!m_exports.getValueString(m_engine, key.data(), Length(key), &record)) {
    return false;
  }
  for (int attempt = 0; attempt < kReadAttempts && record.required > 0; ++attempt) {
    std::vector<char16_t> buffer(record.required);
    record.buffer = buffer.data();
    record.capacity = static_cast<uint32_t>(buffer.size());
    if (m_exports.getValueString(m_engine, key.data(), Length(key), &record)) {
      // `required` counts the terminator: "AB" needs 3 units, of which 2 are text.
      text.assign(buffer.data(), record.required - 1);
      return true;
    }
    // A failed read goes round again only if the string outgrew its buffer, as when 3 units were
    // given and 5 are now required.
    if (record.required <= record.capacity) {
      return false;  // not a larger string: the value is gone
    }
  }
  return false;
}

// A list changes in two ways between calls, in its number of strings and in their lengths, so each
// attempt starts again from the count. Leaving by `continue` uses up one of the kReadAttempts, and
// `texts` is touched only when the outcome is known.
bool SettingsClient::ReadStrings(std::u16string_view key, std::vector<std::u16string>& texts) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // A record array with room for none tells an empty list (true) from a missing value (false
    // with a count of 0) and from a list to fetch (false with its count).
    StringBuffer none{nullptr, 0, 0};
    uint32_t count = 0;
    if (m_exports.getArrayString(m_engine, key.data(), Length(key), &none, 0, &count)) {
      texts.clear();
      return true;
    }
    if (count == 0) {
      return false;
    }
    // First the lengths, then the characters.
    std::vector<StringBuffer> records(count, StringBuffer{nullptr, 0, 0});
    // The list may have shrunk since it was counted: with a count of 4 and 3 measured, only the
    // first 3 records get buffers. A list that grew past the count starts over.
    uint32_t measured = 0;
    if (!m_exports.getArrayString(m_engine, key.data(), Length(key), records.data(), count,
                                  &measured) ||
        measured > count) {
      continue;
    }
    std::vector<std::vector<char16_t>> buffers(measured);
    for (uint32_t i = 0; i < measured; ++i) {
      // At least one unit is allocated, so that each record has a real buffer and a capacity above
      // 0.
      buffers[i].resize(std::max<uint32_t>(records[i].required, 1));
      records[i].buffer = buffers[i].data();
      records[i].capacity = static_cast<uint32_t>(buffers[i].size());
    }
    // A number of strings other than the measured one means the list changed after its buffers
    // were sized, so the attempt is dropped.
    uint32_t read = 0;
    if (!m_exports.getArrayString(m_engine, key.data(), Length(key), records.data(), measured,
                                  &read) ||
        read != measured) {
      continue;
    }
    // The call can succeed although a string grew after it was measured. Its `required` then
    // exceeds its capacity: measured at 3 units and now needing 6, it does not fit, and the whole
    // list is read again.
    const bool fits = std::all_of(records.begin(), records.begin() + measured,
                                  [](const StringBuffer& r) { return r.required <= r.capacity; });
    if (!fits) {
      continue;
    }
    texts.clear();
    for (uint32_t i = 0; i < read; ++i) {
      texts.emplace_back(buffers[i].data(), records[i].required - 1);
    }
    return true;
  }
  return false;
}

// Everything is read into a local Value that is moved out only on success, so a failed read leaves
// the caller's `value` as it was. Record conversions that run after a failed call therefore do no
// harm.
bool SettingsClient::Get(std::u16string_view key, ValueType type, Value& value) {
  if (m_engine == nullptr) {
    return false;
  }
  Value read;
  read.type = type;
  bool ok = false;
  switch (type) {
    case kValueInteger:
      ok = m_exports.getValue(m_engine, key.data(), Length(key), type, &read.integer);
      break;
    case kValueString:
      ok = ReadString(key, read.text);
      break;
    case kValueRecord: {
      OpaqueRecord record{};
      ok = m_exports.getValue(m_engine, key.data(), Length(key), type, &record);
      read.bytes = BytesOf(record);
      break;
    }
    case kValueLayout: {
      // The library answers true for a layout record under any key but fills it only under
      // "layout": a record that two reads into different patterns leave different was not
      // written to, and there is no such value.
      LayoutRecord record;
      LayoutRecord again;
      std::memset(record.bytes, 0x00, sizeof(record.bytes));
      std::memset(again.bytes, 0xFF, sizeof(again.bytes));
      ok = m_exports.getValue(m_engine, key.data(), Length(key), type, &record) &&
           m_exports.getValue(m_engine, key.data(), Length(key), type, &again) &&
           std::memcmp(record.bytes, again.bytes, sizeof(record.bytes)) == 0;
      read.bytes = BytesOf(record);
      break;
    }
    case kValueFontPair: {
      FontSubstitutePair record{};
      ok = m_exports.getValue(m_engine, key.data(), Length(key), type, &record);
      read.pair = FromRecord(record);
      break;
    }
    case kArrayInteger:
      ok = ReadArray(key, type, read.integers);
      break;
    case kArrayByte:
      ok = ReadArray(key, type, read.bytes);
      break;
    case kArrayString:
      ok = ReadStrings(key, read.texts);
      break;
    case kArrayRecord: {
      std::vector<OpaqueRecord> records;
      ok = ReadArray(key, type, records);
      // ReadArray leaves `records` empty when it fails, so this loop then adds nothing.
      for (const OpaqueRecord& record : records) {
        read.records.push_back(BytesOf(record));
      }
      break;
    }
    case kArrayLayout: {
      std::vector<LayoutRecord> records;
      ok = ReadArray(key, type, records);
      for (const LayoutRecord& record : records) {
        read.records.push_back(BytesOf(record));
      }
      break;
    }
    case kArrayFontPair: {
      std::vector<FontSubstitutePair> records;
      ok = ReadArray(key, type, records);
      for (const FontSubstitutePair& record : records) {
        read.pairs.push_back(FromRecord(record));
      }
      break;
    }
  }
  if (ok) {
    value = std::move(read);
  }
  return ok;
}

// `value.type` goes along with an untyped pointer and tells the library what that points at, so
// each case must pass exactly the form belonging to its type.
bool SettingsClient::Set(std::u16string_view key, const Value& value) {
  if (m_engine == nullptr) {
    return false;
  }
  const auto setValue = [&](const void* data) {
    return m_exports.setValue(m_engine, key.data(), Length(key), value.type, data);
  };
  const auto setArray = [&](const auto& elements) {
    return m_exports.setArray(m_engine, key.data(), Length(key), value.type, elements.data(),
                              static_cast<uint32_t>(elements.size()));
  };
  switch (value.type) {
    case kValueInteger:
      return setValue(&value.integer);
    case kValueString:
      // The address is that of the std::u16string object, not of its characters; kArrayString
      // likewise passes an array of such objects.
      return setValue(&value.text);
    case kValueRecord: {
      const OpaqueRecord record = RecordOf<OpaqueRecord>(value.bytes);
      return setValue(&record);
    }
    case kValueLayout: {
      const LayoutRecord record = RecordOf<LayoutRecord>(value.bytes);
      return setValue(&record);
    }
    case kValueFontPair: {
      const FontSubstitutePair record = ToRecord(value.pair);
      return setValue(&record);
    }
    case kArrayInteger:
      return setArray(value.integers);
    case kArrayByte:
      return setArray(value.bytes);
    case kArrayString:
      return setArray(value.texts);
    case kArrayRecord:
      // The converted vector is a temporary that lives until setArray has returned.
      return setArray(RecordsOf<OpaqueRecord>(value.records));
    case kArrayLayout:
      return setArray(RecordsOf<LayoutRecord>(value.records));
    case kArrayFontPair: {
      std::vector<FontSubstitutePair> records;
      for (const FontPair& pair : value.pairs) {
        records.push_back(ToRecord(pair));
      }
      return setArray(records);
    }
  }
  // Reached only when `type` holds none of the values handled above.
  return false;
}

}  // namespace korvane::tool
