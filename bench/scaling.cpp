#include "bench/scaling.h"

#include <cstring>

#include "bench/alloc_counter.h"
#include "bench/by_hand.h"
#include "bench/routes.h"
#include "bench/values.h"

namespace korvane::bench {
namespace {

// A case whose request goes through an engine made after its value was stored.
class EngineCase : public ScaleCase {
 protected:
  bool MakeEngine(const KorvaneApi& api, BenchPrinter& printer) {
    m_engine = std::make_unique<Engine>(api);
    return m_engine->Get() != nullptr && api.CreateDriverSetting(m_engine->Get(), printer.Handle());
  }
  KorvaneEngine* engine() const { return m_engine->Get(); }

 private:
  std::unique_ptr<Engine> m_engine;
};

// A value name of its own for each size.
std::u16string SizedKey(std::u16string_view stem, size_t bytes) {
  std::u16string key(stem);
  for (const char digit : std::to_string(bytes)) {
    key.push_back(static_cast<char16_t>(digit));
  }
  return key;
}

// The feature store's find: a walk over the whole "FeatureKeyword" value to its last record.
// Each engine keeps the value it loaded, so the sizes can share the printer's one value.
class FeatureFind : public EngineCase {
 public:
  bool Prepare(const KorvaneApi& api, BenchPrinter& printer, size_t bytes) override {
    const Bytes value = FeatureKeywordOfSize(bytes);
    m_askedBytes = bytes;
    m_valueBytes = value.size();
    DWORD type = REG_NONE;
    return printer.SetDriverData(u"FeatureKeyword", REG_BINARY, value) &&
           MakeEngine(api, printer) &&
           ReadValue(printer.Handle(), u"FeatureKeyword", type, m_copy) && Run(api) &&
           Baseline(printer);
  }
  bool Run(const KorvaneApi& api) override {
    return api.GetValue(engine(), kFeatureKey, KeyLength(kFeatureKey), kValueInteger, &m_value);
  }
  bool Baseline(BenchPrinter&) override {
    size_t begin = 0;
    size_t end = 0;
    return FindOption(m_copy, kFeatureName, begin, end) &&
           ParseIntegerOption(m_copy.data() + begin, end - begin, m_value);
  }

 private:
  Bytes m_copy;
  int32_t m_value = 0;
};

// The feature store's replace: the whole value rewritten and stored with its size.
class FeatureReplace : public EngineCase {
 public:
  bool Prepare(const KorvaneApi& api, BenchPrinter& printer, size_t bytes) override {
    const Bytes value = FeatureKeywordOfSize(bytes);
    m_askedBytes = bytes;
    m_valueBytes = value.size();
    return printer.SetDriverData(u"FeatureKeyword", REG_BINARY, value) &&
           MakeEngine(api, printer) &&
           ReadValue(printer.Handle(), u"FeatureKeyword", m_type, m_copy) && Run(api) &&
           Baseline(printer);
  }
  bool Run(const KorvaneApi& api) override {
    return api.SetValue(engine(), kFeatureKey, KeyLength(kFeatureKey), kValueInteger,
                        &kFeatureValue);
  }
  bool Baseline(BenchPrinter& printer) override {
    return ReplaceOption(printer.Handle(), m_type, m_copy, kFeatureName, kFeatureValue);
  }

 private:
  DWORD m_type = REG_NONE;
  Bytes m_copy;
};

// A REG_BINARY value read as an integer array into the caller's buffer.
class IntegerArrayDecode : public EngineCase {
 public:
  bool Prepare(const KorvaneApi& api, BenchPrinter& printer, size_t bytes) override {
    m_key = SizedKey(u"bench.scale.Integers.", bytes);
    const Bytes value = IntegerArrayBytes(bytes / 4);
    m_askedBytes = bytes;
    m_valueBytes = value.size();
    m_values.assign(bytes / 4, 0);
    return printer.SetDriverData(m_key, REG_BINARY, value) && MakeEngine(api, printer) &&
           Run(api) && m_count == m_values.size() && Baseline(printer) &&
           m_count == m_values.size();
  }
  bool Run(const KorvaneApi& api) override {
    return api.GetArray(engine(), m_key.data(), KeyLength(m_key), kArrayInteger, m_values.data(),
                        static_cast<uint32_t>(m_values.size()), &m_count);
  }
  bool Baseline(BenchPrinter& printer) override {
    const HANDLE handle = printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadValue(handle, m_key.c_str(), type, data) || type != REG_BINARY) {
      return false;
    }
    m_count = static_cast<uint32_t>(data.size() / sizeof(int32_t));
    if (m_count <= m_values.size()) {
      std::memcpy(m_values.data(), data.data(), m_count * sizeof(int32_t));
    }
    return true;
  }

 private:
  std::u16string m_key;
  std::vector<int32_t> m_values;
  uint32_t m_count = 0;
};

// A REG_MULTI_SZ value read as a string list into the caller's strings. The first reads give
// the caller's strings their room; later reads reuse it.
class StringListDecode : public EngineCase {
 public:
  bool Prepare(const KorvaneApi& api, BenchPrinter& printer, size_t bytes) override {
    m_key = SizedKey(u"bench.scale.Strings.", bytes);
    const Bytes value = MultiStringOfSize(bytes);
    m_askedBytes = bytes;
    m_valueBytes = value.size();
    // 32 bytes a string, and the list's closing NUL.
    m_values.assign((value.size() - 2) / 32, std::u16string());
    return printer.SetDriverData(m_key, REG_MULTI_SZ, value) && MakeEngine(api, printer) &&
           Run(api) && m_count == m_values.size() && Baseline(printer) &&
           m_count == m_values.size();
  }
  bool Run(const KorvaneApi& api) override {
    return api.GetArray(engine(), m_key.data(), KeyLength(m_key), kArrayString, m_values.data(),
                        static_cast<uint32_t>(m_values.size()), &m_count);
  }
  bool Baseline(BenchPrinter& printer) override {
    const HANDLE handle = printer.Handle();
    DWORD type = REG_NONE;
    Bytes data;
    if (!ReadValue(handle, m_key.c_str(), type, data) || type != REG_MULTI_SZ) {
      return false;
    }
    ReadStrings(data, m_values, m_count);
    return true;
  }

 private:
  std::u16string m_key;
  std::vector<std::u16string> m_values;
  uint32_t m_count = 0;
};

template <typename Case>
ScaleKind Kind(std::string name) {
  return {std::move(name), [] { return std::make_unique<Case>(); }};
}

// The most bytes one run of `request` holds at once, after a run that warms buffers up; below
// 0 when the program cannot count them.
double PeakOf(const Request& request) {
  if (!CountsAllocations()) {
    return -1;
  }
  request();
  ClearSpoolerLog();
  const PeakMeasure measure;
  request();
  const double peak = static_cast<double>(measure.PeakBytes());
  return peak;
}

}  // namespace

std::vector<ScaleKind> ScaleKinds() {
  return {Kind<FeatureFind>("feature find"), Kind<FeatureReplace>("feature replace"),
          Kind<IntegerArrayDecode>("integer array read"),
          Kind<StringListDecode>("string list read")};
}

std::vector<size_t> ScaleSizes() {
  std::vector<size_t> sizes;
  for (size_t bytes = size_t{1} << 10; bytes <= size_t{1} << 20; bytes *= 2) {
    sizes.push_back(bytes);
  }
  return sizes;
}

ScaleSweep::ScaleSweep(const ScaleKind& kind, const KorvaneApi& api, BenchPrinter& printer)
    : m_kind(kind), m_api(api), m_printer(printer) {}

bool ScaleSweep::Prepare(std::string& problem) {
  for (const size_t bytes : ScaleSizes()) {
    std::unique_ptr<ScaleCase> one = m_kind.make();
    if (!one->Prepare(m_api, m_printer, bytes)) {
      problem = "no value of " + std::to_string(bytes) + " bytes";
      return false;
    }
    ScaleCase& measured = *one;
    m_peaks.push_back(PeakOf([&] { return measured.Run(m_api); }));
    m_baselinePeaks.push_back(PeakOf([&] { return measured.Baseline(m_printer); }));
    ClearSpoolerLog();
    m_cases.push_back(std::move(one));
  }
  return true;
}

std::optional<std::vector<Batch>> ScaleSweep::Batches(double seconds) {
  std::vector<Batch> batches;
  for (const auto& one : m_cases) {
    ScaleCase& measured = *one;
    for (Request request : {Request([&] { return measured.Run(m_api); }),
                            Request([&] { return measured.Baseline(m_printer); })}) {
      // The other side's requests filled the call log; emptied, it does not grow into this side's
      // batches while they are sized.
      ClearSpoolerLog();
      const std::optional<int64_t> count = seconds > 0 ? BatchCount(request, seconds) : 1;
      if (!count) {
        return std::nullopt;
      }
      batches.push_back({request, *count});
    }
  }
  return batches;
}

std::vector<ScaleTiming> ScaleSweep::Figures(const Rounds& rounds) const {
  std::vector<ScaleTiming> figures;
  for (size_t i = 0; i < m_cases.size(); ++i) {
    const size_t library = 2 * i;
    const size_t baseline = library + 1;
    ScaleTiming row;
    row.scaleCase = m_kind.name;
    row.valueBytes = m_cases[i]->AskedBytes();
    row.storedBytes = m_cases[i]->ValueBytes();
    row.ns = rounds.Median(library);
    row.baselineNs = rounds.Median(baseline);
    row.ratio = rounds.MedianRatio(library, baseline);
    if (i > 0) {
      row.growth = rounds.MedianRatio(library, library - 2);
      row.baselineGrowth = rounds.MedianRatio(baseline, baseline - 2);
    }
    row.peakBytes = m_peaks[i];
    row.baselinePeakBytes = m_baselinePeaks[i];
    figures.push_back(row);
  }
  return figures;
}

}  // namespace korvane::bench
