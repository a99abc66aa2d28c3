// A caller that links korvane.dll's import library, as a program built with the public header
// does, rather than loading it by hand.
#include <gtest/gtest.h>

#include "korvane/korvane.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

TEST(ImportLibraryTest, ExportsResolveThroughTheImportLibrary) {
  WinePrinter printer;
  ASSERT_TRUE(printer.SetDevMode(MakeDevMode(printer.Name(), 64, Bytes(364, 0))));
  ScopedPrinter handle = printer.Open();
  ASSERT_TRUE(handle);

  KorvaneEngine* engine = ::Initialize(1);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(::RegisterCallback(engine, &printer, 2), kStatusOk);
  ASSERT_TRUE(::CreateDriverSetting(engine, handle.Get()));
  const int32_t width = 576;
  ASSERT_TRUE(::SetValue(engine, u"printer.width", 13, kValueInteger, &width));
  int32_t read = 0;
  uint32_t count = 0;
  ASSERT_TRUE(::GetArray(engine, u"printer.width", 13, kArrayInteger, &read, 1, &count));
  EXPECT_EQ(read, width);
  EXPECT_TRUE(::DeleteDriverSetting(engine));
  ::Finalize(&engine);
  EXPECT_EQ(engine, nullptr);
}

}  // namespace
}  // namespace korvane::wine
