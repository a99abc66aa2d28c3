// Shared pieces of the fuzz targets: reading the input in parts, a printer in the simulated
// spooler, and a check that stops the run (so libFuzzer keeps the input) when an expectation of
// the target fails.
#ifndef KORVANE_FUZZ_FUZZ_SUPPORT_H
#define KORVANE_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/sim_spooler.h"

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

namespace korvane::fuzz {

using Bytes = std::vector<uint8_t>;

inline constexpr char16_t kPrinter[] = u"Receipt";
inline constexpr char16_t kDataKey[] = u"PrinterDriverData";

// The input taken front to back; a part past the end reads as zeroes or as nothing.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  uint16_t Word16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Word32() { return Word16() | (static_cast<uint32_t>(Word16()) << 16); }

  Bytes Take(size_t count) {
    const size_t available = m_size - m_at < count ? m_size - m_at : count;
    Bytes part(m_data + m_at, m_data + m_at + available);
    m_at += available;
    return part;
  }
  Bytes Rest() { return Take(m_size - m_at); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// A DEVMODEW whose private part is 64 bytes of Unidrv data (its size at offset 8) and a 364-byte
// OEM area holding `seed`-based bytes.
inline Bytes ValidDevMode(uint8_t seed = 3) {
  constexpr size_t kUnidrv = 64;
  constexpr size_t kOem = 364;
  DEVMODEW base{};
  base.dmSpecVersion = 0x0401;
  base.dmSize = sizeof(DEVMODEW);
  base.dmDriverExtra = kUnidrv + kOem;
  Bytes devMode(sizeof(DEVMODEW) + kUnidrv + kOem, 0);
  std::memcpy(devMode.data(), &base, sizeof(base));
  devMode[sizeof(DEVMODEW) + 8] = kUnidrv;
  for (size_t i = 0; i < kOem; ++i) {
    devMode[sizeof(DEVMODEW) + kUnidrv + i] = static_cast<uint8_t>(i * 7 + seed);
  }
  return devMode;
}

// Forgets the previous run (its printers, handles and call log, which would grow without end) and
// adds a printer with a usable DEVMODE at both levels.
inline sim::Spooler& FreshSpooler() {
  sim::Spooler& spooler = sim::Spooler::Get();
  spooler.Reset();
  spooler.AddPrinter(kPrinter);
  spooler.SetUserDevMode(kPrinter, ValidDevMode());
  spooler.SetGlobalDevMode(kPrinter, ValidDevMode(5));
  return spooler;
}

inline void StoreValue(sim::Spooler& spooler, const std::u16string& name, DWORD type,
                       const Bytes& data) {
  spooler.SetValue(kPrinter, kDataKey, name, {type, data});
}

// UTF-16LE code units of the bytes; a lone last byte is dropped.
inline std::u16string Units(const Bytes& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

// The handles that a run of the library left open beside `caller`: none may be.
inline void CheckNoHandleLeft(const sim::Spooler& spooler, HANDLE caller) {
  FUZZ_CHECK(spooler.IsOpen(caller));
  FUZZ_CHECK(spooler.OpenHandleCount() == 1);
}

}  // namespace korvane::fuzz

#endif  // KORVANE_FUZZ_FUZZ_SUPPORT_H
