// The bytes that operator new hands out during a measurement, for the peak memory of one
// request. Only the native bench counts: there the library is linked into the bench program and
// its allocations go through the program's operator new. The Windows library carries its own
// C++ runtime, whose allocations the bench program cannot see.
#ifndef KORVANE_BENCH_ALLOC_COUNTER_H
#define KORVANE_BENCH_ALLOC_COUNTER_H

#include <cstddef>

namespace korvane::bench {

bool CountsAllocations();

// Counts from construction to destruction; one at a time.
class PeakMeasure {
 public:
  PeakMeasure();
  ~PeakMeasure();
  PeakMeasure(const PeakMeasure&) = delete;
  PeakMeasure& operator=(const PeakMeasure&) = delete;

  // The most bytes held at once beyond those held when the measure began.
  size_t PeakBytes() const;
  // The blocks handed out since the measure began.
  size_t Allocations() const;
};

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_ALLOC_COUNTER_H
