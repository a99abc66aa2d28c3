/*
 * Builds the byte images that the simulated spooler tests feed in, and does the handle accounting
 * around each test. MakeDevMode and OemOffset share one layout: the public DEVMODEW, then the
 * Unidrv block, then the OEM area. SetUp resets the shared simulator, Open records the handles it
 * obtains, and TearDown compares that record with what is still open before it resets again.
 */
#include "tests/unit/sim_fixture.h"

#include <algorithm>
#include <cstring>

namespace korvane::testing {

Bytes MakeDevMode(size_t unidrvSize, size_t oemSize) {
  DEVMODEW base{};
  const char16_t name[] = u"Receipt";
  std::memcpy(base.dmDeviceName, name, sizeof(name));
  base.dmSpecVersion = 0x0401;
  base.dmSize = sizeof(DEVMODEW);
  base.dmDriverExtra = static_cast<WORD>(unidrvSize + oemSize);
  Bytes devMode(sizeof(DEVMODEW) + unidrvSize + oemSize, 0);
  std::memcpy(devMode.data(), &base, sizeof(base));
  // The size field takes bytes 8 and 9 of the private part, so a shorter block has no room for it.
  // OemOffset reads that field and therefore needs a Unidrv size of at least 10.
  if (unidrvSize >= 10) {
    devMode[sizeof(DEVMODEW) + 8] = static_cast<uint8_t>(unidrvSize & 0xFF);
    devMode[sizeof(DEVMODEW) + 9] = static_cast<uint8_t>(unidrvSize >> 8);
  }
  const size_t oem = sizeof(DEVMODEW) + unidrvSize;
  for (size_t i = 0; i < oemSize; ++i) {
    devMode[oem + i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  }
  return devMode;
}

size_t OemOffset(const Bytes& devMode) {
  DEVMODEW base{};
  std::memcpy(&base, devMode.data(), sizeof(base));
  // With the defaults this reads 0x40 and 0x00, giving 64, so the OEM area starts at 220 + 64 =
  // 284.
  const size_t unidrv = devMode[sizeof(DEVMODEW) + 8] | (devMode[sizeof(DEVMODEW) + 9] << 8);
  return base.dmSize + unidrv;
}

Bytes Utf16Bytes(const std::u16string& text, bool withNul) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (withNul) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

Bytes DwordBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

void SimTest::SetUp() {
  Sim().Reset();
}

void SimTest::TearDown() {
  for (HANDLE handle : m_testHandles) {
    EXPECT_TRUE(Sim().IsOpen(handle)) << "a handle the test opened was closed by the library";
  }
  // Counted before the loop below closes anything, or the surplus could not be seen.
  EXPECT_EQ(Sim().OpenHandleCount(), m_testHandles.size()) << "the library leaked a handle";
  for (HANDLE handle : m_testHandles) {
    if (Sim().IsOpen(handle)) {
      ::ClosePrinter(handle);
    }
  }
  m_testHandles.clear();
  Sim().Reset();
}

void SimTest::AddPrinter(const std::u16string& name) {
  Sim().AddPrinter(name);
  const Bytes devMode = MakeDevMode();
  Sim().SetUserDevMode(name, devMode);
  Sim().SetGlobalDevMode(name, devMode);
}

HANDLE SimTest::Open(const std::u16string& name, ACCESS_MASK access) {
  HANDLE handle = Sim().Open(name, access);
  // A failed open is not recorded, because TearDown expects each recorded handle to be open.
  if (handle != nullptr) {
    m_testHandles.push_back(handle);
  }
  return handle;
}

}  // namespace korvane::testing
