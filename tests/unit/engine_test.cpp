#include "engine/korvane_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

// The DEVMODE bytes inside a snapshot: the level's structure comes first and points at them.
Bytes DevModeOf(const ByteArray& snapshot) {
  PRINTER_INFO_9W info;
  std::memcpy(&info, snapshot.data(), sizeof(info));
  const size_t offset = reinterpret_cast<const uint8_t*>(info.pDevMode) - snapshot.data();
  return Bytes(snapshot.begin() + static_cast<ptrdiff_t>(offset), snapshot.end());
}

// The nth GetPrinterW call at level 9 fails.
sim::Fault Level9Fault(int nth) {
  sim::Fault fault;
  fault.function = "GetPrinterW";
  fault.error = ERROR_INVALID_HANDLE;
  fault.nth = nth;
  fault.level = 9;
  return fault;
}

void PutWord(Bytes& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

class EngineTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
  }

  void TearDown() override {
    m_engine.DeleteDriverSetting();
    SimTest::TearDown();
  }

  std::vector<DWORD> SnapshotLevels() {
    std::vector<DWORD> levels;
    for (const auto& call : Sim().Calls("GetPrinterW")) {
      if (call.level == 8 || call.level == 9) {
        levels.push_back(call.level);
      }
    }
    return levels;
  }

  CKorvane m_engine;
};

TEST_F(EngineTest, CreateBuildsEverySourceOverTheCallersHandle) {
  HANDLE caller = Open();
  ASSERT_TRUE(m_engine.CreateDriverSetting(caller));
  EXPECT_TRUE(m_engine.HasSources());
  EXPECT_TRUE(m_engine.HasOemStore());
  EXPECT_EQ(DevModeOf(m_engine.Snapshot()), *Sim().UserDevMode(u"Receipt"));
  EXPECT_EQ(SnapshotLevels(), (std::vector<DWORD>{9, 9}));
  m_engine.DeleteDriverSetting();
  EXPECT_FALSE(m_engine.HasSources());
  EXPECT_FALSE(m_engine.HasOemStore());
  EXPECT_TRUE(Sim().IsOpen(caller));
}

TEST_F(EngineTest, NullHandleChangesNothing) {
  EXPECT_FALSE(m_engine.CreateDriverSetting(nullptr));
  EXPECT_FALSE(m_engine.HasSources());
  ASSERT_TRUE(m_engine.CreateDriverSetting(Open()));
  EXPECT_FALSE(m_engine.CreateDriverSetting(nullptr));
  EXPECT_TRUE(m_engine.HasOemStore());
}

TEST_F(EngineTest, RecreationReplacesThePreviousSourcesEvenWhenTheSnapshotFails) {
  ASSERT_TRUE(m_engine.CreateDriverSetting(Open()));
  Sim().AddPrinter(u"Plain");  // no DEVMODE at either level
  EXPECT_FALSE(m_engine.CreateDriverSetting(Open(u"Plain")));
  EXPECT_TRUE(m_engine.HasSources());
  EXPECT_FALSE(m_engine.HasOemStore());
}

TEST_F(EngineTest, DeleteWithoutSourcesDoesNothing) {
  m_engine.DeleteDriverSetting();
  m_engine.DeleteDriverSetting();
  EXPECT_FALSE(m_engine.HasSources());
  EXPECT_TRUE(Sim().Calls().empty());
}

TEST_F(EngineTest, FallsBackToTheGlobalDevModeWhenThePerUserOneIsUnusable) {
  struct Case {
    const char* what;
    void (*arrange)(sim::Spooler&);
  };
  const Case cases[] = {
      {"size query reports 0", [](sim::Spooler& s) { s.Inject(Level9Fault(1)); }},
      {"no per-user DEVMODE", [](sim::Spooler& s) { s.ClearUserDevMode(u"Receipt"); }},
      {"short per-user DEVMODE",
       [](sim::Spooler& s) { s.SetUserDevMode(u"Receipt", Bytes(100, 0)); }},
      // Saved with only its public part, or by an older driver: no OEM area to locate.
      {"per-user DEVMODE without a private part",
       [](sim::Spooler& s) { s.SetUserDevMode(u"Receipt", MakeDevMode(0, 0)); }},
      {"per-user OEM area too short",
       [](sim::Spooler& s) { s.SetUserDevMode(u"Receipt", MakeDevMode(64, 100)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes global = MakeDevMode();
    global[OemOffset(global)] = 0x5A;  // tells the global DEVMODE from the per-user one
    Sim().SetGlobalDevMode(u"Receipt", global);
    c.arrange(Sim());
    Sim().ClearCalls();
    CKorvane engine;
    EXPECT_TRUE(engine.CreateDriverSetting(Open()));
    EXPECT_EQ(DevModeOf(engine.Snapshot()), global);
    const auto levels = SnapshotLevels();
    ASSERT_GE(levels.size(), 3u);
    EXPECT_EQ(levels.back(), 8u);
    // Every request is served from it, printer-data integers included.
    Sim().SetValue(u"Receipt", u"PrinterDriverData", u"width", {REG_DWORD, DwordBytes(42)});
    int32_t width = 0;
    EXPECT_TRUE(engine.GetValue(u"width", kValueInteger, &width));
    EXPECT_EQ(width, 42);
    LayoutRecord layout{};
    EXPECT_TRUE(engine.GetValue(u"layout", kValueLayout, &layout));
    EXPECT_EQ(0, std::memcmp(layout.bytes, global.data() + OemOffset(global) + 156, 192));
    Sim().ClearFaults();
    Sim().SetUserDevMode(u"Receipt", MakeDevMode());
  }
}

// A level-9 fill that fails after its size query found a DEVMODE (it grew in between, say) is
// made again, the size asked anew; the global DEVMODE never stands in for it, since the next
// layout write would store it as the user's own.
TEST_F(EngineTest, AFailedPerUserFillIsMadeAgainAndNeverServedByTheGlobalDevMode) {
  Bytes global = MakeDevMode();
  global[OemOffset(global)] = 0x5A;
  Sim().SetGlobalDevMode(u"Receipt", global);
  const Bytes user = *Sim().UserDevMode(u"Receipt");
  for (int failures = 1; failures <= 4; ++failures) {
    SCOPED_TRACE(failures);
    Sim().ClearCalls();
    for (int i = 0; i < failures; ++i) {
      sim::Fault fault = Level9Fault(2 * (i + 1));  // each fill; the size queries succeed
      fault.error = ERROR_INSUFFICIENT_BUFFER;
      Sim().Inject(fault);
    }
    CKorvane engine;
    const bool created = engine.CreateDriverSetting(Open());
    const Bytes taken = created ? DevModeOf(engine.Snapshot()) : Bytes();
    const LayoutRecord record{{7, 7, 7}};
    const bool written = engine.SetValue(u"layout", kValueLayout, &record);
    if (failures < 4) {
      EXPECT_TRUE(created);
      EXPECT_EQ(taken, user);
      EXPECT_EQ(SnapshotLevels(), std::vector<DWORD>(2 * (failures + 1), 9));
      EXPECT_TRUE(written);
    } else {
      // Four failed fills: the snapshot fails (Partial) rather than take level 8.
      EXPECT_FALSE(created);
      EXPECT_TRUE(engine.HasSources());
      EXPECT_FALSE(engine.HasOemStore());
      EXPECT_EQ(SnapshotLevels(), std::vector<DWORD>(8, 9));
      EXPECT_FALSE(written);
      EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), user);
    }
    Sim().ClearFaults();
    Sim().SetUserDevMode(u"Receipt", user);
  }
}

TEST_F(EngineTest, FailsWhenNeitherLevelYieldsADevMode) {
  Sim().ClearUserDevMode(u"Receipt");
  Sim().SetGlobalDevMode(u"Receipt", Bytes(120, 0));
  EXPECT_FALSE(m_engine.CreateDriverSetting(Open()));
  EXPECT_TRUE(m_engine.HasSources());
  EXPECT_FALSE(m_engine.HasOemStore());
}

// The OEM area is the DEVMODE's private bytes after Unidrv's (dmSize + U to dmSize +
// dmDriverExtra); anything that would put it outside the DEVMODE, or make it shorter than the
// fields it holds, makes the level unusable, and with both levels so, a failed snapshot.
TEST_F(EngineTest, LocatesTheOemAreaOnlyInsideTheDevMode) {
  constexpr size_t kDmSize = 68;
  constexpr size_t kDmDriverExtra = 70;
  constexpr size_t kPrivate = sizeof(DEVMODEW);
  struct Case {
    const char* what;
    Bytes devMode;
    bool ready;
  };
  std::vector<Case> cases;
  cases.push_back({"standard", MakeDevMode(), true});
  cases.push_back({"no Unidrv part", MakeDevMode(0, 400), false});  // U is read from OEM bytes
  cases.push_back({"area of exactly 364 bytes", MakeDevMode(16, 364), true});
  cases.push_back({"longer area", MakeDevMode(64, 500), true});
  cases.push_back({"area of 363 bytes", MakeDevMode(64, 363), false});
  {
    Bytes d = MakeDevMode(0, 10);  // a private part of 10 bytes is all OEM area, and too short
    cases.push_back({"dmDriverExtra of 10", d, false});
  }
  {
    Bytes d = MakeDevMode();
    PutWord(d, kPrivate + 8, 0xFFFF);
    cases.push_back({"Unidrv size beyond dmDriverExtra", d, false});
  }
  {
    Bytes d = MakeDevMode();
    PutWord(d, kDmDriverExtra, 0xFFFF);
    cases.push_back({"dmDriverExtra past the end", d, false});
  }
  {
    Bytes d = MakeDevMode();
    PutWord(d, kDmSize, 0xFFF0);
    cases.push_back({"dmSize past the end", d, false});
  }
  {
    Bytes d = MakeDevMode();
    PutWord(d, kDmSize, 0);
    cases.push_back({"dmSize of 0", d, false});
  }
  {
    Bytes d = MakeDevMode();
    d.resize(d.size() + 100, 0xEE);
    cases.push_back({"bytes after the declared DEVMODE", d, true});
  }
  {
    Bytes d = MakeDevMode(64, 363);
    d.resize(d.size() + 100, 0xEE);
    cases.push_back({"363-byte area followed by undeclared bytes", d, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim().SetUserDevMode(u"Receipt", c.devMode);
    Sim().SetGlobalDevMode(u"Receipt", c.devMode);
    CKorvane engine;
    EXPECT_EQ(engine.CreateDriverSetting(Open()), c.ready);
    EXPECT_EQ(engine.HasOemStore(), c.ready);
  }
}

TEST_F(EngineTest, RejectsALevelStructureThatPointsOutsideItsBuffer) {
  Bytes raw(400, 0);
  const uintptr_t outside = reinterpret_cast<uintptr_t>(&raw) + 0x10000;
  std::memcpy(raw.data(), &outside, sizeof(outside));
  Sim().SetRawPrinterInfo(u"Receipt", 9, raw);
  Sim().SetRawPrinterInfo(u"Receipt", 8, raw);
  EXPECT_FALSE(m_engine.CreateDriverSetting(Open()));
  EXPECT_FALSE(m_engine.HasOemStore());
}

TEST_F(EngineTest, CallbackRegistration) {
  int target = 0;
  EXPECT_EQ(m_engine.RegisterCallback(nullptr, 5), kStatusMissingArgument);
  EXPECT_EQ(m_engine.Registration().callback, nullptr);
  EXPECT_EQ(m_engine.RegisterCallback(&target, 5), kStatusOk);
  EXPECT_EQ(m_engine.Registration().callback, &target);
  EXPECT_EQ(m_engine.Registration().context, 5u);
  EXPECT_EQ(m_engine.UnregisterCallback(), kStatusOk);
  EXPECT_EQ(m_engine.Registration().callback, nullptr);
  EXPECT_EQ(m_engine.Registration().context, 5u);
  int other = 0;
  EXPECT_EQ(m_engine.RegisterCallback(&other, 9), kStatusOk);
  EXPECT_EQ(m_engine.Registration().callback, &other);
  EXPECT_EQ(m_engine.Registration().context, 9u);
}

class LayoutWriteTest : public EngineTest {
 protected:
  LayoutRecord Record(uint8_t seed) {
    LayoutRecord record;
    for (size_t i = 0; i < sizeof(record.bytes); ++i) {
      record.bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return record;
  }

  // The per-user DEVMODE with `record` in its layout slot, 208 bytes before its end.
  Bytes WithLayout(Bytes devMode, const LayoutRecord& record) {
    std::memcpy(devMode.data() + devMode.size() - 208, record.bytes, sizeof(record.bytes));
    return devMode;
  }
};

TEST_F(LayoutWriteTest, WritesTheSnapshotBackAtLevel9) {
  HANDLE caller = Open();
  ASSERT_TRUE(m_engine.CreateDriverSetting(caller));
  const Bytes before = *Sim().UserDevMode(u"Receipt");
  const LayoutRecord record = Record(1);
  Sim().ClearCalls();
  EXPECT_TRUE(m_engine.SetValue(u"layout", kValueLayout, &record));
  const auto sets = Sim().Calls("SetPrinterW");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].handle, caller);
  EXPECT_EQ(sets[0].level, 9u);
  EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), WithLayout(before, record));
}

TEST_F(LayoutWriteTest, OtherKeysStillFillTheSlotAndWriteBack) {
  ASSERT_TRUE(m_engine.CreateDriverSetting(Open()));
  const Bytes before = *Sim().UserDevMode(u"Receipt");
  const LayoutRecord record = Record(9);
  EXPECT_TRUE(m_engine.SetValue(u"Layout", kValueLayout, &record));
  EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), WithLayout(before, record));
}

TEST_F(LayoutWriteTest, FailedWriteBackReopensOnce) {
  HANDLE caller = Open(u"Receipt", PRINTER_ACCESS_USE);
  ASSERT_TRUE(m_engine.CreateDriverSetting(caller));
  const Bytes before = *Sim().UserDevMode(u"Receipt");
  const LayoutRecord record = Record(3);
  Sim().ClearCalls();
  EXPECT_TRUE(m_engine.SetValue(u"layout", kValueLayout, &record));
  const auto sets = Sim().Calls("SetPrinterW");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].handle, caller);
  EXPECT_NE(sets[1].handle, caller);
  EXPECT_EQ(Sim().CountCalls("OpenPrinterW"), 1u);
  EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), WithLayout(before, record));
  // The full-access handle lasts for this write only, as a printer-data write's does.
  EXPECT_FALSE(Sim().IsOpen(sets[1].handle));
  EXPECT_EQ(Sim().OpenHandles(), std::vector<HANDLE>{caller});
  // The next write starts again from the caller's handle.
  Sim().ClearCalls();
  EXPECT_TRUE(m_engine.SetValue(u"layout", kValueLayout, &record));
  ASSERT_EQ(Sim().Calls("SetPrinterW").size(), 2u);
  EXPECT_EQ(Sim().Calls("SetPrinterW")[0].handle, caller);
  EXPECT_EQ(Sim().OpenHandles(), std::vector<HANDLE>{caller});
}

// A layout the printer refused is reported as not written and leaves no trace in the engine:
// later reads and write-backs see the layout the printer has.
TEST_F(LayoutWriteTest, RefusedWriteBackFailsAndPutsTheSnapshotBack) {
  ASSERT_TRUE(m_engine.CreateDriverSetting(Open()));
  const LayoutRecord first = Record(3);
  ASSERT_TRUE(m_engine.SetValue(u"layout", kValueLayout, &first));
  const Bytes stored = *Sim().UserDevMode(u"Receipt");
  const ByteArray snapshot = m_engine.Snapshot();

  struct Case {
    const char* what;
    bool reopenFails;
  };
  for (const Case c : {Case{"both attempts refused", false}, Case{"reopen refused", true}}) {
    SCOPED_TRACE(c.what);
    sim::Fault refuse;
    refuse.function = "SetPrinterW";
    refuse.sticky = true;
    Sim().Inject(refuse);
    if (c.reopenFails) {
      Sim().FailNext("OpenPrinterW", ERROR_ACCESS_DENIED);
    }
    const LayoutRecord second = Record(4);
    EXPECT_FALSE(m_engine.SetValue(u"layout", kValueLayout, &second));
    EXPECT_EQ(Sim().OpenHandleCount(), 1u) << "the refused write's full-access handle stayed open";
    EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), stored);
    EXPECT_EQ(m_engine.Snapshot(), snapshot);
    LayoutRecord read{};
    ASSERT_TRUE(m_engine.GetValue(u"layout", kValueLayout, &read));
    EXPECT_EQ(std::memcmp(read.bytes, first.bytes, sizeof(read.bytes)), 0);
    Sim().ClearFaults();
  }
}

// A longer OEM area grew at its end: the layout stays at offset 156 of the area, and every other
// field keeps its value (counting the slot from the snapshot's end would overwrite them).
TEST_F(LayoutWriteTest, LongerAreaKeepsTheLayoutAtItsOffset) {
  Sim().SetUserDevMode(u"Receipt", MakeDevMode(64, 500));
  ASSERT_TRUE(m_engine.CreateDriverSetting(Open()));
  const Bytes before = *Sim().UserDevMode(u"Receipt");
  for (const std::u16string key : {u"layout", u"Layout"}) {
    const LayoutRecord record = Record(key == u"layout" ? 7 : 8);
    EXPECT_TRUE(m_engine.SetValue(key, kValueLayout, &record));
    Bytes expected = before;
    std::memcpy(expected.data() + OemOffset(expected) + 156, record.bytes, sizeof(record.bytes));
    EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), expected);
    LayoutRecord read{};
    ASSERT_TRUE(m_engine.GetValue(u"layout", kValueLayout, &read));
    EXPECT_EQ(std::memcmp(read.bytes, record.bytes, sizeof(read.bytes)), 0);
  }
}

// Bytes after the declared DEVMODE are no part of the OEM area: the layout is read and written at
// its place in the DEVMODE (counted from the snapshot's end it would land on the area's last
// fields and the driver's bytes), and a fresh engine reads back the record written.
TEST_F(LayoutWriteTest, BytesAfterTheDeclaredDevModeAreNoPartOfTheArea) {
  const Bytes declared = MakeDevMode();
  Bytes padded = declared;
  padded.resize(padded.size() + 100, 0xEE);
  Sim().SetUserDevMode(u"Receipt", padded);
  ASSERT_TRUE(m_engine.CreateDriverSetting(Open()));
  const size_t area = OemOffset(declared);
  LayoutRecord read{};
  ASSERT_TRUE(m_engine.GetValue(u"layout", kValueLayout, &read));
  EXPECT_EQ(std::memcmp(read.bytes, declared.data() + area + 156, sizeof(read.bytes)), 0);

  const LayoutRecord record = Record(5);
  ASSERT_TRUE(m_engine.SetValue(u"layout", kValueLayout, &record));
  Bytes expected = declared;
  std::memcpy(expected.data() + area + 156, record.bytes, sizeof(record.bytes));
  EXPECT_EQ(*Sim().UserDevMode(u"Receipt"), expected);

  CKorvane fresh;
  ASSERT_TRUE(fresh.CreateDriverSetting(Open()));
  ASSERT_TRUE(fresh.GetValue(u"layout", kValueLayout, &read));
  EXPECT_EQ(std::memcmp(read.bytes, record.bytes, sizeof(read.bytes)), 0);
  fresh.DeleteDriverSetting();
}

TEST_F(LayoutWriteTest, WithoutOemStoreNothingIsWritten) {
  Sim().ClearUserDevMode(u"Receipt");
  Sim().SetGlobalDevMode(u"Receipt", Bytes(100, 0));
  ASSERT_FALSE(m_engine.CreateDriverSetting(Open()));
  const LayoutRecord record = Record(1);
  Sim().ClearCalls();
  EXPECT_FALSE(m_engine.SetValue(u"layout", kValueLayout, &record));
  EXPECT_EQ(Sim().CountCalls("SetPrinterW"), 0u);
}

}  // namespace
}  // namespace korvane::testing
