/*
 * Measures what a request costs by running it in batches between two clock readings. BatchCount
 * finds a batch long enough to time, TimeRound runs a list of batches once, and Rounds gathers the
 * results and takes medians. A request that returns false stops the timing at once, and the caller
 * gets nothing instead of a partial figure.
 */
#include "bench/harness.h"

#include <algorithm>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#endif

namespace korvane::bench {
namespace {

std::optional<double> TimeBatch(const Batch& batch) {
  const double start = NowNs();
  for (int64_t i = 0; i < batch.count; ++i) {
    if (!batch.request()) {
      return std::nullopt;
    }
  }
  return (NowNs() - start) / static_cast<double>(batch.count);
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // An even count gives the mean of the middle two: 4, 1, 3, 2 gives 2.5.
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

double NowNs() {
#if defined(_WIN32)
  static const double nsPerTick = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * nsPerTick;
#else
  timespec now{};
  // This clock counts per thread, so both readings of a batch must come from the same one.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
#endif
}

std::optional<int64_t> BatchCount(const Request& request, double seconds) {
  const double target = seconds * 1e9;
  for (int64_t count = 1;; count *= 2) {
    std::optional<double> each = TimeBatch({request, count});
    if (!each) {
      return std::nullopt;
    }
    // A batch that reaches the target is timed again: a one-off stall (another process, a
    // buffer growing) would otherwise fix a batch of a few requests, whose time is then mostly
    // the clock's own.
    if (*each * static_cast<double>(count) >= target) {
      each = TimeBatch({request, count});
      if (!each) {
        return std::nullopt;
      }
    }
    // For a target of 1,000,000 ns and 300 ns a request, 2048 falls short at 614,400 and 4096 is
    // returned. The limit of 2^40 ends the loop for a request too quick to register.
    if (*each * static_cast<double>(count) >= target || count >= (int64_t{1} << 40)) {
      return count;
    }
  }
}

std::optional<std::vector<double>> TimeRound(const std::vector<Batch>& batches, bool reverse) {
  std::vector<double> times(batches.size());
  for (size_t step = 0; step < batches.size(); ++step) {
    const size_t i = reverse ? batches.size() - 1 - step : step;
    const std::optional<double> each = TimeBatch(batches[i]);
    if (!each) {
      return std::nullopt;
    }
    // Stored by the batch's own index, so a reversed round can be compared with a forward one.
    times[i] = *each;
  }
  return times;
}

double Rounds::Median(size_t i) const {
  std::vector<double> values;
  for (const std::vector<double>& round : m_rounds) {
    values.push_back(round[i]);
  }
  return MedianOf(std::move(values));
}

double Rounds::MedianRatio(size_t i, size_t j) const {
  std::vector<double> values;
  for (const std::vector<double>& round : m_rounds) {
    // Ratios are taken within a round before the median. A round whose divisor is not above zero
    // is left out, and with none left the result is 0.
    if (round[j] > 0) {
      values.push_back(round[i] / round[j]);
    }
  }
  return MedianOf(std::move(values));
}

}  // namespace korvane::bench
