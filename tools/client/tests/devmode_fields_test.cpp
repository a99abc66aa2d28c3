// The tool's table of the OEM area's fields against the library's OEM store: each field the tool
// writes into a printer's DEVMODE is the one the store reads under that key, at the same place.
#include "tools/client/devmode_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sources/driver_setting_oem_dm.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::tool {
namespace {

class DevModeFieldsTest : public testing::SimTest {};

TEST_F(DevModeFieldsTest, EveryFieldIsWhereTheLibrarysOemStoreKeepsIt) {
  AddPrinter();
  HANDLE printer = Open();
  std::vector<std::pair<std::u16string, int32_t>> fields;
  std::string error;
  ASSERT_TRUE(ReadDevModeFields(printer, fields, error)) << error;
  ASSERT_EQ(fields.size(), 34u);
  int32_t next = 1000;
  for (const auto& field : fields) {
    ASSERT_TRUE(WriteDevModeField(printer, field.first, ++next, error)) << error;
  }

  std::optional<testing::Bytes> devMode = Sim().UserDevMode(u"Receipt");
  ASSERT_TRUE(devMode.has_value());
  CDriverSettingOEMDM store(devMode->data() + testing::OemOffset(*devMode));
  next = 1000;
  for (const auto& field : fields) {
    ASSERT_EQ(field.first.rfind(kDevModeFieldPrefix, 0), 0u);
    const WideString name = field.first.substr(kDevModeFieldPrefix.size());
    int32_t read = 0;
    EXPECT_TRUE(store.GetValue(name, read)) << std::string(name.begin(), name.end());
    EXPECT_EQ(read, ++next) << std::string(name.begin(), name.end());
  }
}

}  // namespace
}  // namespace korvane::tool
