/*
 * Checks CPrinterHandle against a simulated spooler by comparing its results and state with the
 * spooler calls it caused. A test opens a handle through the fixture, wraps it, runs one operation
 * and then reads the recorded calls, open handles, stored values or jobs. Failures are armed
 * beforehand with FailNext, or come from a handle opened with PRINTER_ACCESS_USE, whose
 * driver-data writes are denied. The simulator's call log accumulates within a test, so counts
 * cover everything since the start or the last ClearCalls. The raw-write tests at the end reuse
 * the same fixture with a small payload.
 */
#include "printer/printer_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

class PrinterHandleTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
  }

  size_t Count(const std::string& function) { return Sim().CountCalls(function); }
};

// The inner scope destroys the wrapper before the log is read, so a ClosePrinter from the
// destructor would raise the count above 1. The fixture's Open() leaves no entry of its own in the
// log.
TEST_F(PrinterHandleTest, BorrowsTheHandleWithoutACall) {
  HANDLE caller = Open();
  {
    CPrinterHandle wrapper(caller);
    EXPECT_EQ(wrapper.GetHandle(), caller);
    EXPECT_EQ(wrapper.GetPrinterName(), u"");
    EXPECT_TRUE(wrapper.IsBorrowed());
    ASSERT_TRUE(wrapper.SetDriverData(u"Mode", REG_DWORD, DwordBytes(7)));
  }
  const auto calls = Sim().Calls();
  ASSERT_EQ(calls.size(), 1u);  // the write alone: no name read, nothing at destruction
  EXPECT_EQ(calls[0].function, "SetPrinterDataExW");
  EXPECT_TRUE(Sim().IsOpen(caller));
}

// Attaching the handle already held has to be harmless: closing the old handle first would
// invalidate the one being attached.
TEST_F(PrinterHandleTest, AttachingTheHeldHandleMakesNoCall) {
  CPrinterHandle wrapper(Open());
  Sim().ClearCalls();
  wrapper.Attach(wrapper.GetHandle());
  EXPECT_TRUE(Sim().Calls().empty());
}

TEST_F(PrinterHandleTest, ReopenReadsTheNameFromTheHeldHandleJustBeforeOpening) {
  HANDLE caller = Open(u"Receipt", PRINTER_ACCESS_USE);
  CPrinterHandle wrapper(caller);
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  const auto calls = Sim().Calls();
  ASSERT_EQ(calls.size(), 3u);
  // Reading the name takes two GetPrinterW calls, one to learn the buffer size and one to fill it.
  // Both must go to the caller's handle, because the new one does not exist until the third call.
  for (const size_t i : {0, 1}) {
    EXPECT_EQ(calls[i].function, "GetPrinterW");
    EXPECT_EQ(calls[i].handle, caller);
    EXPECT_EQ(calls[i].level, 4u);
  }
  EXPECT_EQ(calls[2].function, "OpenPrinterW");
  EXPECT_EQ(calls[2].name, u"Receipt");
  EXPECT_EQ(wrapper.GetPrinterName(), u"Receipt");
}

// A level-4 answer whose name pointer is null, or points outside the buffer it came in.
Bytes PrinterInfo4Naming(uintptr_t address) {
  // All other fields stay zero, so the name pointer is the only thing that varies. memcpy stores
  // it without treating the byte buffer as a structure.
  Bytes info(sizeof(PRINTER_INFO_4W), 0);
  const auto name = reinterpret_cast<LPWSTR>(address);
  std::memcpy(info.data() + offsetof(PRINTER_INFO_4W, pPrinterName), &name, sizeof(name));
  return info;
}

// The use-only handle gets the write denied, which leads to a reopen, which needs the name. As the
// name read fails there, the chain stops before OpenPrinterW and the wrapper must look as it did
// before.
TEST_F(PrinterHandleTest, NameThatCannotBeReadFailsTheReopenAndKeepsTheHandle) {
  struct Case {
    const char* what;
    std::function<void()> arm;
  };
  // The first two cases fail one of the two GetPrinterW steps. The last two replace the answer's
  // content instead: a null name, then address 0x10, which cannot lie inside the returned buffer.
  const Case cases[] = {
      {"size query fails", [] { Sim().FailNext("GetPrinterW", ERROR_INVALID_HANDLE); }},
      {"fill fails", [] { Sim().FailNext("GetPrinterW", ERROR_INSUFFICIENT_BUFFER, 2); }},
      {"no name", [] { Sim().SetRawPrinterInfo(u"Receipt", 4, PrinterInfo4Naming(0)); }},
      {"name outside the answer",
       [] { Sim().SetRawPrinterInfo(u"Receipt", 4, PrinterInfo4Naming(0x10)); }},
  };
  HANDLE caller = Open(u"Receipt", PRINTER_ACCESS_USE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts below are per case, so the calls of the previous case have to go first.
    Sim().ClearCalls();
    c.arm();
    {
      CPrinterHandle wrapper(caller);
      EXPECT_FALSE(wrapper.SetDriverData(u"Mode", REG_DWORD, DwordBytes(7)));
      EXPECT_EQ(wrapper.GetHandle(), caller);
      EXPECT_TRUE(wrapper.IsBorrowed());
      EXPECT_EQ(wrapper.GetPrinterName(), u"");
    }
    EXPECT_EQ(Count("OpenPrinterW"), 0u);
    EXPECT_EQ(Count("SetPrinterDataExW"), 1u) << "no retry without a reopen";
    // Checked after the wrapper is gone: the caller's handle was not closed and no other handle
    // was left behind.
    EXPECT_EQ(Sim().OpenHandles(), std::vector<HANDLE>{caller});
    EXPECT_FALSE(Sim().Value(u"Receipt", u"PrinterDriverData", u"Mode").has_value());
    // Removes the replaced answer, so that later cases and the reopen after the loop read the real
    // name again.
    Sim().SetRawPrinterInfo(u"Receipt", 4, std::nullopt);
  }
  // Nothing is kept from a failed read: the next reopen reads the name again.
  CPrinterHandle wrapper(caller);
  Sim().FailNext("GetPrinterW", ERROR_INVALID_HANDLE);
  EXPECT_FALSE(wrapper.ReopenWithAllAccess());
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  EXPECT_EQ(wrapper.GetPrinterName(), u"Receipt");
}

// A reopen keeps the name it read. If Attach did not drop it, the second reopen would open Receipt
// again although the wrapper now holds a Kitchen handle.
TEST_F(PrinterHandleTest, AttachForgetsTheNameOfThePreviousHandle) {
  AddPrinter(u"Kitchen");
  CPrinterHandle wrapper(Open(u"Receipt", PRINTER_ACCESS_USE));
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  wrapper.Attach(Open(u"Kitchen", PRINTER_ACCESS_USE));
  EXPECT_EQ(wrapper.GetPrinterName(), u"");
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  const auto opens = Sim().Calls("OpenPrinterW");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].name, u"Receipt");
  EXPECT_EQ(opens[1].name, u"Kitchen");
}

// An empty buffer is a valid value here: it creates an entry with type REG_BINARY and no bytes,
// rather than failing or leaving the entry out.
TEST_F(PrinterHandleTest, EmptyDataWritesAZeroLengthValue) {
  CPrinterHandle wrapper(Open());
  ASSERT_TRUE(wrapper.SetDriverData(u"Empty", REG_BINARY, {}));
  const auto value = Sim().Value(u"Receipt", u"PrinterDriverData", u"Empty");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, REG_BINARY);
  EXPECT_TRUE(value->data.empty());
}

// Follows the whole retry path: denied write on the caller's handle, one open by name with full
// access, second write on the new handle. From then on the wrapper owns its handle, so IsBorrowed
// turns false.
TEST_F(PrinterHandleTest, DeniedWriteReopensOnceAndWritesOnTheNewHandle) {
  HANDLE caller = Open(u"Receipt", PRINTER_ACCESS_USE);
  {
    CPrinterHandle wrapper(caller);
    ASSERT_TRUE(wrapper.SetDriverData(u"Mode", REG_DWORD, DwordBytes(7)));
    EXPECT_FALSE(wrapper.IsBorrowed());
    const auto writes = Sim().Calls("SetPrinterDataExW");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].handle, caller);
    EXPECT_EQ(writes[0].result, ERROR_ACCESS_DENIED);
    EXPECT_EQ(writes[1].handle, wrapper.GetHandle());
    EXPECT_NE(writes[1].handle, caller);
    EXPECT_EQ(writes[1].result, ERROR_SUCCESS);
    const auto opens = Sim().Calls("OpenPrinterW");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, u"Receipt");
    EXPECT_EQ(Sim().Access(wrapper.GetHandle()), PRINTER_ALL_ACCESS);
  }
  // The reopened handle is closed with the wrapper; the caller's stays open.
  const auto closes = Sim().Calls("ClosePrinter");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_NE(closes[0].handle, caller);
  EXPECT_EQ(Sim().Value(u"Receipt", u"PrinterDriverData", u"Mode")->data, DwordBytes(7));
}

// For driver data only an access denial leads to a reopen. ERROR_INVALID_HANDLE ends the operation
// after one write, unlike SetPrinterInfo9, which reopens after this same error.
TEST_F(PrinterHandleTest, WriteFailuresThatAreNotDenialsAreNotRetried) {
  CPrinterHandle wrapper(Open());
  Sim().FailNext("SetPrinterDataExW", ERROR_INVALID_HANDLE);
  EXPECT_FALSE(wrapper.SetDriverData(u"Mode", REG_DWORD, DwordBytes(7)));
  EXPECT_EQ(Count("SetPrinterDataExW"), 1u);
  EXPECT_EQ(Count("OpenPrinterW"), 0u);
}

// The reopen must not give up the old handle before the new one is open, so after the failure the
// wrapper still borrows the caller's handle.
TEST_F(PrinterHandleTest, DeniedWriteFailsWhenTheReopenFails) {
  CPrinterHandle wrapper(Open(u"Receipt", PRINTER_ACCESS_USE));
  Sim().FailNext("OpenPrinterW", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(wrapper.SetDriverData(u"Mode", REG_DWORD, DwordBytes(7)));
  EXPECT_EQ(Count("SetPrinterDataExW"), 1u);
  EXPECT_TRUE(wrapper.IsBorrowed());
  EXPECT_FALSE(Sim().Value(u"Receipt", u"PrinterDriverData", u"Mode").has_value());
}

TEST_F(PrinterHandleTest, SetPrinterInfo9ReopensAfterAnyFailure) {
  HANDLE caller = Open();
  CPrinterHandle wrapper(caller);
  ByteArray info;
  Bytes devMode = MakeDevMode();
  // A distinctive byte beyond OemOffset makes the final comparison show that this part of the
  // device mode arrives too, not just its beginning.
  devMode[OemOffset(devMode) + 100] = 0xAB;
  PRINTER_INFO_9W header{reinterpret_cast<DEVMODEW*>(devMode.data())};
  // The buffer receives only the structure with its pointer, not the device mode itself, so
  // devMode must stay alive and in place until SetPrinterInfo9 returns.
  info.resize(sizeof(header));
  std::memcpy(info.data(), &header, sizeof(header));

  Sim().FailNext("SetPrinterW", ERROR_INVALID_HANDLE);
  ASSERT_TRUE(wrapper.SetPrinterInfo9(info));
  const auto sets = Sim().Calls("SetPrinterW");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].handle, caller);
  EXPECT_EQ(sets[1].handle, wrapper.GetHandle());
  EXPECT_EQ(sets[1].level, 9u);
  EXPECT_EQ(Count("OpenPrinterW"), 1u);
  EXPECT_EQ(Sim().UserDevMode(u"Receipt"), devMode);
}

// The first reopened handle belongs to the wrapper and is closed when replaced, while the caller's
// handle was merely borrowed and survives both reopens.
TEST_F(PrinterHandleTest, SecondReopenClosesTheFirstReopenedHandle) {
  HANDLE caller = Open(u"Receipt", PRINTER_ACCESS_USE);
  CPrinterHandle wrapper(caller);
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  HANDLE first = wrapper.GetHandle();
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  EXPECT_NE(wrapper.GetHandle(), first);
  EXPECT_FALSE(Sim().IsOpen(first));
  EXPECT_TRUE(Sim().IsOpen(caller));
  for (const auto& open : Sim().Calls("OpenPrinterW")) {
    EXPECT_EQ(open.name, u"Receipt");
  }
  EXPECT_EQ(Count("GetPrinterW"), 2u) << "the name is read once, for the first reopen";
}

TEST_F(PrinterHandleTest, CloseLeavesABorrowedHandleOpenAndKeepsStateWhenClosingFails) {
  HANDLE caller = Open();
  CPrinterHandle wrapper(caller);
  wrapper.Close();
  EXPECT_EQ(wrapper.GetHandle(), nullptr);
  EXPECT_EQ(wrapper.GetPrinterName(), u"");
  EXPECT_EQ(Count("ClosePrinter"), 0u);

  // The wrapper can be used again after Close. The reopen that follows gives it a handle of its
  // own, which Close does have to close.
  wrapper.Attach(caller);
  ASSERT_TRUE(wrapper.ReopenWithAllAccess());
  HANDLE owned = wrapper.GetHandle();
  // A failed close keeps both handle and name, since the handle is still open and dropping it
  // would leak it. That lets the second Close try again and succeed.
  Sim().FailNext("ClosePrinter", ERROR_INVALID_HANDLE);
  wrapper.Close();
  EXPECT_EQ(wrapper.GetHandle(), owned);
  EXPECT_EQ(wrapper.GetPrinterName(), u"Receipt");
  wrapper.Close();
  EXPECT_FALSE(Sim().IsOpen(owned));
}

// Adds a three-byte payload for the job tests, so a complete write reports 3.
class RawWriteTest : public PrinterHandleTest {
 protected:
  const ByteArray m_data{0x1B, 0x40, 0x0A};
};

TEST_F(RawWriteTest, SendsOnePageRawJob) {
  CPrinterHandle wrapper(Open());
  // The value 99 is neither 0 nor the payload size, so it tells an untouched count from a stored
  // one.
  DWORD written = 99;
  ASSERT_TRUE(wrapper.WriteRawData(m_data, &written));
  EXPECT_EQ(written, m_data.size());
  const auto jobs = Sim().Jobs(u"Receipt");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].documentName, u"Command Analyzer");
  EXPECT_EQ(jobs[0].datatype, u"RAW");
  EXPECT_EQ(jobs[0].data, m_data);
  EXPECT_EQ(jobs[0].pagesStarted, 1);
  EXPECT_EQ(jobs[0].pagesEnded, 1);
  EXPECT_TRUE(jobs[0].ended);
}

// The status is read anew for each write on the same wrapper. A blocked write starts no job and
// leaves the count at 99.
TEST_F(RawWriteTest, StatusGatesTheJob) {
  struct Case {
    DWORD status;
    bool prints;
  };
  // Toner low alone does not block, but it does not excuse a blocking bit either: combined with
  // PAUSED the write is refused.
  const Case cases[] = {
      {0, true},
      {PRINTER_STATUS_TONER_LOW, true},
      {PRINTER_STATUS_PAUSED, false},
      {PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_PAUSED, false},
      {PRINTER_STATUS_PAPER_OUT, false},
  };
  CPrinterHandle wrapper(Open());
  // Running total of expected jobs, as the simulator keeps those of earlier cases: 1, 2, then 2
  // for the three refused ones.
  size_t jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Sim().SetStatus(u"Receipt", c.status);
    DWORD written = 99;
    EXPECT_EQ(wrapper.WriteRawData(m_data, &written), c.prints);
    EXPECT_EQ(written, c.prints ? m_data.size() : 99u);
    jobs += c.prints ? 1 : 0;
    EXPECT_EQ(Sim().Jobs(u"Receipt").size(), jobs);
  }
}

TEST_F(RawWriteTest, EmptyDataMakesNoCall) {
  CPrinterHandle wrapper(Open());
  Sim().ClearCalls();
  DWORD written = 99;
  EXPECT_FALSE(wrapper.WriteRawData({}, &written));
  EXPECT_EQ(written, 99u);
  EXPECT_TRUE(Sim().Calls().empty());
}

// Once the page has started, a failed write must still close page and document in turn. The count
// becomes 0 because the write was attempted.
TEST_F(RawWriteTest, FailedWriteStoresZeroAndEndsPageAndDocument) {
  CPrinterHandle wrapper(Open());
  Sim().FailNext("WritePrinter", ERROR_INVALID_HANDLE);
  DWORD written = 99;
  EXPECT_FALSE(wrapper.WriteRawData(m_data, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Count("EndPagePrinter"), 1u);
  EXPECT_EQ(Count("EndDocPrinter"), 1u);
}

// Only what was started is ended: the document, but not the page. No write was attempted, so the
// count keeps its 99.
TEST_F(RawWriteTest, FailedPageEndsTheDocument) {
  CPrinterHandle wrapper(Open());
  Sim().FailNext("StartPagePrinter", ERROR_INVALID_HANDLE);
  DWORD written = 99;
  EXPECT_FALSE(wrapper.WriteRawData(m_data, &written));
  EXPECT_EQ(written, 99u);
  EXPECT_EQ(Count("WritePrinter"), 0u);
  EXPECT_EQ(Count("EndPagePrinter"), 0u);
  EXPECT_EQ(Count("EndDocPrinter"), 1u);
}

// The count is optional, and leaving it out must not stop the job.
TEST_F(RawWriteTest, NullCountPointerRunsTheSameJob) {
  CPrinterHandle wrapper(Open());
  ASSERT_TRUE(wrapper.WriteRawData(m_data, nullptr));
  EXPECT_EQ(Sim().Jobs(u"Receipt").size(), 1u);
}

}  // namespace
}  // namespace korvane::testing
