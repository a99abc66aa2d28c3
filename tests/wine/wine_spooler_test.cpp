// What the Win32 tests rely on in Wine's spooler and in the printer helper: a DEVMODE stored at
// level 9 comes back at levels 9 and 8 with its private part byte for byte and as the last thing
// of the GetPrinterW result, printer data round-trips, and each test's printer goes away.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  return bytes;
}

TEST(WineSpoolerTest, DevModeIsOneForLevelsNineAndEightAndEndsTheResult) {
  WinePrinter printer;
  const Bytes stored = MakeDevMode(printer.Name(), 64, Pattern(364));
  ASSERT_TRUE(printer.SetDevMode(stored, 9)) << "SetPrinterW level 9, error " << GetLastError();

  ScopedPrinter handle = printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_TRUE(handle);
  for (DWORD level : {9UL, 8UL}) {
    SCOPED_TRACE(level);
    Bytes info = QueryPrinterInfo(handle.Get(), level);
    ASSERT_FALSE(info.empty()) << "GetPrinterW, error " << GetLastError();
    const auto* devMode =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode);
    ASSERT_NE(devMode, nullptr);
    const auto* header = reinterpret_cast<const DEVMODEW*>(devMode);
    EXPECT_EQ(header->dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(devMode + header->dmSize + header->dmDriverExtra, info.data() + info.size());
    EXPECT_EQ(DriverPrivatePart(printer.GetDevMode(level)), DriverPrivatePart(stored));
  }

  // Stored at level 8, it is what level 9 returns as well.
  const Bytes other = MakeDevMode(printer.Name(), 10, Pattern(400));
  ASSERT_TRUE(printer.SetDevMode(other, 8));
  EXPECT_EQ(DriverPrivatePart(printer.GetDevMode(9)), DriverPrivatePart(other));
}

TEST(WineSpoolerTest, PrinterDataRoundTrips) {
  WinePrinter printer;
  ASSERT_TRUE(printer.SetDword(L"number", 0x12345678));
  ASSERT_TRUE(printer.SetString(L"text", L"receipt"));
  ASSERT_TRUE(printer.SetData(L"odd", REG_BINARY, Bytes{1, 2, 3}));

  std::optional<PrinterData> number = printer.GetData(L"number");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number->data, (Bytes{0x78, 0x56, 0x34, 0x12}));

  std::optional<PrinterData> text = printer.GetData(L"text");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->type, static_cast<DWORD>(REG_SZ));
  ASSERT_EQ(text->data.size(), sizeof(L"receipt"));
  EXPECT_EQ(std::memcmp(text->data.data(), L"receipt", sizeof(L"receipt")), 0);

  std::optional<PrinterData> odd = printer.GetData(L"odd");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(odd->data, (Bytes{1, 2, 3}));

  EXPECT_FALSE(printer.GetData(L"absent").has_value());
}

TEST(WineSpoolerTest, EachPrinterIsFreshAndGoesAway) {
  std::wstring name;
  {
    WinePrinter first;
    WinePrinter second;
    EXPECT_NE(first.Name(), second.Name());
    ASSERT_TRUE(first.SetDword(L"number", 1));
    EXPECT_FALSE(second.GetData(L"number").has_value());
    name = first.Name();
  }
  HANDLE handle = nullptr;
  EXPECT_FALSE(OpenPrinterW(name.data(), &handle, nullptr)) << "the printer outlived its test";
  if (handle != nullptr) {
    ClosePrinter(handle);
  }
}

}  // namespace
}  // namespace korvane::wine
