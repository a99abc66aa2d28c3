// Shared set-up for tests over the simulated spooler.
#ifndef KORVANE_TESTS_UNIT_SIM_FIXTURE_H
#define KORVANE_TESTS_UNIT_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/sim_spooler.h"

namespace korvane::testing {

using sim::Bytes;

// The OEM area of the driver served: 364 bytes at the end of the DEVMODE's private part.
constexpr size_t kOemAreaSize = 364;

// A DEVMODEW (dmSize 220) whose driver-private part is `unidrvSize` bytes of Unidrv data (its size
// as a 16-bit value at offset 8) followed by an OEM area of `oemSize` bytes. The OEM bytes hold a
// pattern (byte i is (i * 7 + 3) & 0xFF) so that changes show.
Bytes MakeDevMode(size_t unidrvSize = 64, size_t oemSize = kOemAreaSize);

// Offset of the OEM area inside a DEVMODE made by MakeDevMode.
size_t OemOffset(const Bytes& devMode);

// Little-endian helpers and UTF-16LE text.
Bytes Utf16Bytes(const std::u16string& text, bool withNul = true);
Bytes DwordBytes(uint32_t value);

// Resets the simulated spooler before each test and checks, after it, that no handle is left
// open but those the test opened itself through Open().
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static sim::Spooler& Sim() { return sim::Spooler::Get(); }

  // Adds a printer named `name` with a per-user and global DEVMODE from MakeDevMode().
  void AddPrinter(const std::u16string& name = u"Receipt");
  // Opens a handle that the test owns; it is closed after the test.
  HANDLE Open(const std::u16string& name = u"Receipt", ACCESS_MASK access = PRINTER_ALL_ACCESS);

  std::vector<HANDLE> m_testHandles;
};

}  // namespace korvane::testing

#endif  // KORVANE_TESTS_UNIT_SIM_FIXTURE_H
