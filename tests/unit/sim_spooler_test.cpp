/*
 * Pins down how the simulated spooler, and the Win32-style calls in front of it, answer in success
 * and in failure. A test prepares state through Sim(), makes the platform calls, then checks the
 * returned code, the outputs and the state that Sim() reports afterwards. SimSpoolerTest starts
 * with a printer named Receipt that has both DEVMODEs. Handles taken through Open() are closed by
 * the fixture, while a test that uses OpenPrinterW or Sim().Open() has to dispose of them itself
 * before the leak check. The thread, critical section and code page tests at the end need no
 * printer.
 */
#include "platform/sim/sim_spooler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

using sim::Call;
using sim::Fault;
using sim::Job;
using sim::RegistryValue;
using sim::ValueMap;

// Loaded into outputs before a call, so that a test can tell an output left alone from one written
// as zero.
constexpr DWORD kUntouched = 0xDEADBEEF;

// What one GetPrinterW call answered.
struct InfoAnswer {
  BOOL ok;
  // ERROR_SUCCESS whenever the call worked, whatever the thread's last error holds.
  DWORD error;
  // Still kUntouched when the call did not write a size.
  DWORD needed;
};

// Clears the last error before the call, so that a code left by an earlier one cannot pass for
// this answer. The result is folded into one value, which lets a test check a probe, a short
// buffer and a fill in the same way.
InfoAnswer QueryInfo(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size) {
  SetLastError(ERROR_SUCCESS);
  DWORD needed = kUntouched;
  const BOOL ok = GetPrinterW(handle, level, buffer, size, &needed);
  return {ok, ok ? ERROR_SUCCESS : GetLastError(), needed};
}

// The error a BOOL call left behind, or ERROR_SUCCESS when it worked.
DWORD ErrorOf(BOOL ok) {
  // Must be given the result directly after the call, since a later platform call may replace the
  // last error.
  return ok ? ERROR_SUCCESS : GetLastError();
}

// True when the whole range of `size` bytes lies in the buffer. The range may end exactly at the
// buffer's end: in a 40-byte buffer, 16 bytes at offset 24 pass and 16 bytes at offset 25 do not.
bool PointsInto(const Bytes& buffer, const void* pointer, size_t size) {
  const auto* at = static_cast<const uint8_t*>(pointer);
  return at >= buffer.data() && at + size <= buffer.data() + buffer.size();
}

// Copies the leading structure out, because a byte vector holds no object of type Info to refer
// to. The buffer must be at least sizeof(Info) long. Pointers in the copy still lead into the
// original buffer, which has to outlive their use.
template <typename Info>
Info HeaderOf(const Bytes& buffer) {
  Info info;
  std::memcpy(&info, buffer.data(), sizeof(info));
  return info;
}

// The printer data calls return their error code directly, so the result needs no ErrorOf. Null
// `type`, `data` and `needed` are passed through as they are.
DWORD ReadValue(HANDLE handle, const std::u16string& name, DWORD* type, LPBYTE data, DWORD size,
                DWORD* needed) {
  return GetPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), AsWide(name.c_str()), type, data,
                           size, needed);
}

// Takes the data by value because the call wants a mutable pointer. An empty vector may give a
// null pointer, so the zero-length write is tested with a direct call instead.
DWORD WriteValue(HANDLE handle, const std::u16string& name, DWORD type, Bytes data) {
  return SetPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), AsWide(name.c_str()), type,
                           data.data(), static_cast<DWORD>(data.size()));
}

// A PRINTER_INFO_9 followed by the DEVMODE it points to, as the library passes it to SetPrinterW.
struct Info9Buffer {
  // The structure's pointer is the address of this object's own storage. Resizing `bytes` could
  // leave it dangling, and a copy of the object would still point into the source's storage.
  explicit Info9Buffer(const Bytes& devMode) : bytes(sizeof(PRINTER_INFO_9W) + devMode.size()) {
    std::memcpy(bytes.data() + sizeof(PRINTER_INFO_9W), devMode.data(), devMode.size());
    PRINTER_INFO_9W info{reinterpret_cast<LPDEVMODEW>(bytes.data() + sizeof(PRINTER_INFO_9W))};
    std::memcpy(bytes.data(), &info, sizeof(info));
  }
  Bytes bytes;
};

// Gives each test a ready printer on top of the reset and leak check of SimTest.
class SimSpoolerTest : public SimTest {
 protected:
  void SetUp() override {
    // The base resets the simulator, so the printer has to be added after it.
    SimTest::SetUp();
    AddPrinter();
  }
};

// --- GetPrinterW --------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, GetPrinterSizesEachLevelAndFillsOnlyABigEnoughBuffer) {
  Sim().SetStatus(u"Receipt", PRINTER_STATUS_PAPER_OUT);
  // 220 bytes of DEVMODEW, 64 of Unidrv data and 364 of OEM data make 648. Levels 8 and 9 need
  // that on top of their structure. Level 4 adds 16 bytes for the name: seven characters and a
  // terminator, two bytes each.
  const size_t devModeSize = MakeDevMode().size();
  const struct {
    DWORD level;
    size_t needed;
  } cases[] = {
      {4, sizeof(PRINTER_INFO_4W) + sizeof(u"Receipt")},
      {6, sizeof(PRINTER_INFO_6)},
      {8, sizeof(PRINTER_INFO_8W) + devModeSize},
      {9, sizeof(PRINTER_INFO_9W) + devModeSize},
  };
  HANDLE handle = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // The usual size query: it fails, but still reports the size.
    const InfoAnswer probe = QueryInfo(handle, c.level, nullptr, 0);
    EXPECT_FALSE(probe.ok);
    EXPECT_EQ(probe.error, ERROR_INSUFFICIENT_BUFFER);
    // Asserted rather than expected, because the calls below pass this size along with a buffer
    // made from the expected one.
    ASSERT_EQ(probe.needed, c.needed);

    // The 0xCC fill makes a stray write visible, which a zero fill could hide.
    Bytes buffer(c.needed, 0xCC);
    // One byte short is the tightest refusal: the size is reported again and nothing partial is
    // written.
    const InfoAnswer shortBuffer = QueryInfo(handle, c.level, buffer.data(), probe.needed - 1);
    EXPECT_FALSE(shortBuffer.ok);
    EXPECT_EQ(shortBuffer.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(shortBuffer.needed, c.needed);
    EXPECT_EQ(buffer, Bytes(c.needed, 0xCC)) << "a refused call wrote into the buffer";

    const InfoAnswer bigEnough = QueryInfo(handle, c.level, nullptr, probe.needed);
    EXPECT_EQ(bigEnough.error, ERROR_INSUFFICIENT_BUFFER) << "a null buffer is never filled";

    const InfoAnswer fill = QueryInfo(handle, c.level, buffer.data(), probe.needed);
    EXPECT_TRUE(fill.ok);
    EXPECT_EQ(fill.needed, c.needed);
  }
}

// Checks that the pointers in an answer lead into the buffer the caller passed, and that what they
// lead to is what was stored.
TEST_F(SimSpoolerTest, GetPrinterPointsIntoTheCallersBuffer) {
  HANDLE handle = Open();
  // Asks for the size, then fills a buffer with 16 bytes to spare. Returning the vector keeps its
  // storage, so the pointers written inside it stay valid for the caller.
  const auto fetch = [&](DWORD level) {
    DWORD needed = 0;
    GetPrinterW(handle, level, nullptr, 0, &needed);
    Bytes buffer(needed + 16, 0);  // a bigger buffer than needed changes nothing
    EXPECT_TRUE(GetPrinterW(handle, level, buffer.data(), needed + 16, &needed));
    return buffer;
  };

  // Kept in a named variable because the name pointer in header4 leads into it.
  const Bytes info4 = fetch(4);
  const auto header4 = HeaderOf<PRINTER_INFO_4W>(info4);
  ASSERT_TRUE(PointsInto(info4, header4.pPrinterName, sizeof(u"Receipt")));
  EXPECT_EQ(std::u16string(FromWide(header4.pPrinterName)), u"Receipt");
  EXPECT_EQ(header4.pServerName, nullptr);
  EXPECT_EQ(header4.Attributes, 0u);

  Sim().SetStatus(u"Receipt", PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_PAUSED);
  // The temporary buffer is gone after this statement. That does no harm here, since the status is
  // a plain number and not a pointer.
  EXPECT_EQ(HeaderOf<PRINTER_INFO_6>(fetch(6)).dwStatus,
            PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_PAUSED);

  // The two DEVMODEs differ in size, 220 + 32 + 400 = 652 bytes against 648, so an answer that
  // mixed up levels 8 and 9 would fail.
  Bytes global = MakeDevMode(32, 400);
  Bytes user = MakeDevMode();
  Sim().SetGlobalDevMode(u"Receipt", global);
  Sim().SetUserDevMode(u"Receipt", user);
  const struct {
    DWORD level;
    // A reference, so `global` and `user` must outlive the table.
    const Bytes& devMode;
  } levels[] = {{8, global}, {9, user}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c.level);
    const Bytes info = fetch(c.level);
    const auto header = HeaderOf<PRINTER_INFO_9W>(info);  // levels 8 and 9 share the layout
    ASSERT_TRUE(PointsInto(info, header.pDevMode, c.devMode.size()));
    // The DEVMODE must be aligned within the answer, because a caller reads its fields through
    // this pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(header.pDevMode) % alignof(DEVMODEW), 0u);
    const auto* at = reinterpret_cast<const uint8_t*>(header.pDevMode);
    EXPECT_EQ(Bytes(at, at + c.devMode.size()), c.devMode);
  }
}

// A missing DEVMODE is an ordinary answer and not an error: the size shrinks to the structure
// alone and the pointer is null. Bare is added through Sim() directly and so gets neither DEVMODE,
// while Receipt loses just its per-user one.
TEST_F(SimSpoolerTest, PrinterWithoutDevModeAnswersANullPointer) {
  Sim().AddPrinter(u"Bare");
  Sim().ClearUserDevMode(u"Receipt");
  const struct {
    std::u16string printer;
    DWORD level;
  } cases[] = {{u"Receipt", 9}, {u"Bare", 8}, {u"Bare", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    HANDLE handle = Open(c.printer);
    const InfoAnswer probe = QueryInfo(handle, c.level, nullptr, 0);
    ASSERT_EQ(probe.needed, sizeof(PRINTER_INFO_9W));
    // With the 0xCC fill, a null pointer found below must have been written by the call.
    Bytes buffer(probe.needed, 0xCC);
    ASSERT_TRUE(QueryInfo(handle, c.level, buffer.data(), probe.needed).ok);
    EXPECT_EQ(HeaderOf<PRINTER_INFO_9W>(buffer).pDevMode, nullptr);
  }
}

// An unserved level must not look like a size query. The error differs from
// ERROR_INSUFFICIENT_BUFFER and `needed` is left alone, so a caller has no size to act on.
TEST_F(SimSpoolerTest, GetPrinterRefusesLevelsItDoesNotServe) {
  HANDLE handle = Open();
  for (DWORD level : {0u, 1u, 2u, 5u, 7u, 10u}) {
    SCOPED_TRACE(level);
    const InfoAnswer answer = QueryInfo(handle, level, nullptr, 0);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, ERROR_INVALID_LEVEL);
    EXPECT_EQ(answer.needed, kUntouched);
  }
}

// The override replaces the whole answer of one level, its size included, and the bytes come back
// without any repair of their pointers. That allows code that reads such answers to be tested
// against a malformed one.
TEST_F(SimSpoolerTest, RawPrinterInfoIsAnsweredAsGivenUntilRestored) {
  // A level-4 answer whose name pointer points outside any buffer.
  Bytes hostile(sizeof(PRINTER_INFO_4W), 0);
  const auto outside = reinterpret_cast<LPWSTR>(uintptr_t{0x10});
  // The other fields stay zero, so the name pointer is the single odd thing about this answer.
  std::memcpy(hostile.data() + offsetof(PRINTER_INFO_4W, pPrinterName), &outside, sizeof(outside));
  Sim().SetRawPrinterInfo(u"Receipt", 4, hostile);
  HANDLE handle = Open();

  const InfoAnswer probe = QueryInfo(handle, 4, nullptr, 0);
  ASSERT_EQ(probe.needed, hostile.size());
  Bytes buffer(probe.needed);
  ASSERT_TRUE(QueryInfo(handle, 4, buffer.data(), probe.needed).ok);
  EXPECT_EQ(buffer, hostile);

  // An empty optional lifts the override, and the ordinary size, structure plus 16 bytes of name,
  // is back.
  Sim().SetRawPrinterInfo(u"Receipt", 4, std::nullopt);
  EXPECT_EQ(QueryInfo(handle, 4, nullptr, 0).needed, sizeof(PRINTER_INFO_4W) + sizeof(u"Receipt"));
}

// --- SetPrinterW --------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, SetPrinterStoresThePerUserDevModeItPointsTo) {
  HANDLE handle = Open();
  // 220 + 16 + 400 = 636 bytes, unlike the 648 of the default, so both the change at level 9 and
  // the untouched global DEVMODE can be seen.
  const Bytes devMode = MakeDevMode(16, 400);
  Bytes tail = devMode;
  tail.resize(devMode.size() + 32, 0xEE);  // bytes past dmSize + dmDriverExtra are not taken
  // The buffer carries 668 bytes of DEVMODE, yet 636 are expected back: the length comes from the
  // DEVMODE's own size fields, since SetPrinterW is given no buffer size.
  Info9Buffer info(tail);
  ASSERT_TRUE(SetPrinterW(handle, 9, info.bytes.data(), 0));
  EXPECT_EQ(Sim().UserDevMode(u"Receipt"), devMode);
  EXPECT_EQ(Sim().GlobalDevMode(u"Receipt"), MakeDevMode()) << "level 9 is the per-user DEVMODE";

  // A null DEVMODE pointer at level 9 is a request to remove the per-user DEVMODE, so it succeeds.
  // Afterwards there is no value at all, as opposed to an empty one.
  PRINTER_INFO_9W clear{nullptr};
  ASSERT_TRUE(SetPrinterW(handle, 9, reinterpret_cast<LPBYTE>(&clear), 0));
  EXPECT_EQ(Sim().UserDevMode(u"Receipt"), std::nullopt);
}

// Each row has one thing wrong, and after each refusal the stored per-user DEVMODE must still be
// the default.
TEST_F(SimSpoolerTest, SetPrinterRefusesBadArguments) {
  HANDLE handle = Open();
  Bytes tooShort = MakeDevMode();
  // Changes the low byte from 220 to 70; the high byte is already zero. dmDriverExtra begins at
  // offset 70, so a structure of that size ends just before it.
  tooShort[offsetof(DEVMODEW, dmSize)] = 70;  // cannot even hold its own size fields
  Bytes tooLong = MakeDevMode();
  // Both bytes together make dmSize 65535, far more than the 220 bytes of a DEVMODEW.
  tooLong[offsetof(DEVMODEW, dmSize)] = 0xFF;
  tooLong[offsetof(DEVMODEW, dmSize) + 1] = 0xFF;
  Info9Buffer shortInfo(tooShort);
  Info9Buffer longInfo(tooLong);
  // Valid in itself, so the rows that use it are refused for their level or command. It also
  // differs from the stored default, which would expose a write made despite the error.
  Info9Buffer goodInfo(MakeDevMode(16, 400));
  const struct {
    const char* what;
    DWORD level;
    LPBYTE info;
    DWORD command;
    DWORD error;
  } cases[] = {
      {"level 2", 2, goodInfo.bytes.data(), 0, ERROR_INVALID_LEVEL},
      {"level 8", 8, goodInfo.bytes.data(), 0, ERROR_INVALID_LEVEL},
      {"no structure", 9, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"a command", 9, goodInfo.bytes.data(), 1, ERROR_INVALID_PARAMETER},
      {"dmSize too small", 9, shortInfo.bytes.data(), 0, ERROR_INVALID_PARAMETER},
      {"dmSize too large", 9, longInfo.bytes.data(), 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the code left by the previous row could satisfy the check, as several rows
    // expect the same one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ErrorOf(SetPrinterW(handle, c.level, c.info, c.command)), c.error);
    EXPECT_EQ(Sim().UserDevMode(u"Receipt"), MakeDevMode());
  }
}

// --- Printer data -------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, GetPrinterDataAnswersSizeQueriesThenReads) {
  // Three characters and the terminator at two bytes each give the 8 bytes expected below.
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"Name", {REG_SZ, Utf16Bytes(u"abc")});
  HANDLE handle = Open();

  DWORD type = kUntouched;
  DWORD needed = kUntouched;
  // A missing value is told apart from a size query by its code, and it writes neither the type
  // nor the size.
  EXPECT_EQ(ReadValue(handle, u"Missing", &type, nullptr, 0, &needed), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, kUntouched);
  EXPECT_EQ(needed, kUntouched);

  // For a value that exists, a call without a buffer gives the type and size along with
  // ERROR_MORE_DATA.
  EXPECT_EQ(ReadValue(handle, u"Name", &type, nullptr, 0, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(type, REG_SZ);
  ASSERT_EQ(needed, 8u);

  Bytes data(8, 0xCC);
  // Seven bytes for an eight-byte value. The type and size pointers are null here, which the call
  // must accept.
  EXPECT_EQ(ReadValue(handle, u"Name", nullptr, data.data(), 7, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(data, Bytes(8, 0xCC)) << "a short buffer gets no bytes";
  // A null buffer counts as too small even when the size passed would be enough.
  EXPECT_EQ(ReadValue(handle, u"Name", nullptr, nullptr, 8, &needed), ERROR_MORE_DATA);

  // Reset, so that the REG_SZ checked next cannot be left over from the size query.
  type = kUntouched;
  // The value was stored as Name: lookups ignore letter case, as the lower-case read further down
  // shows too.
  EXPECT_EQ(ReadValue(handle, u"NAME", &type, data.data(), 8, &needed), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(data, Utf16Bytes(u"abc"));
  EXPECT_EQ(ReadValue(handle, u"name", nullptr, data.data(), 8, nullptr), ERROR_SUCCESS);

  // The value exists, but under another key; the key is part of the lookup.
  EXPECT_EQ(GetPrinterDataExW(handle, AsWide(u"OtherKey"), AsWide(u"Name"), &type, data.data(), 8,
                              &needed),
            ERROR_FILE_NOT_FOUND);
}

// Zero bytes fit into a buffer of size zero, so the size query itself succeeds. A caller that
// takes ERROR_MORE_DATA as the one good answer to a size query would mishandle an empty value.
TEST_F(SimSpoolerTest, ZeroLengthValueReadsAsSuccessWithSizeZero) {
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"Empty", {REG_BINARY, {}});
  HANDLE handle = Open();
  DWORD type = kUntouched;
  DWORD needed = kUntouched;
  EXPECT_EQ(ReadValue(handle, u"Empty", &type, nullptr, 0, &needed), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(needed, 0u);
}

// A second write under another spelling replaces the type and the data of the existing value. It
// adds no second entry, and the name keeps the spelling it was created with.
TEST_F(SimSpoolerTest, SetPrinterDataStoresUnderTheFirstSpellingOfTheName) {
  HANDLE handle = Open();
  EXPECT_EQ(WriteValue(handle, u"Cutter.Mode", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
  EXPECT_EQ(WriteValue(handle, u"CUTTER.mode", REG_BINARY, {7, 8}), ERROR_SUCCESS);
  const ValueMap values = Sim().Values(u"Receipt", kPrinterDriverDataKey);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.begin()->first, u"Cutter.Mode");
  EXPECT_EQ(values.begin()->second, (RegistryValue{REG_BINARY, {7, 8}}));

  // A zero-length write with a valid pointer stores an empty value; a new key is created.
  uint8_t scratch[5] = {};
  // The pointer is valid and the length is zero, so nothing is read from `scratch`.
  EXPECT_EQ(SetPrinterDataExW(handle, AsWide(u"Other"), AsWide(u"Blank"), REG_SZ, scratch, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(Sim().Value(u"Receipt", u"Other", u"Blank"), (RegistryValue{REG_SZ, {}}));
  // Other was created later and is still listed first, so the keys do not come in order of
  // creation.
  EXPECT_EQ(Sim().Keys(u"Receipt"), (std::vector<std::u16string>{u"Other", u"PrinterDriverData"}));

  // Null data with a length of 4 is refused before anything is stored, as the lookup afterwards
  // confirms.
  EXPECT_EQ(
      SetPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), AsWide(u"X"), REG_SZ, nullptr, 4),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Sim().Value(u"Receipt", kPrinterDriverDataKey, u"X"), std::nullopt);
}

// --- Access ------------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, WritesNeedAdministerAccess) {
  // Each row opens its own handle and tries both kinds of write, printer data and DEVMODE. The
  // last row shows that DenyWrites refuses them although the handle's access mask would allow
  // them.
  const struct {
    const char* what;
    ACCESS_MASK access;
    bool denyWrites;
    DWORD error;
  } cases[] = {
      {"use", PRINTER_ACCESS_USE, false, ERROR_ACCESS_DENIED},
      {"all access", PRINTER_ALL_ACCESS, false, ERROR_SUCCESS},
      {"administer", PRINTER_ACCESS_ADMINISTER, false, ERROR_SUCCESS},
      {"all access, writes denied", PRINTER_ALL_ACCESS, true, ERROR_ACCESS_DENIED},
  };
  // 220 + 8 + 400 = 628 bytes, so a stored copy cannot be mistaken for the 648-byte default.
  Info9Buffer info(MakeDevMode(8, 400));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the default back, or a DEVMODE stored by an earlier row would make a refused write look
    // successful.
    Sim().SetUserDevMode(u"Receipt", MakeDevMode());
    HANDLE handle = Open(u"Receipt", c.access);
    if (c.denyWrites) {
      Sim().DenyWrites(handle);
    }
    EXPECT_EQ(WriteValue(handle, u"V", REG_DWORD, DwordBytes(2)), c.error);
    // The state has to agree with the code: a value is present exactly when the write reported
    // success.
    EXPECT_EQ(Sim().Value(u"Receipt", kPrinterDriverDataKey, u"V").has_value(),
              c.error == ERROR_SUCCESS);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ErrorOf(SetPrinterW(handle, 9, info.bytes.data(), 0)), c.error);
    EXPECT_EQ(Sim().UserDevMode(u"Receipt") == MakeDevMode(8, 400), c.error == ERROR_SUCCESS);
    // Removed so that the next row starts without the value.
    Sim().RemoveValue(u"Receipt", kPrinterDriverDataKey, u"V");
  }
}

// Null defaults and defaults that ask for no access both give PRINTER_ACCESS_USE; a mask that is
// asked for is granted as it stands.
TEST_F(SimSpoolerTest, OpenPrinterTakesTheAccessAsked) {
  PRINTER_DEFAULTSW none{nullptr, nullptr, 0};
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  const struct {
    const char* what;
    PRINTER_DEFAULTSW* defaults;
    ACCESS_MASK access;
  } cases[] = {
      {"no defaults", nullptr, PRINTER_ACCESS_USE},
      {"no access asked", &none, PRINTER_ACCESS_USE},
      {"all access", &all, PRINTER_ALL_ACCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = u"receipt";  // printer names compare without letter case
    HANDLE handle = nullptr;
    // The name buffer is a mutable string because the call takes a non-const pointer.
    ASSERT_TRUE(OpenPrinterW(AsWide(name.data()), &handle, c.defaults));
    EXPECT_TRUE(Sim().IsOpen(handle));
    EXPECT_EQ(Sim().Access(handle), c.access);
    // These handles come from OpenPrinterW and are unknown to the fixture, so leaving one open
    // would fail the count in TearDown.
    EXPECT_TRUE(ClosePrinter(handle));
  }
}

// An unknown name and a null name give different errors, and in both cases no handle is opened.
TEST_F(SimSpoolerTest, OpenPrinterRefusesUnknownAndMissingNames) {
  std::u16string unknown = u"Nowhere";
  // A recognisable value that no open produced: finding it unchanged at the end shows that the
  // failed calls did not write the output.
  HANDLE handle = reinterpret_cast<HANDLE>(uintptr_t{0x77});
  EXPECT_EQ(ErrorOf(OpenPrinterW(AsWide(unknown.data()), &handle, nullptr)),
            ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(ErrorOf(OpenPrinterW(nullptr, &handle, nullptr)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(handle, reinterpret_cast<HANDLE>(uintptr_t{0x77}));
  EXPECT_EQ(Sim().OpenHandleCount(), 0u);
}

// --- Handles -----------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, HandleValuesAreNeverReused) {
  // Lives across the rounds, so the six handles of three rounds are compared with one another,
  // including those from before a reset. A value handed out twice would let a stale handle reach
  // somebody else's open printer.
  std::set<HANDLE> seen;
  for (int round = 0; round < 3; ++round) {
    // Opened through Sim() so that the fixture does not record it; TearDown would otherwise report
    // it as closed by the library.
    HANDLE first = Sim().Open(u"Receipt");
    ASSERT_TRUE(ClosePrinter(first));
    HANDLE second = Sim().Open(u"Receipt");
    EXPECT_TRUE(seen.insert(first).second);
    EXPECT_TRUE(seen.insert(second).second);
    EXPECT_FALSE(Sim().IsOpen(first));
    Sim().Reset();  // forgets the open handle, not the values handed out
    EXPECT_FALSE(Sim().IsOpen(second));
    // The next round opens Receipt again, so the printer is set up anew after the reset.
    AddPrinter();
  }
}

// Crosses ten calls with four kinds of dead handle. One pair is left out, closing the handle whose
// printer was removed, which leaves 39 combinations that must report ERROR_INVALID_HANDLE.
TEST_F(SimSpoolerTest, EveryCallOnAClosedHandleFails) {
  // Large enough for the calls below, so that a refusal cannot be put down to the buffer size.
  uint8_t buffer[1024] = {};
  DWORD count = 0;
  DOC_INFO_1W doc{AsWide(const_cast<char16_t*>(u"Doc")), nullptr,
                  AsWide(const_cast<char16_t*>(u"RAW"))};
  PRINTER_INFO_9W info{nullptr};
  const struct {
    const char* function;
    // Brings the different ways of reporting failure, a BOOL, an error code and a job number, to
    // one form: the error code.
    std::function<DWORD(HANDLE)> call;
  } calls[] = {
      {"ClosePrinter", [](HANDLE h) { return ErrorOf(ClosePrinter(h)); }},
      {"GetPrinterW",
       [&](HANDLE h) { return ErrorOf(GetPrinterW(h, 4, buffer, sizeof(buffer), &count)); }},
      {"SetPrinterW",
       [&](HANDLE h) { return ErrorOf(SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&info), 0)); }},
      {"GetPrinterDataExW",
       [&](HANDLE h) { return ReadValue(h, u"V", &count, buffer, sizeof(buffer), &count); }},
      {"SetPrinterDataExW",
       [](HANDLE h) {
         return WriteValue(h, u"V", REG_DWORD, {1, 0, 0, 0});
       }},
      {"StartDocPrinterW",
       [&](HANDLE h) {
         // Zero is the failure answer here; any other value is a job number, so ErrorOf does not
         // suit.
         return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) != 0 ? ERROR_SUCCESS
                                                                            : GetLastError();
       }},
      {"StartPagePrinter", [](HANDLE h) { return ErrorOf(StartPagePrinter(h)); }},
      {"WritePrinter", [&](HANDLE h) { return ErrorOf(WritePrinter(h, buffer, 4, &count)); }},
      {"EndPagePrinter", [](HANDLE h) { return ErrorOf(EndPagePrinter(h)); }},
      {"EndDocPrinter", [](HANDLE h) { return ErrorOf(EndDocPrinter(h)); }},
  };
  // Closed by the test itself, hence opened through Sim() and not through the recording Open().
  HANDLE closed = Sim().Open(u"Receipt");
  ASSERT_TRUE(ClosePrinter(closed));
  Sim().AddPrinter(u"Gone");
  // Opened with full access, so that the writes fail because the printer is gone and not for lack
  // of rights.
  HANDLE orphan = Sim().Open(u"Gone", PRINTER_ALL_ACCESS);
  Sim().RemovePrinter(u"Gone");
  Sim().AddPrinter(u"Gone");  // a new printer of the same name is not the one the handle named
  const struct {
    const char* what;
    HANDLE handle;
  } handles[] = {{"closed", closed},
                 {"never opened", reinterpret_cast<HANDLE>(uintptr_t{0x2})},
                 {"null", nullptr},
                 {"printer removed", orphan}};
  for (const auto& h : handles) {
    for (const auto& c : calls) {
      // Compared as strings, since comparing the two character pointers would test addresses and
      // not text.
      if (h.handle == orphan && std::string(c.function) == "ClosePrinter") {
        continue;  // the handle itself is still open, and closed below
      }
      SCOPED_TRACE(std::string(h.what) + " " + c.function);
      // Clears the code left by the previous combination, which would be the very one expected
      // here.
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(c.call(h.handle), ERROR_INVALID_HANDLE);
    }
  }
  // The new Gone must not have received a job through the handle of the old one.
  EXPECT_TRUE(Sim().Jobs(u"Gone").empty());
  // Removing a printer does not close its handles. The caller still has to, and TearDown would
  // count this one as leaked otherwise.
  EXPECT_TRUE(ClosePrinter(orphan));
}

// Handles are listed in the order they were opened, each with the access it was opened with. The
// failed open returns null and adds nothing that the fixture would have to close.
TEST_F(SimSpoolerTest, TracksOpenHandles) {
  HANDLE use = Open(u"Receipt", PRINTER_ACCESS_USE);
  HANDLE all = Open();
  EXPECT_EQ(Sim().OpenHandles(), (std::vector<HANDLE>{use, all}));
  EXPECT_EQ(Sim().OpenHandleCount(), 2u);
  EXPECT_EQ(Sim().Access(use), PRINTER_ACCESS_USE);
  EXPECT_EQ(Sim().Access(all), PRINTER_ALL_ACCESS);
  EXPECT_EQ(Sim().Open(u"Nowhere"), nullptr);
  EXPECT_TRUE(Sim().Calls().empty()) << "the control methods are not logged";
}

// --- Jobs
// ------------------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, RawJobIsRecorded) {
  HANDLE handle = Open();
  DOC_INFO_1W doc{AsWide(const_cast<char16_t*>(u"Command Analyzer")), nullptr,
                  AsWide(const_cast<char16_t*>(u"RAW"))};
  uint8_t data[] = {0x1B, 0x40, 0x0A};
  DWORD written = kUntouched;
  // A write needs an open document. The refusal leaves the count alone, so a caller cannot mistake
  // it for zero bytes written.
  EXPECT_EQ(ErrorOf(WritePrinter(handle, data, 3, &written)), ERROR_INVALID_PARAMETER)
      << "no document is open";
  EXPECT_EQ(written, kUntouched);

  const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc));
  EXPECT_NE(job, 0u);
  // The refused start does not disturb the open document: the page and the writes that follow
  // still go to the first job.
  EXPECT_EQ(StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)), 0u)
      << "one document at a time on a handle";
  EXPECT_TRUE(StartPagePrinter(handle));
  // The three bytes go out as two and one, and `written` gives the count of each call. The record
  // below must hold them joined in order.
  EXPECT_TRUE(WritePrinter(handle, data, 2, &written));
  EXPECT_EQ(written, 2u);
  EXPECT_TRUE(WritePrinter(handle, data + 2, 1, &written));
  EXPECT_TRUE(EndPagePrinter(handle));
  EXPECT_TRUE(EndDocPrinter(handle));
  // The document has already ended, so there is nothing left to end.
  EXPECT_EQ(ErrorOf(EndDocPrinter(handle)), ERROR_INVALID_PARAMETER);

  // The same handle can start another document once the first has ended. This one is left open on
  // purpose, to see a job recorded as not ended.
  const DWORD second = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc));
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, job);

  const std::vector<Job> jobs = Sim().Jobs(u"Receipt");
  // Two jobs from three starts so far: the refused start left no record.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].documentName, u"Command Analyzer");
  EXPECT_EQ(jobs[0].datatype, u"RAW");
  EXPECT_EQ(jobs[0].data, (Bytes{0x1B, 0x40, 0x0A}));
  EXPECT_EQ(jobs[0].pagesStarted, 1);
  EXPECT_EQ(jobs[0].pagesEnded, 1);
  EXPECT_TRUE(jobs[0].ended);
  EXPECT_FALSE(jobs[1].ended);
  // The second document is still open at this point, yet the error is about the level, so the
  // level is checked ahead of the rule of one document at a time.
  EXPECT_EQ(StartDocPrinterW(handle, 2, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

// --- The call log --------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, LogsEveryCallWithItsOutcome) {
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"Name", {REG_SZ, Utf16Bytes(u"ab")});
  std::u16string name = u"Receipt";
  // Use access is what makes the write below fail, which gives the log a refused
  // SetPrinterDataExW.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterW(AsWide(name.data()), &handle, &defaults));
  DWORD needed = 0;
  // The results of these calls are ignored because the log is what is being tested; their outcomes
  // are in the table below.
  GetPrinterW(handle, 6, nullptr, 0, &needed);
  ReadValue(handle, u"Name", nullptr, nullptr, 0, &needed);
  WriteValue(handle, u"Name", REG_SZ, {1, 2, 3});
  ClosePrinter(handle);
  // Closing twice adds an entry with a failure, so the log covers refused calls as well.
  ClosePrinter(handle);

  // Mirrors the fields of a log entry. `result` is what the function returned and `error` the last
  // error it set. The printer data calls return their code, so they carry it in `result` and have
  // 0 in `error`; the BOOL calls that fail have FALSE and the code.
  struct Row {
    std::string function;
    HANDLE handle;
    DWORD level;
    std::u16string name;
    // The byte count the caller passed: 3 for the write, 0 for the two size queries.
    DWORD size;
    DWORD result;
    DWORD error;
  };
  const Row expected[] = {
      {"OpenPrinterW", handle, 0, u"Receipt", 0, TRUE, 0},
      {"GetPrinterW", handle, 6, u"", 0, FALSE, ERROR_INSUFFICIENT_BUFFER},
      {"GetPrinterDataExW", handle, 0, u"Name", 0, ERROR_MORE_DATA, 0},
      {"SetPrinterDataExW", handle, 0, u"Name", 3, ERROR_ACCESS_DENIED, 0},
      {"ClosePrinter", handle, 0, u"", 0, TRUE, 0},
      {"ClosePrinter", handle, 0, u"", 0, FALSE, ERROR_INVALID_HANDLE},
  };
  const std::vector<Call> calls = Sim().Calls();
  // Must hold before the loop, which uses the same index for both lists. The value set through
  // Sim() at the start adds no entry.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& row = expected[i];
    EXPECT_EQ(calls[i].function, row.function);
    EXPECT_EQ(calls[i].handle, row.handle);
    EXPECT_EQ(calls[i].level, row.level);
    EXPECT_EQ(calls[i].name, row.name);
    EXPECT_EQ(calls[i].size, row.size);
    EXPECT_EQ(calls[i].result, row.result);
    EXPECT_EQ(calls[i].error, row.error);
  }
  EXPECT_EQ(Sim().CountCalls("ClosePrinter"), 2u);
  EXPECT_EQ(Sim().Calls("GetPrinterW").size(), 1u);
  Sim().ClearCalls();
  EXPECT_TRUE(Sim().Calls().empty());
}

// --- Faults --------------------------------------------------------------------------------------

TEST_F(SimSpoolerTest, FailNextFailsTheNthMatchingCallOnly) {
  // With a count of 2, the first matching call goes through, the second fails and the third works
  // again.
  HANDLE handle = Open();
  // Made before the fault is set, so it does not count towards the two, but it does appear in the
  // log.
  const DWORD needed = QueryInfo(handle, 6, nullptr, 0).needed;
  Sim().FailNext("GetPrinterW", ERROR_NOT_ENOUGH_MEMORY, 2);
  Bytes buffer(needed, 0xCC);
  EXPECT_TRUE(QueryInfo(handle, 6, buffer.data(), needed).ok);
  // The successful call filled the buffer, so the pattern is restored before looking for stray
  // writes.
  buffer.assign(needed, 0xCC);

  const InfoAnswer failed = QueryInfo(handle, 6, buffer.data(), needed);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(failed.needed, kUntouched) << "a failing call leaves its outputs alone";
  EXPECT_EQ(buffer, Bytes(needed, 0xCC));
  EXPECT_TRUE(QueryInfo(handle, 6, buffer.data(), needed).ok);

  // Entry 0 is the size query, 1 the first fill and 2 the failed call. The log shows an injected
  // failure just as it would a real one.
  const Call logged = Sim().Calls("GetPrinterW")[2];
  EXPECT_EQ(logged.result, static_cast<DWORD>(FALSE));
  EXPECT_EQ(logged.error, ERROR_NOT_ENOUGH_MEMORY);
}

// Shows how the parts of a fault combine: function, name and level select the calls, `nth` says
// which selected call fails first, and `sticky` says whether later ones fail too.
TEST_F(SimSpoolerTest, FaultFiltersAndStickiness) {
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"A", {REG_DWORD, DwordBytes(1)});
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"B", {REG_DWORD, DwordBytes(2)});
  HANDLE handle = Open();
  // Both values are DWORDs, so four bytes suffice and any error must come from the fault.
  const auto read = [&](const std::u16string& name) {
    uint8_t data[4];
    DWORD needed = 0;
    return ReadValue(handle, name, nullptr, data, 4, &needed);
  };
  // The 1024 bytes hold the 648-byte DEVMODE and its structure, so a failure cannot be due to
  // size.
  const auto info = [&](DWORD level) {
    DWORD needed = 0;
    uint8_t data[1024];
    return ErrorOf(GetPrinterW(handle, level, data, sizeof(data), &needed));
  };

  // Traced: B is the first match and passes, A is not counted, B is the second match and fails,
  // and B goes on failing while A still works.
  Fault byName;
  byName.function = "GetPrinterDataExW";
  byName.error = ERROR_FILE_NOT_FOUND;
  byName.name = u"b";  // value names match without letter case
  byName.sticky = true;
  byName.nth = 2;
  Sim().Inject(byName);
  EXPECT_EQ(read(u"B"), ERROR_SUCCESS);
  EXPECT_EQ(read(u"A"), ERROR_SUCCESS) << "another name does not count";
  EXPECT_EQ(read(u"B"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read(u"B"), ERROR_FILE_NOT_FOUND) << "sticky";
  EXPECT_EQ(read(u"A"), ERROR_SUCCESS);

  // `nth` and `sticky` keep their defaults. The level 8 call does not match and so does not use
  // the fault up; the first level 9 call does.
  Fault byLevel;
  byLevel.function = "GetPrinterW";
  byLevel.error = ERROR_ACCESS_DENIED;
  byLevel.level = 9;
  Sim().Inject(byLevel);
  EXPECT_EQ(info(8), ERROR_SUCCESS);
  EXPECT_EQ(info(9), ERROR_ACCESS_DENIED);
  EXPECT_EQ(info(9), ERROR_SUCCESS) << "not sticky: fires once";

  // The sticky fault would otherwise keep failing reads of B.
  Sim().ClearFaults();
  EXPECT_EQ(read(u"B"), ERROR_SUCCESS);
}

// An injected failure replaces the call's work: no output is written, no value stored, no handle
// closed and no job created. Code under test therefore finds the state as it was before the call.
TEST_F(SimSpoolerTest, FaultedCallsDoNothing) {
  HANDLE handle = Open();
  std::u16string name = u"Receipt";
  HANDLE opened = reinterpret_cast<HANDLE>(uintptr_t{0x77});
  Sim().FailNext("OpenPrinterW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(ErrorOf(OpenPrinterW(AsWide(name.data()), &opened, nullptr)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(opened, reinterpret_cast<HANDLE>(uintptr_t{0x77}));

  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(WriteValue(handle, u"V", REG_DWORD, DwordBytes(1)), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Sim().Value(u"Receipt", kPrinterDriverDataKey, u"V"), std::nullopt);

  Sim().FailNext("ClosePrinter", ERROR_INVALID_HANDLE);
  EXPECT_EQ(ErrorOf(ClosePrinter(handle)), ERROR_INVALID_HANDLE);
  // The fault is spent, so the fixture can still close this handle after the test.
  EXPECT_TRUE(Sim().IsOpen(handle));

  DOC_INFO_1W doc{AsWide(const_cast<char16_t*>(u"Doc")), nullptr,
                  AsWide(const_cast<char16_t*>(u"RAW"))};
  Sim().FailNext("StartDocPrinterW", ERROR_NOT_ENOUGH_MEMORY);
  // The return value is a job number, so the last error is cleared and read by hand.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(Sim().Jobs(u"Receipt").empty());
  EXPECT_EQ(Sim().Calls("StartDocPrinterW").back().error, ERROR_NOT_ENOUGH_MEMORY);
}

// Reproduces a value that another writer enlarges between the size query and the read. The query
// answers 6, the read with 6 bytes fails and reports 10, and a second read with 10 succeeds, so a
// caller has to repeat the read with the newly reported size.
TEST_F(SimSpoolerTest, ValueGrowsAfterASizeQuery) {
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"List", {REG_MULTI_SZ, Bytes(6, 0x41)});
  Sim().GrowValueAfterSizeQuery(u"Receipt", u"List", 4);
  HANDLE handle = Open();
  DWORD needed = 0;
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, nullptr, 0, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(needed, 6u) << "the query answers the size before the growth";
  Bytes data(needed);
  // `needed` serves twice: its old value is passed as the buffer size, and the call then writes
  // the new size into it.
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, data.data(), needed, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(needed, 10u);
  data.resize(needed);
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, data.data(), needed, &needed), ERROR_SUCCESS);
  // The four bytes gained are zeros after the original six.
  EXPECT_EQ(data, (Bytes{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0, 0, 0, 0}));

  // Another size query must not set off another growth; the stored size stays at 10.
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, nullptr, 0, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(Sim().Value(u"Receipt", kPrinterDriverDataKey, u"List")->data.size(), 10u)
      << "the value grows once";
}

// The opposite case: the value drops from 6 to 2 bytes after the query, so the read succeeds with
// less than was asked for. A caller has to cut its buffer to the reported size.
TEST_F(SimSpoolerTest, ValueShrinksAfterASizeQuery) {
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"List",
                 {REG_MULTI_SZ, Bytes{1, 2, 3, 4, 5, 6}});
  Sim().ShrinkValueAfterSizeQuery(u"Receipt", u"List", 4);
  HANDLE handle = Open();
  DWORD needed = 0;
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, nullptr, 0, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(needed, 6u) << "the query answers the size before the change";
  Bytes data(needed, 0xEE);
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, data.data(), needed, &needed), ERROR_SUCCESS);
  EXPECT_EQ(needed, 2u) << "the read reports the size it copied";
  // Two bytes were copied; the 0xEE bytes behind them show that the rest of the buffer was not
  // written.
  EXPECT_EQ(data, (Bytes{1, 2, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(ReadValue(handle, u"List", nullptr, nullptr, 0, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(needed, 2u) << "the value shrinks once";
}

// Runs opens and closes from several threads at once. Each thread fills its own list, so the test
// needs no lock of its own, and the results are compared after the threads have ended.
TEST_F(SimSpoolerTest, ConcurrentCallersGetDistinctHandles) {
  constexpr int kThreads = 4;
  constexpr int kOpens = 100;
  // Sized before the threads start, because growing it later would move the lists they are using.
  std::vector<std::vector<HANDLE>> opened(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&opened, t] {
      std::u16string name = u"Receipt";
      for (int i = 0; i < kOpens; ++i) {
        HANDLE handle = nullptr;
        // A failed open is simply not recorded; it shows afterwards as a list with fewer than 100
        // handles.
        if (OpenPrinterW(AsWide(name.data()), &handle, nullptr)) {
          opened[t].push_back(handle);
        }
      }
      // The threads do not wait for one another, so closes in one can overlap opens in another.
      for (HANDLE handle : opened[t]) {
        ClosePrinter(handle);
      }
    });
  }
  // The lists may be read only after the joins.
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<HANDLE> distinct;
  for (const auto& handles : opened) {
    EXPECT_EQ(handles.size(), static_cast<size_t>(kOpens));
    distinct.insert(handles.begin(), handles.end());
  }
  // Four threads with 100 opens each make 400. A smaller set would mean a value handed out twice,
  // and a smaller count in the log a lost entry.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kOpens));
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), static_cast<size_t>(kThreads * kOpens));
}

// --- Kernel --------------------------------------------------------------------------------------

TEST(SimKernelTest, LastErrorBelongsToTheThread) {
  // Set before the other thread starts, so that both directions are tested: the new thread must
  // not see this code, and its own must not replace it.
  SetLastError(ERROR_MORE_DATA);
  DWORD seen = kUntouched;
  std::thread other([&seen] {
    seen = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  });
  // Joining first makes it valid to read `seen` here.
  other.join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

// The same thread enters twice and leaves twice. With a lock that is not recursive, the second
// enter would block and the test would hang.
TEST(SimKernelTest, CriticalSectionIsRecursive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section.impl, nullptr);
}

// --- Code page 1252
// --------------------------------------------------------------------------------

TEST(SimCodePageTest, EveryByteRoundTrips) {
  // Holds the bytes 1 to 255. Zero is left out, so byte b sits at index b - 1, which explains the
  // indexes used below.
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
  }
  const int length = static_cast<int>(bytes.size());
  // An output size of zero asks for the length needed; one byte gives one UTF-16 unit.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0), length);
  std::u16string wide(bytes.size(), u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, AsWide(wide.data()), length),
            length);
  // The range 0x80 to 0x9F is where the code page departs from Latin-1. 0x80 and 0x9F map to
  // characters elsewhere in Unicode, the unassigned 0x81 keeps its own number, and so does 0xE9
  // outside the range.
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide[0x81 - 1], u'\u0081');
  EXPECT_EQ(wide[0x9F - 1], u'\u0178');
  EXPECT_EQ(wide[0xE9 - 1], u'\u00E9');

  std::string back(bytes.size(), '\0');
  // Starts as TRUE, so the FALSE expected at the end must have been written by the call.
  BOOL usedDefault = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, AsWide(wide.c_str()), length, back.data(), length,
                                nullptr, &usedDefault),
            length);
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(usedDefault);
}

// A length of -1 means up to and including the terminator, so four characters count as five in
// both directions.
TEST(SimCodePageTest, TerminatedInputAndBufferSizes) {
  const char text[] = "caf\xE9";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 5) << "terminator counted";
  WCHAR wide[5] = {};
  SetLastError(ERROR_SUCCESS);
  // Room for four of the five units: the answer is 0 with an error, not a shortened text.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 5), 5);
  EXPECT_EQ(std::u16string(FromWide(wide)), u"caf\u00E9");

  // Converts back the text that the call above stored in `wide`, so that one must have succeeded.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 5);
  char narrow[5] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The calls run while the table is being built and the loop merely looks at their results. The
  // last error of a single row is gone by then, which is why it is checked separately below.
  const struct {
    const char* what;
    int result;
  } refused[] = {
      {"other code page", MultiByteToWideChar(65001, 0, text, -1, wide, 5)},
      {"empty input", MultiByteToWideChar(CP_ACP, 0, text, 0, wide, 5)},
      {"null input", WideCharToMultiByte(CP_ACP, 0, nullptr, -1, narrow, 5, nullptr, nullptr)},
      {"null output", WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 5, nullptr, nullptr)},
      {"other code page", WideCharToMultiByte(437, 0, wide, -1, narrow, 5, nullptr, nullptr)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.result, 0);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MultiByteToWideChar(1253, 0, text, -1, wide, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Of the four characters, a and the euro sign have a place in the code page, the euro as 0x80. The
// other two are replaced, by a question mark when no default is given and otherwise by the one
// passed. The length stays 4.
TEST(SimCodePageTest, UnmappableCharactersBecomeTheDefaultCharacter) {
  const std::u16string wide = u"a\u0100\u20AC\u4E2D";
  const struct {
    const char* defaultChar;
    std::string expected;
  } cases[] = {{nullptr, "a?\x80?"}, {"#", "a#\x80#"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string narrow(4, '\0');
    // Starts as FALSE, so the call itself must report that it replaced something.
    BOOL usedDefault = FALSE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, AsWide(wide.c_str()), 4, narrow.data(), 4,
                                  c.defaultChar, &usedDefault),
              4);
    EXPECT_EQ(narrow, c.expected);
    EXPECT_TRUE(usedDefault);
  }
}

}  // namespace
// --- EnumPrinterDataExW -------------------------------------------------------------------------

// The values of a key: sized by asking first, then an array of entries at the buffer's start
// whose names and data point into the same buffer.
TEST_F(SimSpoolerTest, EnumPrinterDataListsTheValuesOfAKeyInTheCallersBuffer) {
  const HANDLE handle = Open();
  // Stored as b, a, empty but expected as a, b, empty: the listing goes by name and not by order
  // of creation.
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"b", RegistryValue{REG_BINARY, {1, 2, 3}});
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"a", RegistryValue{REG_DWORD, {7, 0, 0, 0}});
  Sim().SetValue(u"Receipt", kPrinterDriverDataKey, u"empty", RegistryValue{REG_BINARY, {}});
  DWORD needed = 0;
  // A starting value that cannot be confused with the three entries expected.
  DWORD count = 99;
  EXPECT_EQ(EnumPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), nullptr, 0, &needed, &count),
            ERROR_MORE_DATA);
  // More than the bare entries, since the names and the data take room in the same buffer.
  ASSERT_GT(needed, 3 * sizeof(PRINTER_ENUM_VALUESW));
  Bytes buffer(needed);
  // One byte short must be refused, as with the other calls that fill a buffer.
  EXPECT_EQ(EnumPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), buffer.data(), needed - 1,
                               &needed, &count),
            ERROR_MORE_DATA);
  ASSERT_EQ(EnumPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), buffer.data(), needed,
                               &needed, &count),
            ERROR_SUCCESS);
  ASSERT_EQ(count, 3u);
  const struct {
    std::u16string name;
    DWORD type;
    Bytes data;
  } expected[] = {
      {u"a", REG_DWORD, {7, 0, 0, 0}}, {u"b", REG_BINARY, {1, 2, 3}}, {u"empty", REG_BINARY, {}}};
  for (DWORD i = 0; i < count; ++i) {
    PRINTER_ENUM_VALUESW entry;
    // Entry i starts at i times the structure size. The copy's pointers still lead into `buffer`.
    std::memcpy(&entry, buffer.data() + i * sizeof(entry), sizeof(entry));
    SCOPED_TRACE(i);
    // Checked before the name is read, because reading it follows the pointer.
    ASSERT_TRUE(PointsInto(buffer, entry.pValueName, entry.cbValueName));
    EXPECT_EQ(std::u16string(FromWide(entry.pValueName)), expected[i].name);
    // The length is in bytes and includes the terminator: 4 for a one-letter name and 12 for the
    // five letters of empty.
    EXPECT_EQ(entry.cbValueName, (expected[i].name.size() + 1) * 2);
    EXPECT_EQ(entry.dwType, expected[i].type);
    ASSERT_EQ(entry.cbData, expected[i].data.size());
    // For an empty value the pointer has nothing to lead to, so no claim is made about it.
    if (entry.cbData > 0) {
      ASSERT_TRUE(PointsInto(buffer, entry.pData, entry.cbData));
      EXPECT_EQ(Bytes(entry.pData, entry.pData + entry.cbData), expected[i].data);
    }
  }
  // The size query, the short buffer and the full read. Counted here because the error cases that
  // follow add more calls.
  EXPECT_EQ(Sim().CountCalls("EnumPrinterDataExW"), 3u);

  EXPECT_EQ(EnumPrinterDataExW(handle, AsWide(u"NoSuchKey"), nullptr, 0, &needed, &count),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(EnumPrinterDataExW(handle, AsWide(u""), nullptr, 0, &needed, &count),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EnumPrinterDataExW(reinterpret_cast<HANDLE>(0x4), AsWide(kPrinterDriverDataKey),
                               nullptr, 0, &needed, &count),
            ERROR_INVALID_HANDLE);
  // Fault injection works for this function too: the same size query that gave ERROR_MORE_DATA
  // above now returns the injected code.
  Sim().FailNext("EnumPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(EnumPrinterDataExW(handle, AsWide(kPrinterDriverDataKey), nullptr, 0, &needed, &count),
            ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace korvane::testing
