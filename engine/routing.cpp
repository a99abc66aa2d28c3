// The engine's routing: each value request goes to one settings source, chosen by the value type
// code and, for a few codes, by the setting key.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/korvane_engine.h"
#include "sources/oem_area.h"

namespace korvane {
namespace {

// The keys as views of known length, so most keys differ at the length without a comparison
// of characters.
constexpr std::u16string_view kUdpOptionsKey = u"udp.Options";
constexpr std::u16string_view kSubstitutesKey = u"font.TTFSubstitutes";

// The key table's keys, each with whether the driver keeps its integer as a feature option and
// whether it has a feature keyword (the feature store finds options by their keywords).
struct KeyRow {
  std::u16string_view key;
  bool featureOption;
  bool featureNamed;
};
constexpr KeyRow kKeyTable[] = {
#define KORVANE_KEY(key, type, store) {key, std::string_view(#store) == "FeatureOptions", false},
#define KORVANE_FEATURE_KEY(key, type, store) \
  {key, std::string_view(#store) == "FeatureOptions", true},
#include "keys/setting_keys.inc"
};
static_assert(std::all_of(std::begin(kKeyTable), std::end(kKeyTable),
                          [](const KeyRow& row) { return !row.featureOption || row.featureNamed; }),
              "a feature option's key must be a KORVANE_FEATURE_KEY of keys/setting_keys.inc");

// The feature option keys alone, gathered when the library is compiled.
constexpr size_t kFeatureOptionCount =
    static_cast<size_t>(std::count_if(std::begin(kKeyTable), std::end(kKeyTable),
                                      [](const KeyRow& row) { return row.featureOption; }));
constexpr auto kFeatureOptionKeys = [] {
  std::array<std::u16string_view, kFeatureOptionCount> keys{};
  size_t next = 0;
  for (const KeyRow& row : kKeyTable) {
    if (row.featureOption) {
      keys[next++] = row.key;
    }
  }
  return keys;
}();

// Integer settings that the driver keeps as feature options rather than printer data.
bool IsFeatureKey(std::u16string_view key) {
  return std::find(kFeatureOptionKeys.begin(), kFeatureOptionKeys.end(), key) !=
         kFeatureOptionKeys.end();
}

// Integer reads also send "udp.Options" to the feature store.
bool IsFeatureReadKey(std::u16string_view key) {
  return IsFeatureKey(key) || key == kUdpOptionsKey;
}

bool IsSubstitutionKey(std::u16string_view key) {
  return key == kSubstitutesKey;
}

// Puts the layout slot's earlier bytes back when it goes, unless the printer took the new ones:
// a refused write-back, or memory running out on the way (inside the reopen, say), leaves the
// snapshot as the printer has it. Copying 192 bytes back cannot fail.
class LayoutSlotRestore {
 public:
  explicit LayoutSlotRestore(uint8_t* slot) : m_slot(slot) {
    std::memcpy(&m_before, m_slot, sizeof(m_before));
  }
  ~LayoutSlotRestore() {
    if (!m_kept) {
      std::memcpy(m_slot, &m_before, sizeof(m_before));
    }
  }
  LayoutSlotRestore(const LayoutSlotRestore&) = delete;
  LayoutSlotRestore& operator=(const LayoutSlotRestore&) = delete;

  void Keep() { m_kept = true; }

 private:
  uint8_t* m_slot;
  LayoutRecord m_before;
  bool m_kept = false;
};

// Copies one value of the caller's memory into an element, or back. Strings are objects of the
// caller's std::u16string; everything else is copied as its bytes.
template <typename Element>
void CopyIn(Element& element, const void* from) {
  if constexpr (std::is_same_v<Element, WideString>) {
    element = *static_cast<const WideString*>(from);
  } else {
    std::memcpy(&element, from, sizeof(Element));
  }
}

// Strings are moved out: a move allocates nothing, so memory cannot run out halfway through the
// caller's array and leave it part-filled.
template <typename Element>
void MoveOut(void* to, Element& element) {
  if constexpr (std::is_same_v<Element, WideString>) {
    *static_cast<WideString*>(to) = std::move(element);
  } else {
    std::memcpy(to, &element, sizeof(Element));
  }
}

// The source of a request that one key set moves from the printer-data store to another.
// Null when that source is missing (only after memory ran out while the sources were built).
IDriverSetting* Pick(bool moved, const std::unique_ptr<IDriverSetting>& other,
                     const std::unique_ptr<IDriverSetting>& printerData) {
  return moved ? other.get() : printerData.get();
}

}  // namespace

bool CKorvane::GetValue(const WideString& key, uint32_t type, void* value) {
  if (!m_printerData || !m_unidrvRegistry || !m_oemDM || value == nullptr) {
    return false;
  }
  switch (type) {
    case kValueInteger: {
      IDriverSetting& source = IsFeatureReadKey(key) ? *m_unidrvRegistry : *m_printerData;
      return source.GetValue(key, *static_cast<int32_t*>(value));
    }
    case kValueString:
      return m_printerData->GetValue(key, *static_cast<WideString*>(value));
    case kValueRecord:
      return m_printerData->GetValue(key, *static_cast<OpaqueRecord*>(value));
    case kValueFontPair:
      return m_printerData->GetValue(key, *static_cast<FontSubstitutePair*>(value));
    case kValueLayout:
      return m_oemDM->GetValue(key, *static_cast<LayoutRecord*>(value));
    default:
      return false;
  }
}

bool CKorvane::SetValue(const WideString& key, uint32_t type, const void* value) {
  if (!m_printerData || !m_unidrvRegistry || value == nullptr) {
    return false;
  }
  switch (type) {
    case kValueInteger: {
      IDriverSetting& source = IsFeatureKey(key) ? *m_unidrvRegistry : *m_printerData;
      return source.SetValue(key, *static_cast<const int32_t*>(value));
    }
    case kValueString:
      return m_printerData->SetValue(key, *static_cast<const WideString*>(value));
    case kValueRecord:
      return m_printerData->SetValue(key, *static_cast<const OpaqueRecord*>(value));
    case kValueFontPair:
      return m_printerData->SetValue(key, *static_cast<const FontSubstitutePair*>(value));
    case kValueLayout: {
      LayoutRecord record;
      std::memcpy(&record, value, sizeof(record));
      return WriteLayout(key, record);
    }
    default:
      return false;
  }
}

// The store writes the record into the OEM area when the key names it; the layout slot of the
// snapshot receives it whatever the key, and the snapshot goes back to the printer. When the
// printer refuses it, the snapshot is put back as it was and the write fails, so the engine never
// holds, or reports as made, a change the printer does not have.
bool CKorvane::WriteLayout(const WideString& key, const LayoutRecord& record) {
  if (!m_oemDM) {
    return false;
  }
  // The store writes the record into the slot or nothing, so the slot's 192 bytes are all that
  // this changes; they go back unless the printer takes the snapshot. The OEM store exists only
  // over an area of at least kOemAreaSize bytes, which holds the slot (kLayoutSlotOffset from the
  // area's start, also in a longer area, which has grown at its end).
  LayoutSlotRestore restore(m_oemArea + kLayoutSlotOffset);
  const bool result = m_oemDM->SetValue(key, record);
  std::memcpy(m_oemArea + kLayoutSlotOffset, &record, sizeof(record));
  if (!WriteBackSnapshot()) {
    return false;
  }
  restore.Keep();
  return result;
}

template <typename Element>
bool CKorvane::ReadArray(IDriverSetting* source, const WideString& key, void* buffer,
                         uint32_t capacity, uint32_t* count) {
  *count = 0;
  std::vector<Element> elements;
  if (source == nullptr || !source->GetArray(key, elements)) {
    return false;
  }
  *count = static_cast<uint32_t>(elements.size());
  if (buffer != nullptr && elements.size() <= capacity) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < elements.size(); ++i) {
      MoveOut(out + i * sizeof(Element), elements[i]);
    }
  }
  return true;
}

template <typename Element>
bool CKorvane::WriteArray(IDriverSetting* source, const WideString& key, const void* buffer,
                          uint32_t count) {
  if (source == nullptr || (buffer == nullptr && count != 0)) {
    return false;
  }
  std::vector<Element> elements(count);
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < elements.size(); ++i) {
    CopyIn(elements[i], in + i * sizeof(Element));
  }
  return source->SetArray(key, elements);
}

bool CKorvane::GetArray(const WideString& key, uint32_t type, void* buffer, uint32_t capacity,
                        uint32_t* count) {
  if (!m_printerData || count == nullptr) {
    return false;
  }
  switch (type) {
    case kArrayInteger:
      return ReadArray<int32_t>(Pick(IsFeatureKey(key), m_unidrvRegistry, m_printerData), key,
                                buffer, capacity, count);
    case kArrayByte:
      return ReadArray<uint8_t>(m_printerData.get(), key, buffer, capacity, count);
    case kArrayString:
      return ReadArray<WideString>(m_printerData.get(), key, buffer, capacity, count);
    case kArrayRecord:
      return ReadArray<OpaqueRecord>(m_printerData.get(), key, buffer, capacity, count);
    case kArrayFontPair:
      return ReadArray<FontSubstitutePair>(
          Pick(IsSubstitutionKey(key), m_ttfSubstitutes, m_printerData), key, buffer, capacity,
          count);
    case kArrayLayout:
      return ReadArray<LayoutRecord>(m_printerData.get(), key, buffer, capacity, count);
    default:
      return false;
  }
}

bool CKorvane::SetArray(const WideString& key, uint32_t type, const void* buffer, uint32_t count) {
  if (!m_printerData) {
    return false;
  }
  switch (type) {
    case kArrayInteger:
      return WriteArray<int32_t>(Pick(IsFeatureKey(key), m_unidrvRegistry, m_printerData), key,
                                 buffer, count);
    case kArrayByte:
      return WriteArray<uint8_t>(m_printerData.get(), key, buffer, count);
    case kArrayString:
      return WriteArray<WideString>(m_printerData.get(), key, buffer, count);
    case kArrayRecord:
      return WriteArray<OpaqueRecord>(m_printerData.get(), key, buffer, count);
    case kArrayFontPair:
      return WriteArray<FontSubstitutePair>(
          Pick(IsSubstitutionKey(key), m_ttfSubstitutes, m_printerData), key, buffer, count);
    case kArrayLayout:
      return WriteArray<LayoutRecord>(m_printerData.get(), key, buffer, count);
    default:
      return false;
  }
}

}  // namespace korvane
