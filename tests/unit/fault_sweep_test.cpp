// Every spooler call of every route of the exports, made to fail in turn with each error the
// library tells apart: the route must end with the result its rules give, leak no handle, leave the
// caller's handle open, change no value of the printer but the ones it writes and keep in memory
// only settings the printer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/export_routes.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

using routes::Access;
using routes::Kind;
using routes::Outcome;
using routes::PrinterState;
using routes::Route;
using routes::RouteCase;

size_t g_faultPoints = 0;

// Prints the figure once all tests have run, for the summary of scripts/test.
class FaultFigure : public ::testing::Environment {
 public:
  void TearDown() override { std::printf("fault points swept: %zu\n", g_faultPoints); }
};
[[maybe_unused]] ::testing::Environment* const kFigure =
    ::testing::AddGlobalTestEnvironment(new FaultFigure);

// The errors each function is made to fail with: the access denial that the writes answer with a
// reopen, and errors that no rule treats specially.
std::vector<DWORD> ErrorsFor(const std::string& function) {
  if (function == "GetPrinterW") {
    return {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_INSUFFICIENT_BUFFER};
  }
  if (function == "GetPrinterDataExW") {
    return {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_MORE_DATA, ERROR_FILE_NOT_FOUND};
  }
  if (function == "SetPrinterDataExW") {
    return {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND};
  }
  if (function == "OpenPrinterW") {
    return {ERROR_ACCESS_DENIED, ERROR_INVALID_PRINTER_NAME};
  }
  if (function == "ClosePrinter") {
    return {ERROR_INVALID_HANDLE};
  }
  return {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE};  // SetPrinterW
}

// One failing call: the call of the clean run it replaces, its index among the calls of its
// function (the fault's nth) and the error.
struct Point {
  size_t index;
  sim::Call call;
  int nth;
  DWORD error;
};

// What a run must end with. `writtenNew`: the written values must all hold their new content
// (true), their old one (false), or either (unset; a failed route may have written part).
struct Expectation {
  Outcome outcome;
  std::optional<bool> writtenNew;
  bool closeRefused = false;  // the platform refused to close the handle of the failed call
};

// A run of a route: what the caller got, every call made, and the printer afterwards.
struct RouteRun {
  Outcome outcome;
  std::vector<sim::Call> calls;
  PrinterState before;
  PrinterState after;
  std::vector<HANDLE> openHandles;  // after Finalize
  HANDLE caller = nullptr;
  std::string held;    // the settings the engine holds in memory, after the route
  std::string stored;  // the same settings as a fresh engine reads them from the printer
};

// What a probe of the engine after CreateDriverSetting reports: whether the feature store holds
// the keyword value, which DEVMODE the snapshot came from and whether a layout write-back reached
// the printer (the engine's wrapper reopens for it when the caller may not write).
std::string ProbeAfterCreate(KorvaneEngine* engine) {
  std::string text;
  int32_t features[2] = {};
  uint32_t count = 0;
  const std::u16string scaling = u"layout.ScalingMode";
  text +=
      GetArray(engine, scaling.data(), routes::Length(scaling), kArrayInteger, features, 2, &count)
          ? " feature:" + std::to_string(features[0])
          : " feature:fail";

  LayoutRecord layout{};
  const std::u16string key = u"layout";
  if (!GetValue(engine, key.data(), routes::Length(key), kValueLayout, &layout)) {
    text += " layout:fail";
  } else if (std::memcmp(&layout, routes::LayoutOf(MakeDevMode()).bytes, sizeof(layout)) == 0) {
    text += " layout:user";
  } else if (std::memcmp(&layout, routes::LayoutOf(routes::GlobalDevMode()).bytes,
                         sizeof(layout)) == 0) {
    text += " layout:global";
  } else {
    text += " layout:other";
  }

  const LayoutRecord written = routes::Filled<LayoutRecord>(90);
  SetValue(engine, key.data(), routes::Length(key), kValueLayout, &written);
  const auto user = sim::Spooler::Get().UserDevMode(routes::kPrinter);
  const bool reached =
      user && std::memcmp(routes::LayoutOf(*user).bytes, written.bytes, sizeof(written)) == 0;
  text += reached ? " writeback:new" : " writeback:old";
  return text;
}

// Sets up the failure of one run once the engine exists (for CreateDriverSetting: before it).
using Arm = std::function<void(sim::Spooler&)>;

RouteRun RunRoute(const Route& route, Access access, const Arm& arm) {
  sim::Spooler& sim = sim::Spooler::Get();
  sim.Reset();
  routes::InstallPrinter(sim);
  if (route.prepare) {
    route.prepare(sim);
  }
  RouteRun run;
  run.caller = sim.Open(routes::kPrinter, routes::AccessMask(access));
  KorvaneEngine* engine = Initialize(1);
  if (route.kind != Kind::kCreate) {
    EXPECT_TRUE(CreateDriverSetting(engine, run.caller));
  }
  run.before = routes::Capture(sim);
  sim.ClearCalls();
  if (arm) {
    arm(sim);
  }
  const routes::Invoke invoke = [](const std::function<bool()>& call) { return call(); };
  routes::RunContext context{engine, run.caller, invoke};
  run.outcome = route.run(context);
  if (route.kind == Kind::kCreate) {
    // The window ends with CreateDriverSetting; the probes run without faults.
    run.calls = sim.Calls();
    sim.ClearFaults();
    run.after = routes::Capture(sim);
    run.outcome.output =
        std::string(run.outcome.result ? "create:1" : "create:0") + ProbeAfterCreate(engine);
    Finalize(&engine);
  } else {
    run.held = routes::HeldSettings(engine);
    Finalize(&engine);
    run.calls = sim.Calls();
    sim.ClearFaults();
    run.after = routes::Capture(sim);
    KorvaneEngine* fresh = Initialize(1);
    EXPECT_TRUE(CreateDriverSetting(fresh, run.caller));
    run.stored = routes::HeldSettings(fresh);
    Finalize(&fresh);
  }
  run.openHandles = sim.OpenHandles();
  return run;
}

// The rules, applied to one failing call of a route whose clean run gave `clean`.
Expectation Expect(const Route& route, const RouteRun& clean, const Point& point) {
  const std::string& function = point.call.function;
  const bool onCaller = point.call.handle == clean.caller;
  Expectation expected;
  expected.outcome = clean.outcome;
  const Outcome failed{false, route.failedOutput};

  // A refused close is never reported: the route ends as it would have, and the handle that the
  // library tried to close stays open because the platform kept it.
  if (function == "ClosePrinter") {
    expected.closeRefused = true;
    return expected;
  }

  switch (route.kind) {
    case Kind::kNoCall:
      break;
    case Kind::kRead:
      // A read makes the two printer-data calls and nothing else; either failing fails it.
      if (function == "GetPrinterDataExW") {
        expected.outcome = failed;
      }
      break;
    case Kind::kSubstitutionRead:
      expected.outcome = failed;
      break;
    case Kind::kStringList:
      // The first read counts the strings and the second fills them: either failing fails the
      // call with a count of 0 and no record touched.
      if (function == "GetPrinterDataExW") {
        expected.outcome = failed;
      }
      break;
    case Kind::kGuardedWrite:
      // Each write goes through a wrapper of its own that reopens once after ERROR_ACCESS_DENIED;
      // the printer's name is read (level 4) only for that reopen, and a name that cannot be read
      // fails it.
      if (function == "GetPrinterW") {
        expected.outcome.result = false;
      } else if (function == "SetPrinterDataExW") {
        expected.outcome.result = onCaller && point.error == ERROR_ACCESS_DENIED;
      } else if (function == "OpenPrinterW") {
        expected.outcome.result = false;
      }
      break;
    case Kind::kSubstitutionWrite:
      // The caller's handle only, no retry.
      expected.outcome.result = false;
      break;
    case Kind::kLayoutWrite:
      // The write-back reopens after any failure of its first attempt, reading the printer's name
      // for it. A name that cannot be read, a failed reopen or a failed second attempt leaves the
      // printer's DEVMODE as it was, and then the write fails.
      expected.writtenNew = !(function == "GetPrinterW" || function == "OpenPrinterW" ||
                              (function == "SetPrinterW" && !onCaller));
      expected.outcome.result = *expected.writtenNew;
      return expected;
    case Kind::kCreate: {
      // The feature value's two reads, then the snapshot's: no wrapper reads the printer's name
      // until a write needs a reopen. A failed fill of the feature value or of the per-user
      // DEVMODE is made again, and the retry finds what the clean run found; a failed size query
      // finds nothing.
      std::string probe = clean.outcome.output;
      const auto replace = [&probe](const std::string& from, const std::string& to) {
        if (const size_t at = probe.find(from); at != std::string::npos) {
          probe.replace(at, from.size(), to);
        }
      };
      const bool sizeQuery = point.call.size == 0;
      if (function == "GetPrinterDataExW" && sizeQuery) {
        replace("feature:2", "feature:fail");
      } else if (function == "GetPrinterW" && point.call.level == 9 && sizeQuery) {
        replace("layout:user", "layout:global");  // as before when level 9 held no DEVMODE
      } else if (function == "GetPrinterW" && point.call.level == 8) {
        expected.outcome.result = false;
        probe = "create:0 feature:2 layout:fail writeback:old";
      }
      expected.outcome.output = probe;
      return expected;
    }
  }
  if (expected.outcome.result && IsWrite(route.kind)) {
    expected.writtenNew = true;
  }
  return expected;
}

// The values a route writes, as the clean run left them, must be in one of the states the
// expectation allows; every other value and DEVMODE must be as before.
void ExpectPrinter(const Route& route, const RouteRun& clean, const RouteRun& run,
                   const std::optional<bool>& writtenNew) {
  const auto written = [&](const std::u16string& name) {
    return std::find(route.written.begin(), route.written.end(), name) != route.written.end();
  };
  std::set<std::u16string> keys;
  for (const auto& [key, values] : run.before.keys) {
    keys.insert(key);
  }
  for (const auto& [key, values] : run.after.keys) {
    keys.insert(key);
  }
  for (const std::u16string& key : keys) {
    const auto values = [&](const PrinterState& state) {
      const auto it = state.keys.find(key);
      return it != state.keys.end() ? it->second : sim::ValueMap{};
    };
    const sim::ValueMap before = values(run.before);
    const sim::ValueMap after = values(run.after);
    const sim::ValueMap fresh = values(clean.after);
    std::set<std::u16string> names;
    for (const auto* map : {&before, &after}) {
      for (const auto& [name, value] : *map) {
        names.insert(name);
      }
    }
    for (const std::u16string& name : names) {
      const auto at = [&name](const sim::ValueMap& map) {
        const auto it = map.find(name);
        return routes::Render(it != map.end() ? std::optional(it->second) : std::nullopt);
      };
      SCOPED_TRACE("value " + routes::Text(name));
      if (!written(name)) {
        EXPECT_EQ(at(after), at(before)) << "a value the route does not write changed";
      } else if (writtenNew) {
        EXPECT_EQ(at(after), *writtenNew ? at(fresh) : at(before));
      } else {
        EXPECT_TRUE(at(after) == at(before) || at(after) == at(fresh));
      }
    }
  }
  using routes::Render;
  EXPECT_EQ(Render(run.after.globalDevMode), Render(run.before.globalDevMode));
  if (!route.writesDevMode) {
    EXPECT_EQ(Render(run.after.userDevMode), Render(run.before.userDevMode));
  } else if (writtenNew) {
    EXPECT_EQ(Render(run.after.userDevMode),
              Render(*writtenNew ? clean.after.userDevMode : run.before.userDevMode));
  }
}

class FaultSweepTest : public SimTest, public ::testing::WithParamInterface<RouteCase> {
 protected:
  // Each run checks its own handles; a run cut short by a failed assertion leaves its own.
  void TearDown() override {
    Sim().Reset();
    SimTest::TearDown();
  }
};

TEST_P(FaultSweepTest, EveryCallFailingEndsAsTheRulesSay) {
  const Route& route = routes::AllRoutes()[GetParam().route];
  const Access access = GetParam().access;

  const RouteRun clean = RunRoute(route, access, nullptr);
  const bool cleanResult =
      route.kind == Kind::kSubstitutionWrite && access == Access::kUse ? false : route.cleanResult;
  ASSERT_EQ(clean.outcome.result, cleanResult) << clean.outcome.output;
  ASSERT_EQ(clean.openHandles, std::vector<HANDLE>{clean.caller});

  // Runs the route with `arm`'s failure, which must end as the rules say for `point`. `grown`: the
  // value that the platform made longer, which is then expected to be so.
  const auto sweep = [&](const Point& point, const Arm& arm, const std::u16string& grown = {}) {
    RouteRun run = RunRoute(route, access, arm);
    ++g_faultPoints;
    if (!grown.empty()) {
      run.before.keys[routes::kDataKey][grown].data.resize(
          run.before.keys[routes::kDataKey][grown].data.size() + 2, 0);
    }
    const Expectation expected = Expect(route, clean, point);
    EXPECT_EQ(run.outcome, expected.outcome);

    std::vector<HANDLE> allowed = {run.caller};
    if (expected.closeRefused) {
      const auto refused = std::find_if(run.calls.begin(), run.calls.end(), [](const auto& c) {
        return c.function == "ClosePrinter" && c.result == 0;
      });
      ASSERT_NE(refused, run.calls.end());
      allowed.push_back(refused->handle);
    }
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(run.openHandles, allowed) << "a handle leaked or the caller's handle was closed";
    EXPECT_EQ(run.held, run.stored) << "the engine holds settings the printer does not have";
    ExpectPrinter(route, clean, run, expected.writtenNew);
  };

  std::map<std::string, int> seen;
  std::set<std::u16string> queried;
  for (size_t i = 0; i < clean.calls.size(); ++i) {
    const sim::Call& call = clean.calls[i];
    const int nth = ++seen[call.function];
    const std::string where = call.function + " #" + std::to_string(nth) + " (call " +
                              std::to_string(i) + ", level " + std::to_string(call.level) + ", " +
                              routes::Text(call.name) + ")";
    for (const DWORD error : ErrorsFor(call.function)) {
      SCOPED_TRACE(where + " failing with " + std::to_string(error));
      sim::Fault fault;
      fault.function = call.function;
      fault.error = error;
      fault.nth = nth;
      sweep({i, call, nth, error}, [&fault](sim::Spooler& sim) { sim.Inject(fault); });
    }
    // The value grows between its first size query and the read that follows, which then finds
    // more than it made room for: as if the read had answered ERROR_MORE_DATA.
    const bool sizeQuery = call.function == "GetPrinterDataExW" && call.size == 0;
    if (sizeQuery && queried.insert(call.name).second && i + 1 < clean.calls.size() &&
        clean.calls[i + 1].function == call.function) {
      SCOPED_TRACE(where + " followed by the value growing");
      const std::u16string name = call.name;
      sweep(
          {i + 1, clean.calls[i + 1], nth + 1, ERROR_MORE_DATA},
          [&name](sim::Spooler& sim) { sim.GrowValueAfterSizeQuery(routes::kPrinter, name, 2); },
          name);
    }
  }
}

// The calls of a run, each as its function and, for the printer information calls, its level.
std::vector<std::string> CallSequence(const std::vector<sim::Call>& calls) {
  std::vector<std::string> sequence;
  for (const sim::Call& call : calls) {
    const bool leveled = call.function == "GetPrinterW" || call.function == "SetPrinterW";
    sequence.push_back(leveled ? call.function + ":" + std::to_string(call.level) : call.function);
  }
  return sequence;
}

// The calls a clean run needs for its result, and no more. A write refused to a caller who may
// not write adds the reopen: the name read, the open, the retry and, for a temporary wrapper, the
// close (the engine's wrapper closes its handle at Finalize).
std::vector<std::string> NeededCalls(const Route& route, Access access) {
  const bool denied = access == Access::kUse;
  const std::vector<std::string> reopen = {"GetPrinterW:4", "GetPrinterW:4", "OpenPrinterW"};
  std::vector<std::string> calls;
  const auto add = [&calls](const std::vector<std::string>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
  };
  switch (route.kind) {
    case Kind::kNoCall:
      break;
    case Kind::kRead:
      add({"GetPrinterDataExW", "GetPrinterDataExW"});
      break;
    case Kind::kSubstitutionRead:
      add({"GetPrinterDataExW", "GetPrinterDataExW"});
      break;
    case Kind::kStringList:
      add({"GetPrinterDataExW", "GetPrinterDataExW", "GetPrinterDataExW", "GetPrinterDataExW"});
      break;
    case Kind::kGuardedWrite:
      for (size_t i = 0; i < route.written.size(); ++i) {
        add({"SetPrinterDataExW"});
        if (denied) {
          add(reopen);
          add({"SetPrinterDataExW", "ClosePrinter"});
        }
      }
      break;
    case Kind::kSubstitutionWrite:
      add(denied ? std::vector<std::string>{"SetPrinterDataExW"}
                 : std::vector<std::string>{"SetPrinterDataExW", "SetPrinterDataExW"});
      break;
    case Kind::kLayoutWrite:
      add({"SetPrinterW:9"});
      if (denied) {
        add(reopen);
        add({"SetPrinterW:9", "ClosePrinter"});
      }
      break;
    case Kind::kCreate:
      add({"GetPrinterDataExW", "GetPrinterDataExW", "GetPrinterW:9", "GetPrinterW:9"});
      if (route.prepare) {  // no usable per-user DEVMODE: the global one
        add({"GetPrinterW:8", "GetPrinterW:8"});
      }
      break;
  }
  return calls;
}

TEST_P(FaultSweepTest, CleanRunMakesOnlyTheCallsItsResultNeeds) {
  const Route& route = routes::AllRoutes()[GetParam().route];
  const Access access = GetParam().access;
  const RouteRun clean = RunRoute(route, access, nullptr);
  EXPECT_EQ(CallSequence(clean.calls), NeededCalls(route, access));
}

INSTANTIATE_TEST_SUITE_P(Routes, FaultSweepTest, ::testing::ValuesIn(routes::AllRouteCases()),
                         [](const auto& info) { return routes::CaseName(info.param); });

}  // namespace
}  // namespace korvane::testing
