// The timing of the bench, shared by the native program (inside Google Benchmark's loop) and the
// Windows program (on its own): requests run in batches, and batches run in rounds, one batch
// of each request after the other. Comparing batches of the same round (library against
// baseline, one size against the next) cancels drifts of the machine's speed, which a round is
// too short to see; the figures are medians over the rounds.
#ifndef KORVANE_BENCH_HARNESS_H
#define KORVANE_BENCH_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvane::bench {

// Nanoseconds: on Windows the wall time (QueryPerformanceCounter), since Wine's spooler works in
// another process; elsewhere the calling thread's CPU time, since the simulated spooler works in
// the calling thread and the time the thread is not running is nobody's cost.
double NowNs();

using Request = std::function<bool()>;

struct Batch {
  Request request;
  int64_t count = 1;
};

// The number of requests that makes a batch last at least `seconds` (doubling from 1), or
// nothing when a request fails.
std::optional<int64_t> BatchCount(const Request& request, double seconds);

// Times each batch once, in order or in reverse order, and gives the nanoseconds per request of
// each, in the batches' order; nothing when a request fails.
std::optional<std::vector<double>> TimeRound(const std::vector<Batch>& batches, bool reverse);

// Figures over rounds (each round: one time per batch).
class Rounds {
 public:
  void Add(std::vector<double> round) { m_rounds.push_back(std::move(round)); }
  size_t Count() const { return m_rounds.size(); }
  // The median over the rounds of batch i's time.
  double Median(size_t i) const;
  // The median over the rounds of batch i's time divided by batch j's.
  double MedianRatio(size_t i, size_t j) const;

 private:
  std::vector<std::vector<double>> m_rounds;
};

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_HARNESS_H
