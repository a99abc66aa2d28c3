// Under Wine: a string list that another program rewrites while the DLL reads it, through Wine's
// own spooler and registry.
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

// A REG_MULTI_SZ of `count` strings "s0", "s1", ...
Bytes StringList(int count) {
  std::wstring units;
  for (int i = 0; i < count; ++i) {
    units += L's';
    units += static_cast<wchar_t>(L'0' + i);
    units += L'\0';
  }
  units += L'\0';
  const auto* first = reinterpret_cast<const uint8_t*>(units.data());
  return Bytes(first, first + units.size() * sizeof(wchar_t));
}

// The other program: switches the list between 6 and 2 strings through a handle of its own until
// told to stop.
struct Writer {
  HANDLE printer = nullptr;
  volatile LONG stop = 0;
  LONG writes = 0;
};

DWORD WINAPI RewriteList(void* argument) {
  auto* writer = static_cast<Writer*>(argument);
  Bytes lists[2] = {StringList(6), StringList(2)};
  for (int i = 0; InterlockedCompareExchange(&writer->stop, 0, 0) == 0; ++i) {
    Bytes& list = lists[i % 2];
    if (SetPrinterDataExW(writer->printer, kDriverDataKey, L"list", REG_MULTI_SZ, list.data(),
                          static_cast<DWORD>(list.size())) == ERROR_SUCCESS) {
      InterlockedIncrement(&writer->writes);
    }
  }
  return 0;
}

class ThreadsTest : public ::testing::Test {
 protected:
  KorvaneDll m_dll;
  WinePrinter m_printer;
};

// A true result never counts more strings than the caller's records, and fills every record.
TEST_F(ThreadsTest, GetArrayStringNeverCountsMoreThanItFilled) {
  ASSERT_TRUE(m_printer.SetData(L"list", REG_MULTI_SZ, StringList(2)));
  ScopedPrinter handle = m_printer.Open(PRINTER_ALL_ACCESS);
  ScopedPrinter writerHandle = m_printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_TRUE(handle && writerHandle) << "OpenPrinterW, error " << GetLastError();
  KorvaneEngine* engine = m_dll.Initialize(1);
  ASSERT_NE(engine, nullptr);
  // Wine's own DEVMODE may hold no OEM area; string lists are read either way.
  m_dll.CreateDriverSetting(engine, handle.Get());

  Writer writer;
  writer.printer = writerHandle.Get();
  HANDLE thread = CreateThread(nullptr, 0, RewriteList, &writer, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  int trueResults = 0;
  int falseResults = 0;
  for (int round = 0; round < 600; ++round) {
    wchar_t first[8] = {L'x', 0};
    wchar_t second[8] = {L'x', 0};
    StringBuffer records[2] = {{reinterpret_cast<KorvaneChar*>(first), 8, 0},
                               {reinterpret_cast<KorvaneChar*>(second), 8, 0}};
    uint32_t count = 0;
    if (m_dll.GetArrayString(engine, u"list", 4, records, 2, &count)) {
      ++trueResults;
      if (count != 2u) {
        ADD_FAILURE() << "true with a count of " << count << " for 2 records, round " << round;
        break;
      }
      EXPECT_EQ(std::wstring(first), L"s0") << "round " << round;
      EXPECT_EQ(std::wstring(second), L"s1") << "round " << round;
    } else {
      ++falseResults;
      EXPECT_TRUE(count == 0u || count == 2u || count == 6u) << "count " << count;
      EXPECT_EQ(records[0].required, 0u) << "a false result touches no record";
      EXPECT_EQ(records[1].required, 0u) << "a false result touches no record";
    }
  }
  InterlockedExchange(&writer.stop, 1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  m_dll.Finalize(&engine);
  EXPECT_GT(writer.writes, 0);
  EXPECT_GT(trueResults, 0);
  EXPECT_GT(falseResults, 0) << "the list never moved under a read";
}

}  // namespace
}  // namespace korvane::wine
