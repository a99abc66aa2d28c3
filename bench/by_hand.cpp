/*
 * Reads, decodes, edits and writes back a printer's driver values and per-user DEVMODE with plain
 * spooler calls. Values come in through a size query and a fill, ReadStrings and FindOption take
 * the bytes apart, and ReplaceOption splices a new option into the caller's copy and stores it.
 * DevModeOf works on the buffer that ReadLevel9 filled, and WriteDevMode sends a DEVMODE back.
 * Nothing is kept between calls: the handle and the buffers belong to the caller.
 */
#include "bench/by_hand.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvane::bench {
namespace {

LPCWSTR Wide(const char16_t* text) {
  return AsWide(text);
}

LPCWSTR DriverDataKey() {
  return AsWide(kPrinterDriverDataKey);
}

}  // namespace

bool ReadValue(HANDLE printer, const char16_t* name, DWORD& type, Bytes& data) {
  DWORD needed = 0;
  GetPrinterDataExW(printer, DriverDataKey(), Wide(name), &type, nullptr, 0, &needed);
  // Only the size decides here, not the result of the query, so a stored value of no bytes is
  // reported like a missing one.
  if (needed == 0) {
    return false;
  }
  data.resize(needed);
  return GetPrinterDataExW(printer, DriverDataKey(), Wide(name), &type, data.data(), needed,
                           &needed) == ERROR_SUCCESS;
}

bool ReadTable(HANDLE printer, const char16_t* name, DWORD& type, Bytes& data) {
  DWORD needed = 0;
  if (GetPrinterDataExW(printer, DriverDataKey(), Wide(name), &type, nullptr, 0, &needed) !=
          ERROR_MORE_DATA ||
      needed == 0) {
    return false;
  }
  data.resize(needed);
  return GetPrinterDataExW(printer, DriverDataKey(), Wide(name), &type, data.data(), needed,
                           &needed) == ERROR_SUCCESS;
}

bool WriteValue(HANDLE printer, const char16_t* name, DWORD type, const void* data, size_t size) {
  // The platform's declaration takes a modifiable pointer; the spooler only reads the data.
  auto* bytes = const_cast<LPBYTE>(static_cast<const BYTE*>(data));
  return SetPrinterDataExW(printer, DriverDataKey(), Wide(name), type, bytes,
                           static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

void CopyUnits(const Bytes& data, size_t start, size_t length, char16_t* to) {
  // Units are two bytes, so unit 3 starts at byte 6. No terminator is added, and `to` must have
  // room for `length` units.
  std::memcpy(to, data.data() + 2 * start, 2 * length);
}

bool FindOption(const Bytes& value, std::string_view feature, size_t& begin, size_t& end) {
  size_t at = 0;
  while (at < value.size()) {
    const auto* start = value.data() + at;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, value.size() - at));
    if (nul == nullptr) {
      return false;
    }
    const size_t featureEnd = static_cast<size_t>(nul - value.data());
    const size_t option = featureEnd + 1;
    // When the feature's 0x00 is the last byte, `option` equals the size of the value. The search
    // then covers no bytes and the option comes out empty, ending where the value ends.
    const auto* optionNul = static_cast<const uint8_t*>(
        std::memchr(value.data() + option, 0, value.size() - std::min(option, value.size())));
    const size_t optionEnd =
        optionNul == nullptr ? value.size() : static_cast<size_t>(optionNul - value.data());
    // Lengths are compared first, so a feature that merely begins with the wanted name does not
    // match.
    if (featureEnd - at == feature.size() &&
        std::memcmp(start, feature.data(), feature.size()) == 0) {
      begin = option;
      end = optionEnd;
      return true;
    }
    // Steps over the option's 0x00 and the 0x0A after it. For "A", 0x00, "B", 0x00, 0x0A the
    // option ends at 3 and the next record starts at 5.
    at = optionEnd + 2;
  }
  return false;
}

bool ParseIntegerOption(const uint8_t* option, size_t length, int32_t& value) {
  if (length == 0 || option[0] != 'I') {
    return false;
  }
  size_t at = 1;
  const bool negative = at < length && option[at] == '_';
  at += negative ? 1 : 0;
  int64_t number = 0;
  for (; at < length && option[at] >= '0' && option[at] <= '9'; ++at) {
    // Capped at 2^31 on each digit, so a long run of digits cannot overflow. The cap is the
    // magnitude of INT32_MIN; a positive number is lowered once more to INT32_MAX. "I_15" gives
    // -15, and "I" alone gives 0.
    number = std::min<int64_t>(number * 10 + (option[at] - '0'), int64_t{1} << 31);
  }
  value = static_cast<int32_t>(negative ? -number : std::min<int64_t>(number, INT32_MAX));
  return true;
}

std::string IntegerOption(int32_t value) {
  std::string option = value >= 0 ? "I" : "I_";
  // Negated in 64 bits, because -INT32_MIN does not fit in 32: it comes out as "I_2147483648".
  option += std::to_string(value >= 0 ? int64_t{value} : -int64_t{value});
  return option;
}

void ReadStrings(const Bytes& data, std::vector<std::u16string>& strings, uint32_t& count) {
  std::vector<std::u16string> list;
  ForEachString(data, [&](size_t start, size_t length) {
    std::u16string& text = list.emplace_back(length, u'\0');
    CopyUnits(data, start, length, text.data());
  });
  count = static_cast<uint32_t>(list.size());
  // When the list does not fit, the caller's strings stay untouched and `count` tells how many are
  // needed. When it is shorter, the strings past its end keep their old text.
  if (list.size() <= strings.size()) {
    std::move(list.begin(), list.end(), strings.begin());
  }
}

bool ReplaceOption(HANDLE printer, DWORD type, Bytes& copy, std::string_view feature,
                   int32_t value) {
  size_t begin = 0;
  size_t end = 0;
  if (!FindOption(copy, feature, begin, end)) {
    return false;
  }
  const std::string option = IntegerOption(value);
  Bytes changed;
  changed.reserve(copy.size() - (end - begin) + option.size());
  changed.insert(changed.end(), copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(begin));
  changed.insert(changed.end(), option.begin(), option.end());
  changed.insert(changed.end(), copy.begin() + static_cast<std::ptrdiff_t>(end), copy.end());
  // The copy changes before anything is written, so after a failed write it already holds the new
  // option; a feature not found leaves it as it was.
  copy.swap(changed);
  if (!WriteValue(printer, u"FeatureKeyword", type, copy.data(), copy.size())) {
    return false;
  }
  const auto size = static_cast<uint32_t>(copy.size());
  return WriteValue(printer, u"FeatureKeywordSize", REG_DWORD, &size, sizeof(size));
}

Bytes DevModeOf(const Bytes& info) {
  if (info.size() < sizeof(PRINTER_INFO_9W)) {
    return {};
  }
  PRINTER_INFO_9W header;
  std::memcpy(&header, info.data(), sizeof(header));
  const auto begin = reinterpret_cast<uintptr_t>(info.data());
  // pDevMode points into the buffer GetPrinterW filled, so `info` must be that same buffer for the
  // offset to hold. A null pointer lies below `begin` and gives an empty result.
  const auto devMode = reinterpret_cast<uintptr_t>(header.pDevMode);
  if (devMode < begin || devMode - begin + sizeof(DEVMODEW) > info.size()) {
    return {};
  }
  DEVMODEW fields;
  std::memcpy(&fields, info.data() + (devMode - begin), sizeof(fields));
  // The private part follows the public one, so the length is known only after the fixed fields
  // are read. It is checked against what remains after the offset.
  const size_t size = size_t{fields.dmSize} + fields.dmDriverExtra;
  const size_t offset = devMode - begin;
  if (size > info.size() - offset) {
    return {};
  }
  return Bytes(info.begin() + static_cast<std::ptrdiff_t>(offset),
               info.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

bool ReadLevel9(HANDLE printer, Bytes& info) {
  DWORD needed = 0;
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  if (needed == 0) {
    return false;
  }
  info.resize(needed);
  return GetPrinterW(printer, 9, info.data(), needed, &needed) != FALSE;
}

// Taken by value, because pDevMode is a pointer to modifiable data.
bool WriteDevMode(HANDLE printer, Bytes devMode) {
  PRINTER_INFO_9W info{};
  info.pDevMode = reinterpret_cast<DEVMODEW*>(devMode.data());
  return SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&info), 0) != FALSE;
}

}  // namespace korvane::bench
