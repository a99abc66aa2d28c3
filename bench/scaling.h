// The requests whose cost must grow linearly with the size of the value they work on: for each
// kind, one case per size from 1 KiB to 1 MiB, each with a value and an engine of its own, so
// that one round can time every size.
#ifndef KORVANE_BENCH_SCALING_H
#define KORVANE_BENCH_SCALING_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_printer.h"
#include "bench/harness.h"
#include "bench/korvane_api.h"
#include "bench/report.h"

namespace korvane::bench {

class ScaleCase {
 public:
  ScaleCase() = default;
  virtual ~ScaleCase() = default;
  ScaleCase(const ScaleCase&) = delete;
  ScaleCase& operator=(const ScaleCase&) = delete;

  // Stores a value of about `bytes` bytes on the printer, makes an engine over it and takes
  // the caller's own copies the baseline works on; false when the value is refused or either
  // side fails on it.
  virtual bool Prepare(const KorvaneApi& api, BenchPrinter& printer, size_t bytes) = 0;
  // One request on that value through the library, and the same by hand.
  virtual bool Run(const KorvaneApi& api) = 0;
  virtual bool Baseline(BenchPrinter& printer) = 0;

  size_t AskedBytes() const { return m_askedBytes; }
  // The size of the stored value, in bytes.
  size_t ValueBytes() const { return m_valueBytes; }

 protected:
  size_t m_askedBytes = 0;
  size_t m_valueBytes = 0;
};

struct ScaleKind {
  std::string name;
  std::function<std::unique_ptr<ScaleCase>()> make;
};

std::vector<ScaleKind> ScaleKinds();

// The value sizes: 1 KiB, doubling up to 1 MiB.
std::vector<size_t> ScaleSizes();

// One kind at every size, prepared in turn, with the most bytes one request of each side holds
// at once (where the program can count them).
class ScaleSweep {
 public:
  ScaleSweep(const ScaleKind& kind, const KorvaneApi& api, BenchPrinter& printer);
  // Prepares every size; false, with `problem` set, when one cannot be.
  bool Prepare(std::string& problem);
  // The round's batches: for each size the library's request, then the baseline's, each made
  // to last at least `seconds` (or of one request when `seconds` is 0).
  std::optional<std::vector<Batch>> Batches(double seconds);
  // The figures of each size from rounds of those batches.
  std::vector<ScaleTiming> Figures(const Rounds& rounds) const;
  const std::string& Name() const { return m_kind.name; }

 private:
  const ScaleKind& m_kind;
  const KorvaneApi& m_api;
  BenchPrinter& m_printer;
  std::vector<std::unique_ptr<ScaleCase>> m_cases;
  std::vector<double> m_peaks;
  std::vector<double> m_baselinePeaks;
};

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_SCALING_H
