// The Windows bench counts no allocations: the library's are made by its own C++ runtime.
#include "bench/alloc_counter.h"

namespace korvane::bench {

bool CountsAllocations() {
  return false;
}

PeakMeasure::PeakMeasure() = default;
PeakMeasure::~PeakMeasure() = default;

size_t PeakMeasure::PeakBytes() const {
  return 0;
}

size_t PeakMeasure::Allocations() const {
  return 0;
}

}  // namespace korvane::bench
