// The string buffer protocols of GetValueString and GetArrayString with arbitrary stored strings,
// capacities and record counts. Each caller buffer is allocated at exactly its capacity, so a
// write past it is caught; a record must receive the string and its NUL when it has room, and
// otherwise keep its characters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "korvane/korvane.h"

namespace korvane::fuzz {
namespace {

constexpr char16_t kUntouched = u'~';
constexpr uint32_t kUnset = 0xFFFFFFFF;

// A caller's record with a buffer of exactly `capacity` code units, or none.
struct CallerRecord {
  CallerRecord(uint8_t selector) {
    if (selector != 0xFF) {
      capacity = selector % 64;
      storage = std::make_unique<char16_t[]>(capacity);
      std::fill_n(storage.get(), capacity, kUntouched);
    }
    record = {storage.get(), capacity, kUnset};
  }
  std::unique_ptr<char16_t[]> storage;
  uint32_t capacity = 0;
  StringBuffer record;
};

// A record that the call did not reach: its characters and `required` as the caller left them.
void CheckUntouched(const CallerRecord& caller) {
  FUZZ_CHECK(caller.record.required == kUnset);
  for (uint32_t i = 0; i < caller.capacity; ++i) {
    FUZZ_CHECK(caller.storage[i] == kUntouched);
  }
}

// A record that was given `text`: its length, and the text and a NUL when they fit.
void CheckDelivered(const CallerRecord& caller, const std::u16string& text) {
  FUZZ_CHECK(caller.record.required == text.size() + 1);
  const bool fits = caller.storage != nullptr && caller.capacity >= text.size() + 1;
  for (uint32_t i = 0; i < caller.capacity; ++i) {
    char16_t expected = kUntouched;
    if (fits && i < text.size()) {
      expected = text[i];
    } else if (fits && i == text.size()) {
      expected = u'\0';
    }
    FUZZ_CHECK(caller.storage[i] == expected);
  }
}

DWORD TypeOf(uint8_t selector) {
  constexpr DWORD kTypes[] = {REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD};
  return kTypes[selector % 5];
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  FuzzInput input(data, size);
  const bool list = input.Byte() & 1;
  const DWORD type = TypeOf(input.Byte());
  const size_t recordCount = input.Byte() % 9;
  std::vector<uint8_t> selectors;
  for (size_t i = 0; i < (list ? recordCount : 1); ++i) {
    selectors.push_back(input.Byte());
  }
  const Bytes value = input.Rest();

  sim::Spooler& spooler = FreshSpooler();
  StoreValue(spooler, u"text", type, value);
  const HANDLE caller = spooler.Open(kPrinter);
  KorvaneEngine* engine = Initialize(1);
  FUZZ_CHECK(CreateDriverSetting(engine, caller));
  const std::u16string key = u"text";
  const uint32_t length = static_cast<uint32_t>(key.size());

  if (!list) {
    std::u16string text;
    const bool read = GetValue(engine, key.data(), length, kValueString, &text);
    CallerRecord record(selectors[0]);
    const bool result = GetValueString(engine, key.data(), length, &record.record);
    if (!read) {
      FUZZ_CHECK(!result);
      CheckUntouched(record);
    } else {
      FUZZ_CHECK(result == (record.storage == nullptr || record.capacity >= text.size() + 1));
      CheckDelivered(record, text);
    }
  } else {
    std::vector<std::u16string> strings(64);
    uint32_t stringCount = 0;
    const bool read = GetArray(engine, key.data(), length, kArrayString, strings.data(),
                               static_cast<uint32_t>(strings.size()), &stringCount);
    std::vector<CallerRecord> callers(selectors.begin(), selectors.end());
    std::vector<StringBuffer> records;
    for (const CallerRecord& record : callers) {
      records.push_back(record.record);
    }
    uint32_t count = kUnset;
    const bool result =
        GetArrayString(engine, key.data(), length, records.empty() ? nullptr : records.data(),
                       static_cast<uint32_t>(records.size()), &count);
    FUZZ_CHECK(result == (read && !records.empty() && records.size() >= stringCount));
    FUZZ_CHECK(count == (read ? stringCount : 0));
    for (size_t i = 0; i < callers.size(); ++i) {
      callers[i].record = records[i];
      if (result && i < stringCount) {
        CheckDelivered(callers[i], strings[i]);
      } else {
        CheckUntouched(callers[i]);
      }
    }
  }
  Finalize(&engine);
  CheckNoHandleLeft(spooler, caller);
  return 0;
}
