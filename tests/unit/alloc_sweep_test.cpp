// Memory exhaustion at every allocation of every route of the exports: this program replaces the
// global operator new, and for each route fails its first allocation, then its second, and so on
// until the route completes without reaching the limit. Each export must then report failure
// (false, or null from Initialize), leak neither memory nor handles, and leave the printer as it
// was unless the route had already written.
//
// Allocations that the simulated spooler makes while it serves a platform call are neither
// counted nor failed: the platform's own functions do not throw, and a failure inside the
// simulation would leave it in a state no real spooler reaches. The spooler says when this
// thread is inside one of its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tests/unit/export_routes.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

// --- The allocation countdown -------------------------------------------------------------------

// Library allocations that are still live, by address: a fixed table, since the operators below
// must not allocate.
class LiveTable {
 public:
  void Clear() {
    m_slots.fill(nullptr);
    m_count = 0;
  }
  void Insert(void* pointer) {
    size_t i = Hash(pointer);
    for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) % kSlots) {
      if (m_slots[i] == nullptr || m_slots[i] == Tombstone()) {
        m_slots[i] = pointer;
        ++m_count;
        return;
      }
    }
    std::fputs("alloc_sweep_test: the table of live allocations is full\n", stderr);
    std::abort();
  }
  void Erase(void* pointer) {
    size_t i = Hash(pointer);
    for (size_t probes = 0; probes < kSlots && m_slots[i] != nullptr;
         ++probes, i = (i + 1) % kSlots) {
      if (m_slots[i] == pointer) {
        m_slots[i] = Tombstone();
        --m_count;
        return;
      }
    }
  }
  size_t Count() const { return m_count; }

 private:
  static constexpr size_t kSlots = size_t{1} << 16;
  static size_t Hash(void* pointer) { return (reinterpret_cast<uintptr_t>(pointer) >> 4) % kSlots; }
  static void* Tombstone() { return reinterpret_cast<void*>(uintptr_t{1}); }

  std::array<void*, kSlots> m_slots{};
  size_t m_count = 0;
};

struct Countdown {
  bool armed = false;     // counting, and failing at `failAt`
  bool tracking = false;  // keeping the table of live library allocations
  size_t failAt = 0;
  size_t counted = 0;
  bool hit = false;
  LiveTable live;
};

Countdown g_countdown;

bool InsideSpooler() {
  return sim::Spooler::IsServingCall();
}

// Whether this allocation is the library's and, when it is the one the sweep is at, fails.
bool Fails(bool& library) {
  library = g_countdown.armed && !InsideSpooler();
  if (library && ++g_countdown.counted == g_countdown.failAt) {
    g_countdown.hit = true;
    return true;
  }
  return false;
}

void* Allocate(size_t size, size_t alignment, bool nothrow) {
  bool library = false;
  if (Fails(library)) {
    if (nothrow) {
      return nullptr;
    }
    throw std::bad_alloc();
  }
  void* pointer = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    pointer = std::malloc(size != 0 ? size : 1);
  } else if (posix_memalign(&pointer, alignment, size != 0 ? size : 1) != 0) {
    pointer = nullptr;
  }
  if (pointer == nullptr) {
    if (nothrow) {
      return nullptr;
    }
    throw std::bad_alloc();
  }
  if (library && g_countdown.tracking) {
    g_countdown.live.Insert(pointer);
  }
  return pointer;
}

void Release(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  if (g_countdown.tracking) {
    g_countdown.live.Erase(pointer);
  }
  std::free(pointer);
}

}  // namespace
}  // namespace korvane::testing

using korvane::testing::Allocate;
using korvane::testing::Release;

void* operator new(size_t size) {
  return Allocate(size, 0, false);
}
void* operator new[](size_t size) {
  return Allocate(size, 0, false);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0, true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0, true);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<size_t>(alignment), false);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<size_t>(alignment), false);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(alignment), true);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(alignment), true);
}
void operator delete(void* pointer) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer) noexcept {
  Release(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
  Release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  Release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  Release(pointer);
}
void operator delete(void* pointer, size_t, std::align_val_t) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept {
  Release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(pointer);
}

namespace korvane::testing {
namespace {

using routes::Access;
using routes::Kind;
using routes::Names;
using routes::Outcome;
using routes::PrinterState;
using routes::Route;
using routes::RouteCase;

size_t g_allocationPoints = 0;

class AllocationFigure : public ::testing::Environment {
 public:
  void TearDown() override { std::printf("allocation points swept: %zu\n", g_allocationPoints); }
};
[[maybe_unused]] ::testing::Environment* const kFigure =
    ::testing::AddGlobalTestEnvironment(new AllocationFigure);

// Counts, and fails at `failAt`, the allocations of the one export call that `invoke` makes.
routes::Invoke Armed(size_t failAt) {
  return [failAt](const std::function<bool()>& call) {
    g_countdown.failAt = failAt;
    g_countdown.counted = 0;
    g_countdown.hit = false;
    g_countdown.armed = true;
    struct Disarm {
      ~Disarm() { g_countdown.armed = false; }
    } disarm;
    return call();
  };
}

// One run of a route with its `failAt`th allocation failing (0: none fails).
struct AllocationRun {
  Outcome outcome;
  Outcome again;  // the route run once more on the same engine, with no allocation failing
  bool hit = false;
  size_t counted = 0;
  bool wrote = false;  // a write reached the printer
  std::string held;    // the settings the engine holds in memory, after the route
  std::string stored;  // the same settings as a fresh engine reads them from the printer
  size_t live = 0;     // library allocations still live after Finalize
  PrinterState before;
  PrinterState after;
  std::vector<HANDLE> openHandles;
  HANDLE caller = nullptr;
};

// A rendering without its "count:N" part.
std::string WithoutCount(std::string output) {
  const size_t at = output.find("count:");
  if (at != std::string::npos) {
    const size_t end = output.find(' ', at);
    output.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return output;
}

bool Wrote(const std::vector<sim::Call>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const sim::Call& call) {
    return (call.function == "SetPrinterDataExW" && call.result == ERROR_SUCCESS) ||
           (call.function == "SetPrinterW" && call.result != 0);
  });
}

// `route` null: the route is Initialize itself.
AllocationRun RunRoute(const Route* route, Access access, size_t failAt, const Names& names) {
  sim::Spooler& sim = sim::Spooler::Get();
  sim.Reset();
  routes::InstallPrinter(sim, names);
  if (route != nullptr && route->prepare) {
    route->prepare(sim);
  }
  AllocationRun run;
  run.caller = sim.Open(names.printer, routes::AccessMask(access));
  KorvaneEngine* engine = nullptr;
  if (route != nullptr) {
    engine = Initialize(1);
    if (route->kind != Kind::kCreate) {
      EXPECT_TRUE(CreateDriverSetting(engine, run.caller));
    }
  }
  run.before = routes::Capture(sim, names);
  sim.ClearCalls();

  g_countdown.live.Clear();
  g_countdown.tracking = true;
  const routes::Invoke invoke = Armed(failAt);
  if (route == nullptr) {
    run.outcome.result = invoke([&] {
      engine = Initialize(1);
      return engine != nullptr;
    });
  } else {
    routes::RunContext context{engine, run.caller, invoke};
    run.outcome = route->run(context);
  }
  run.hit = g_countdown.hit;
  run.counted = g_countdown.counted;
  run.wrote = Wrote(sim.Calls());
  run.after = routes::Capture(sim, names);
  if (route != nullptr && route->kind != Kind::kCreate) {
    run.held = routes::HeldSettings(engine);
    KorvaneEngine* fresh = Initialize(1);
    EXPECT_TRUE(CreateDriverSetting(fresh, run.caller));
    run.stored = routes::HeldSettings(fresh);
    Finalize(&fresh);
  }
  if (route != nullptr) {
    // The engine must still serve the route as if memory had never run out.
    const routes::Invoke plain = [](const std::function<bool()>& call) { return call(); };
    routes::RunContext context{engine, run.caller, plain};
    run.again = route->run(context);
  }
  Finalize(&engine);
  g_countdown.tracking = false;
  run.live = g_countdown.live.Count();
  run.openHandles = sim.OpenHandles();
  return run;
}

// Values other than the route's own must not change; the route's own stay as they were until the
// route has written, and then hold the old or the new content.
void ExpectPrinter(const Route& route, const AllocationRun& clean, const AllocationRun& run) {
  if (!run.wrote) {
    EXPECT_TRUE(run.after == run.before) << "the printer changed though nothing was written";
    return;
  }
  for (const auto& [key, after] : run.after.keys) {
    const sim::ValueMap& before = run.before.keys.at(key);
    const sim::ValueMap& fresh = clean.after.keys.at(key);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, value] : after) {
      SCOPED_TRACE("value " + routes::Text(name));
      const auto old = before.find(name);
      ASSERT_NE(old, before.end());
      const bool written =
          std::find(route.written.begin(), route.written.end(), name) != route.written.end();
      EXPECT_TRUE(value == old->second || (written && value == fresh.at(name)));
    }
  }
  EXPECT_TRUE(run.after.globalDevMode == run.before.globalDevMode);
  EXPECT_TRUE(run.after.userDevMode == run.before.userDevMode ||
              (route.writesDevMode && run.after.userDevMode == clean.after.userDevMode));
}

// Sweeps the allocations of one route. `route` null: Initialize.
void Sweep(const Route* route, Access access, const Names& names = routes::ShortNames()) {
  const AllocationRun clean = RunRoute(route, access, 0, names);
  ASSERT_FALSE(clean.hit);
  ASSERT_EQ(clean.live, 0u) << "the clean run leaked";

  for (size_t failAt = 1;; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " failing");
    const AllocationRun run = RunRoute(route, access, failAt, names);
    if (!run.hit) {
      // The route completed before reaching the limit: every allocation has been swept.
      EXPECT_EQ(run.outcome, clean.outcome);
      EXPECT_EQ(failAt, clean.counted + 1);
      break;
    }
    ++g_allocationPoints;
    EXPECT_FALSE(run.outcome.result) << "memory exhaustion reported as success";
    if (route != nullptr) {
      // The caller's value, buffer or records stay as they were. The count is another matter: the
      // key's conversion may fail before it is set, and GetArrayString's first read sets it.
      EXPECT_EQ(WithoutCount(run.outcome.output), WithoutCount(route->failedOutput));
    }
    if (route != nullptr) {
      EXPECT_EQ(run.held, run.stored) << "the engine holds settings the printer does not have";
      EXPECT_EQ(run.again, clean.outcome) << "the engine is not as it was after memory ran out";
    }
    EXPECT_EQ(run.live, 0u) << "library allocations leaked";
    EXPECT_EQ(run.openHandles, std::vector<HANDLE>{run.caller})
        << "a handle leaked or the caller's handle was closed";
    if (route != nullptr) {
      ExpectPrinter(*route, clean, run);
    }
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

// The sweep means nothing unless the operators above are the ones in use: a tool that puts its
// own operator new in place (valgrind does unless told --soname-synonyms=somalloc=nouseroverride)
// would let every route pass without a single failing allocation.
TEST(AllocationCountdownTest, FailsTheArmedAllocationOutsideTheSpooler) {
  const auto allocate = [] {
    auto block = std::make_unique<int>(7);
    return block != nullptr;
  };
  EXPECT_THROW(Armed(1)(allocate), std::bad_alloc) << "operator new is not this program's";
  EXPECT_TRUE(Armed(2)(allocate));
  EXPECT_FALSE(g_countdown.hit);
  // An allocation while the spooler serves a call is neither counted nor failed.
  sim::Spooler& sim = sim::Spooler::Get();
  sim.AddPrinter(u"Counted");
  EXPECT_TRUE(Armed(1)([&sim] { return !sim.PrinterNames().empty(); }));
  EXPECT_EQ(g_countdown.counted, 0u);
  sim.Reset();
}

class AllocationSweepTest : public SimTest, public ::testing::WithParamInterface<RouteCase> {
 protected:
  void TearDown() override {
    Sim().Reset();
    SimTest::TearDown();
  }
};

TEST_P(AllocationSweepTest, EveryAllocationFailingIsReportedAsFailure) {
  Sweep(&routes::RouteOf(GetParam()), GetParam().access, routes::NamesOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Routes, AllocationSweepTest, ::testing::ValuesIn(routes::AllRouteCases()),
                         [](const auto& info) { return routes::CaseName(info.param); });
// Short names fit the strings' small buffer and never allocate, so the sweep runs over long
// ones as well.
INSTANTIATE_TEST_SUITE_P(LongNameRoutes, AllocationSweepTest,
                         ::testing::ValuesIn(routes::AllRouteCases(true)),
                         [](const auto& info) { return routes::CaseName(info.param); });

class AllocationSweepInitializeTest : public SimTest {
 protected:
  void TearDown() override {
    Sim().Reset();
    SimTest::TearDown();
  }
};

TEST_F(AllocationSweepInitializeTest, EveryAllocationFailingGivesNull) {
  Sweep(nullptr, Access::kAdminister);
}

}  // namespace
}  // namespace korvane::testing
