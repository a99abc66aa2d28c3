// Under Wine: an engine's life through the DLL's exports over a printer of Wine's own spooler.
// The DEVMODE snapshot is whatever Wine's GetPrinterW returns for the DEVMODE a test stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

constexpr uint16_t kUnidrvSize = 64;
constexpr size_t kOemAreaSize = 364;
constexpr size_t kLayoutOffset = 156;  // of the layout record inside the OEM area

constexpr char16_t kLayoutKey[] = u"layout";
constexpr uint32_t kLayoutKeyLength = 6;

// An OEM area in which neighbouring bytes differ, so a record read from a wrong offset shows.
Bytes PatternedArea(size_t size) {
  Bytes area(size);
  for (size_t i = 0; i < size; ++i) {
    area[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return area;
}

// The handle is still open and usable: GetPrinterW level 2 works on it and names the printer.
::testing::AssertionResult HandleWorks(HANDLE handle, const std::wstring& name) {
  Bytes info = QueryPrinterInfo(handle, 2);
  if (info.empty()) {
    return ::testing::AssertionFailure() << "GetPrinterW level 2 failed, error " << GetLastError();
  }
  const wchar_t* printerName = reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPrinterName;
  if (printerName == nullptr || name != printerName) {
    return ::testing::AssertionFailure() << "GetPrinterW level 2 names another printer";
  }
  return ::testing::AssertionSuccess();
}

class LifecycleTest : public ::testing::Test {
 protected:
  KorvaneDll m_dll;
  WinePrinter m_printer;
};

TEST_F(LifecycleTest, SettingsOverAPrinterWithAnOemArea) {
  const Bytes oemArea = PatternedArea(kOemAreaSize);
  const Bytes stored = MakeDevMode(m_printer.Name(), kUnidrvSize, oemArea);
  ASSERT_TRUE(m_printer.SetDevMode(stored)) << "SetPrinterW level 9, error " << GetLastError();
  ScopedPrinter handle = m_printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_TRUE(handle) << "OpenPrinterW, error " << GetLastError();

  KorvaneEngine* engine = m_dll.Initialize(1);
  ASSERT_NE(engine, nullptr);
  int callback = 0;
  EXPECT_EQ(m_dll.RegisterCallback(engine, &callback, 7), kStatusOk);
  ASSERT_TRUE(m_dll.CreateDriverSetting(engine, handle.Get()));

  // The layout record is read from the OEM area that the engine located in Wine's result.
  LayoutRecord layout{};
  EXPECT_TRUE(m_dll.GetValue(engine, kLayoutKey, kLayoutKeyLength, kValueLayout, &layout));
  EXPECT_TRUE(std::equal(std::begin(layout.bytes), std::end(layout.bytes),
                         oemArea.begin() + kLayoutOffset));

  EXPECT_TRUE(m_dll.DeleteDriverSetting(engine));
  m_dll.Finalize(&engine);
  EXPECT_EQ(engine, nullptr);

  EXPECT_TRUE(HandleWorks(handle.Get(), m_printer.Name()));
  EXPECT_EQ(DriverPrivatePart(m_printer.GetDevMode()), DriverPrivatePart(stored))
      << "reading the settings changed the DEVMODE";
  EXPECT_TRUE(ClosePrinter(handle.Release())) << "the library closed the caller's handle";
}

TEST_F(LifecycleTest, WinesDefaultDevModeHasNoOemArea) {
  // Wine's PostScript driver gives a new printer a DEVMODE with a short private part of its own.
  const Bytes devMode = m_printer.GetDevMode();
  ASSERT_FALSE(devMode.empty());
  EXPECT_LT(DriverPrivatePart(devMode).size(), kOemAreaSize);
  ScopedPrinter handle = m_printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_TRUE(handle) << "OpenPrinterW, error " << GetLastError();

  KorvaneEngine* engine = m_dll.Initialize(1);
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(m_dll.CreateDriverSetting(engine, handle.Get()));
  LayoutRecord layout{};
  EXPECT_FALSE(m_dll.GetValue(engine, kLayoutKey, kLayoutKeyLength, kValueLayout, &layout));
  EXPECT_TRUE(m_dll.DeleteDriverSetting(engine));
  m_dll.Finalize(&engine);
  EXPECT_EQ(engine, nullptr);

  EXPECT_TRUE(HandleWorks(handle.Get(), m_printer.Name()));
  EXPECT_EQ(WithoutNamePadding(m_printer.GetDevMode()), WithoutNamePadding(devMode));
  EXPECT_TRUE(ClosePrinter(handle.Release())) << "the library closed the caller's handle";
}

// Which driver-private parts yield an OEM area: it is the part after the Unidrv part and must
// hold at least 364 bytes.
struct PrivatePartCase {
  const char* name;
  uint16_t unidrvSize;    // bytes of the Unidrv part
  size_t oemAreaSize;     // bytes after it
  uint16_t declaredSize;  // the Unidrv part's size as stored at its offset 8; 0: unidrvSize
  bool created;
};

class PrivatePartTest : public LifecycleTest,
                        public ::testing::WithParamInterface<PrivatePartCase> {};

TEST_P(PrivatePartTest, CreateDriverSetting) {
  const PrivatePartCase& row = GetParam();
  const Bytes oemArea = PatternedArea(row.oemAreaSize);
  Bytes devMode = MakeDevMode(m_printer.Name(), row.unidrvSize, oemArea);
  if (row.declaredSize != 0) {
    devMode[sizeof(DEVMODEW) + 8] = static_cast<uint8_t>(row.declaredSize & 0xFF);
    devMode[sizeof(DEVMODEW) + 9] = static_cast<uint8_t>(row.declaredSize >> 8);
  }
  ASSERT_TRUE(m_printer.SetDevMode(devMode)) << "SetPrinterW level 9, error " << GetLastError();
  ScopedPrinter handle = m_printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_TRUE(handle) << "OpenPrinterW, error " << GetLastError();

  KorvaneEngine* engine = m_dll.Initialize(1);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(m_dll.CreateDriverSetting(engine, handle.Get()), row.created);
  if (row.created) {
    LayoutRecord layout{};
    EXPECT_TRUE(m_dll.GetValue(engine, kLayoutKey, kLayoutKeyLength, kValueLayout, &layout));
    EXPECT_TRUE(std::equal(std::begin(layout.bytes), std::end(layout.bytes),
                           oemArea.begin() + kLayoutOffset));
  }
  m_dll.Finalize(&engine);
  EXPECT_TRUE(HandleWorks(handle.Get(), m_printer.Name()));
}

INSTANTIATE_TEST_SUITE_P(
    Wine, PrivatePartTest,
    ::testing::Values(PrivatePartCase{"SmallestUnidrvPart", 10, kOemAreaSize, 0, true},
                      PrivatePartCase{"LongerOemArea", kUnidrvSize, kOemAreaSize + 36, 0, true},
                      PrivatePartCase{"ShortOemArea", kUnidrvSize, kOemAreaSize - 1, 0, false},
                      PrivatePartCase{"NoOemArea", kUnidrvSize, 0, 0, false},
                      PrivatePartCase{"UnidrvSizePastThePrivatePart", kUnidrvSize, kOemAreaSize,
                                      static_cast<uint16_t>(kUnidrvSize + kOemAreaSize + 1),
                                      false}),
    [](const ::testing::TestParamInfo<PrivatePartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvane::wine
