// The caller's own code: what a program without the library writes to make the same spooler
// calls and get the same results. The baselines are built from these.
#ifndef KORVANE_BENCH_BY_HAND_H
#define KORVANE_BENCH_BY_HAND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_printer.h"

namespace korvane::bench {

// A value under "PrinterDriverData": a size query, then the read into a buffer of that size.
bool ReadValue(HANDLE printer, const char16_t* name, DWORD& type, Bytes& data);
// The same as the substitution table is read: only after ERROR_MORE_DATA.
bool ReadTable(HANDLE printer, const char16_t* name, DWORD& type, Bytes& data);
bool WriteValue(HANDLE printer, const char16_t* name, DWORD type, const void* data, size_t size);

// The UTF-16 code unit at `index` of little-endian data.
inline char16_t UnitAt(const Bytes& data, size_t index) {
  return static_cast<char16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

// The strings of REG_MULTI_SZ data up to the first empty one, each handed to `take` with its
// first unit's index and its length.
template <typename Take>
void ForEachString(const Bytes& data, Take take) {
  const size_t units = data.size() / 2;
  size_t start = 0;
  while (start < units) {
    size_t end = start;
    while (end < units && UnitAt(data, end) != 0) {
      ++end;
    }
    if (end == start) {
      return;
    }
    take(start, end - start);
    start = end + 1;
  }
}

void CopyUnits(const Bytes& data, size_t start, size_t length, char16_t* to);

// REG_MULTI_SZ data into the caller's strings: the list of strings built in one pass, each a
// new std::u16string, then moved into the caller's strings when they all fit, so the caller's
// strings are left as they were if memory runs out on the way (as the library hands them out).
// `count` is the number of strings found.
void ReadStrings(const Bytes& data, std::vector<std::u16string>& strings, uint32_t& count);

// The record of `feature` in a "FeatureKeyword" value (feature, 0x00, option, 0x00, 0x0A):
// where its option begins and ends, or false.
bool FindOption(const Bytes& value, std::string_view feature, size_t& begin, size_t& end);
// "I" and a decimal number, as the driver writes an integer option.
bool ParseIntegerOption(const uint8_t* option, size_t length, int32_t& value);
std::string IntegerOption(int32_t value);
// The feature's option in the caller's copy replaced by `value`, and the copy written back
// with its size.
bool ReplaceOption(HANDLE printer, DWORD type, Bytes& copy, std::string_view feature,
                   int32_t value);

// The per-user DEVMODE of the printer, read at level 9 (size query and fill).
bool ReadLevel9(HANDLE printer, Bytes& info);
// The DEVMODE inside a level 9 answer laid at the start of `info`, as its bytes.
Bytes DevModeOf(const Bytes& info);
// Stores `devMode` as the printer's per-user DEVMODE.
bool WriteDevMode(HANDLE printer, Bytes devMode);

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_BY_HAND_H
