// The routes measured: for each, one request through the library's exports and a baseline that
// makes exactly the same spooler calls by hand, as a caller without the library would, and does
// the least work of its own that gives the same result.
#ifndef KORVANE_BENCH_ROUTES_H
#define KORVANE_BENCH_ROUTES_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_printer.h"
#include "bench/harness.h"
#include "bench/korvane_api.h"

namespace korvane::bench {

// What every route works on. `engine` has had CreateDriverSetting over the printer's handle,
// after every route was prepared.
struct Session {
  const KorvaneApi& api;
  BenchPrinter& printer;
  KorvaneEngine* engine = nullptr;
};

class Route {
 public:
  explicit Route(std::string name) : m_name(std::move(name)) {}
  virtual ~Route() = default;
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  const std::string& Name() const { return m_name; }

  // Seeds the printer with the values the route reads and takes the caller's own copies the
  // baseline works on. Runs once, before the session's engine is made.
  virtual bool Prepare(Session& session) = 0;
  // One request through the library, and the same by hand. Both leave the printer as they
  // found it, so they can run any number of times in any order.
  virtual bool Library(Session& session) = 0;
  virtual bool Baseline(Session& session) = 0;

  // For the check of a route, outside any measurement: Forget undoes what a run left (the value
  // read, or the stored value a write made, replaced by something else), and Outcome tells
  // what the last run produced.
  virtual void Forget(Session& session) = 0;
  virtual Bytes Outcome(Session& session) = 0;

 private:
  std::string m_name;
};

std::vector<std::unique_ptr<Route>> MakeRoutes();

// Runs each side of the route once and compares: both must succeed, produce the same outcome
// and, where the spooler keeps a log, make the same spooler calls in the same order. Empty when
// they agree; otherwise what differs.
std::string CheckRoute(Route& route, Session& session);

// Spooler calls of one request of each side, counted from the spooler's call log; both below 0
// where the spooler keeps no log.
struct CallCounts {
  int library = -1;
  int baseline = -1;
};
CallCounts CountCalls(Route& route, Session& session);

// Prepares every route, creates the engine's settings over the session's printer and stores the
// engine in the session, then checks every route. Prints what failed and returns false when a
// step fails.
bool StartSession(Session& session, const std::vector<std::unique_ptr<Route>>& routes,
                  const Engine& engine);

// The round's two batches: the library's request, then the baseline, each made to last at
// least `seconds` (or of one request when `seconds` is 0). Nothing when a request fails.
std::optional<std::vector<Batch>> RouteBatches(Route& route, Session& session, double seconds);

// Key arguments of the exports: the characters and their count.
inline uint32_t KeyLength(std::u16string_view key) {
  return static_cast<uint32_t>(key.size());
}

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_ROUTES_H
