// The printer-data store's decoding: an arbitrary registry type and data under one value name,
// read through every array and single-value overload. Binary shapes must give as many whole
// elements as the data holds, texts must stop at their NUL, and a single value must be the first
// element of its array read or stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sources/driver_setting_printer_data.h"

namespace korvane::fuzz {
namespace {

const std::u16string kKey = u"value";

template <typename T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, WideString>) {
    return a == b;
  } else {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

template <typename T>
T Sentinel() {
  if constexpr (std::is_same_v<T, WideString>) {
    return u"sentinel";
  } else {
    T value;
    std::memset(&value, 0xA5, sizeof(value));
    return value;
  }
}

// An array read replaces the caller's array only on success; the single value is its first
// element, and stays as it was when there is none.
template <typename T>
void CheckShape(IDriverSetting& store, DWORD type, const Bytes& data) {
  std::vector<T> elements(2, Sentinel<T>());
  const bool read = store.GetArray(kKey, elements);
  if (!read) {
    FUZZ_CHECK(elements.size() == 2 && Same(elements[0], Sentinel<T>()));
  }
  if constexpr (!std::is_same_v<T, int32_t> && !std::is_same_v<T, WideString>) {
    // Records and pairs live only in binary values, as whole elements.
    FUZZ_CHECK(read == (type == REG_BINARY && !data.empty()));
    if (read) {
      FUZZ_CHECK(elements.size() == data.size() / sizeof(T));
      FUZZ_CHECK(elements.empty() ||
                 std::memcmp(elements.data(), data.data(), elements.size() * sizeof(T)) == 0);
    }
  }
  T single = Sentinel<T>();
  const bool got = store.GetValue(kKey, single);
  FUZZ_CHECK(got == (read && !elements.empty()));
  FUZZ_CHECK(Same(single, got ? elements.front() : Sentinel<T>()));
}

void CheckIntegers(IDriverSetting& store, DWORD type, const Bytes& data) {
  std::vector<int32_t> integers;
  const bool read = store.GetArray(kKey, integers);
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
  FUZZ_CHECK(read == (!data.empty() && (text || type == REG_DWORD || type == REG_BINARY)));
  if (read && type == REG_BINARY) {
    FUZZ_CHECK(integers.size() == data.size() / 4);
  } else if (read) {
    FUZZ_CHECK(integers.size() == 1);
  }
  CheckShape<int32_t>(store, type, data);
}

void CheckStrings(IDriverSetting& store, DWORD type, const Bytes& data) {
  std::vector<WideString> strings;
  const bool read = store.GetArray(kKey, strings);
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
  FUZZ_CHECK(read == (!data.empty() && (text || type == REG_MULTI_SZ)));
  const std::u16string units = Units(data);
  if (read && text) {
    FUZZ_CHECK(strings.size() == 1);
    FUZZ_CHECK(units.compare(0, strings[0].size(), strings[0]) == 0);
    FUZZ_CHECK(strings[0].size() == units.size() || units[strings[0].size()] == 0);
  }
  for (const WideString& string : strings) {
    FUZZ_CHECK(string.find(u'\0') == WideString::npos);
    FUZZ_CHECK(type != REG_MULTI_SZ || !string.empty());
  }
  CheckShape<WideString>(store, type, data);
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  FuzzInput input(data, size);
  const DWORD type = input.Byte();
  const Bytes value = input.Rest();

  sim::Spooler& spooler = FreshSpooler();
  StoreValue(spooler, kKey, type, value);
  const HANDLE caller = spooler.Open(kPrinter);
  {
    CDriverSettingPrinterData printerData(caller);
    IDriverSetting& store = printerData;

    ByteArray bytes = {0xA5};
    const bool read = store.GetArray(kKey, bytes);
    FUZZ_CHECK(read == (type == REG_BINARY && !value.empty()));
    FUZZ_CHECK(bytes == (read ? value : ByteArray{0xA5}));

    CheckIntegers(store, type, value);
    CheckStrings(store, type, value);
    CheckShape<OpaqueRecord>(store, type, value);
    CheckShape<LayoutRecord>(store, type, value);
    CheckShape<FontSubstitutePair>(store, type, value);
    CheckShape<IntPair>(store, type, value);

    bool flag = true;
    std::vector<bool> flags;
    store.GetValue(kKey, flag);
    store.GetArray(kKey, flags);
  }
  CheckNoHandleLeft(spooler, caller);
  return 0;
}
