// The conformance table over the simulated spooler, calling the exports directly. Its handle
// tracking shows what Wine cannot: the caller's handle is never closed and no handle leaks (the
// fixture checks both after every row). The rows that need a spooler refusing writes run here only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "korvane/korvane.h"
#include "platform/platform.h"
#include "tests/conformance/conformance_cases.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

namespace conf = korvane::conformance;

constexpr char16_t kPrinter[] = u"Receipt";
constexpr char16_t kDriverData[] = u"PrinterDriverData";

const conf::Exports kExports{&::Initialize,
                             &::Finalize,
                             &::CreateDriverSetting,
                             &::DeleteDriverSetting,
                             &::GetValue,
                             &::GetValueString,
                             &::GetArray,
                             &::GetArrayString,
                             &::SetValue,
                             &::SetArray};

class ConformanceTest : public SimTest,
                        public ::testing::WithParamInterface<conf::Row>,
                        public conf::ConformancePrinter {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Sim().AddPrinter(kPrinter);
  }

  bool SetDevMode(uint16_t unidrvSize, const Bytes& oemArea) override {
    Bytes devMode = MakeDevMode(unidrvSize, oemArea.size());
    std::copy(oemArea.begin(), oemArea.end(), devMode.end() - static_cast<long>(oemArea.size()));
    Sim().SetUserDevMode(kPrinter, devMode);
    Sim().SetGlobalDevMode(kPrinter, devMode);
    return true;
  }

  // Level 9 serves the per-user DEVMODE, which the layout path writes back.
  Bytes PrivatePart() override {
    const std::optional<Bytes> devMode = Sim().UserDevMode(kPrinter);
    if (!devMode || devMode->size() < sizeof(DEVMODEW)) {
      return {};
    }
    DEVMODEW header;
    std::memcpy(&header, devMode->data(), sizeof(header));
    return Bytes(devMode->begin() + header.dmSize, devMode->end());
  }

  bool StoreValue(const conf::StoredValue& value) override {
    Sim().SetValue(kPrinter, kDriverData, value.name, {value.type, value.data});
    return true;
  }

  std::optional<conf::StoredValue> ReadValue(const std::u16string& name) override {
    const std::optional<sim::RegistryValue> value = Sim().Value(kPrinter, kDriverData, name);
    if (!value) {
      return std::nullopt;
    }
    return conf::StoredValue{name, value->type, value->data};
  }

  void* OpenHandle(bool administer) override {
    return Open(kPrinter, administer ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE);
  }

  // Open in the spooler's tracking, and it still names the printer (level 4).
  bool HandleAnswers(void* handle) override {
    if (!Sim().IsOpen(handle)) {
      return false;
    }
    DWORD needed = 0;
    ::GetPrinterW(handle, 4, nullptr, 0, &needed);
    Bytes info(needed);
    if (needed == 0 || !::GetPrinterW(handle, 4, info.data(), needed, &needed)) {
      return false;
    }
    PRINTER_INFO_4W level4;
    std::memcpy(&level4, info.data(), sizeof(level4));
    return level4.pPrinterName != nullptr && std::u16string(level4.pPrinterName) == kPrinter;
  }
};

TEST_P(ConformanceTest, Row) {
  conf::RunRow(GetParam(), *this, kExports);
}

INSTANTIATE_TEST_SUITE_P(Simulated, ConformanceTest, ::testing::ValuesIn(conf::Rows()),
                         conf::RowName);

}  // namespace
}  // namespace korvane::testing
