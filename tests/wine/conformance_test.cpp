// The conformance table under Wine: korvane.dll loaded by LoadLibrary and GetProcAddress, each row
// over a fresh printer of Wine's spooler (Wine cannot delete printer data), every value the DLL
// writes read back through Wine's spooler. Wine reuses handle values after ClosePrinter, so here
// the caller's handle is shown to still answer (GetPrinterW level 2); the simulated spooler's
// handle tracking shows that it was never closed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/conformance/conformance_cases.h"
#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

namespace conf = korvane::conformance;

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

class WineConformanceTest : public ::testing::TestWithParam<conf::Row>,
                            public conf::ConformancePrinter {
 protected:
  static void SetUpTestSuite() { s_dll = std::make_unique<KorvaneDll>(); }
  static void TearDownTestSuite() { s_dll.reset(); }

  static conf::Exports Exports() {
    const KorvaneDll& dll = *s_dll;
    return {dll.Initialize,
            dll.Finalize,
            dll.CreateDriverSetting,
            dll.DeleteDriverSetting,
            dll.GetValue,
            dll.GetValueString,
            dll.GetArray,
            dll.GetArrayString,
            dll.SetValue,
            dll.SetArray};
  }

  bool SetDevMode(uint16_t unidrvSize, const Bytes& oemArea) override {
    return m_printer.SetDevMode(MakeDevMode(m_printer.Name(), unidrvSize, oemArea), 9);
  }

  // Wine keeps the private part byte for byte; its public part passes through the ANSI form.
  Bytes PrivatePart() override { return DriverPrivatePart(m_printer.GetDevMode(9)); }

  bool StoreValue(const conf::StoredValue& value) override {
    return m_printer.SetData(Wide(value.name), value.type, value.data);
  }

  std::optional<conf::StoredValue> ReadValue(const std::u16string& name) override {
    const std::optional<PrinterData> value = m_printer.GetData(Wide(name));
    if (!value) {
      return std::nullopt;
    }
    return conf::StoredValue{name, static_cast<uint32_t>(value->type), value->data};
  }

  void* OpenHandle(bool administer) override {
    m_handle = m_printer.Open(administer ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE);
    return m_handle.Get();
  }

  bool HandleAnswers(void* handle) override {
    const Bytes info = QueryPrinterInfo(handle, 2);
    if (info.size() < sizeof(PRINTER_INFO_2W)) {
      return false;
    }
    const wchar_t* name = reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPrinterName;
    return name != nullptr && m_printer.Name() == name;
  }

  static std::unique_ptr<KorvaneDll> s_dll;
  WinePrinter m_printer;
  ScopedPrinter m_handle;  // closed before the printer is deleted
};

std::unique_ptr<KorvaneDll> WineConformanceTest::s_dll;

TEST_P(WineConformanceTest, Row) {
  const conf::Row& row = GetParam();
  if (row.c.simulatedOnly != nullptr) {
    GTEST_SKIP() << row.c.simulatedOnly << "; the native suite runs this row";
  }
  conf::RunRow(row, *this, Exports());
  if (m_handle) {
    EXPECT_TRUE(ClosePrinter(m_handle.Release())) << "the caller's handle no longer closes";
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, WineConformanceTest, ::testing::ValuesIn(conf::Rows()),
                         conf::RowName);

}  // namespace
}  // namespace korvane::wine
