// The results of one bench run and the two forms they are printed in: a table for people and
// tab-separated lines that scripts/bench merges across spoolers.
#ifndef KORVANE_BENCH_REPORT_H
#define KORVANE_BENCH_REPORT_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace korvane::bench {

// Library / baseline at most this on every route, and at most this growth per doubling.
inline constexpr double kRatioTarget = 1.05;
inline constexpr double kGrowthLimit = 2.2;

struct RouteTiming {
  std::string route;
  double libraryNs = 0;
  double baselineNs = 0;
  // Library / baseline: the median over rounds of the ratio of the round's two batches.
  double ratio = 0;
  // Blocks from operator new in one request, the spooler's own included; below 0 when not
  // counted.
  int libraryAllocations = -1;
  int baselineAllocations = -1;
  // Spooler calls of one request, from the spooler's call log; below 0 when it keeps none.
  int libraryCalls = -1;
  int baselineCalls = -1;
};

struct ScaleTiming {
  std::string scaleCase;
  size_t valueBytes = 0;   // the size asked for: 1 KiB, 2 KiB, ...
  size_t storedBytes = 0;  // the stored value's real size
  double ns = 0;
  double baselineNs = 0;
  double ratio = 0;  // as RouteTiming's
  // Time over the time of half the size (0 for the first size): the library's, the baseline's.
  double growth = 0;
  double baselineGrowth = 0;
  // The most bytes one request holds at once, the spooler's own included; below 0 when not
  // measured.
  double peakBytes = -1;
  double baselinePeakBytes = -1;
};

struct Report {
  std::string spooler;
  std::string machine;
  std::string method;
  std::vector<RouteTiming> routes;
  std::vector<ScaleTiming> scaling;
};

void PrintTable(std::ostream& out, const Report& report);
void PrintTsv(std::ostream& out, const Report& report);

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_REPORT_H
