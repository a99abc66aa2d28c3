// The native bench: Google Benchmark over the simulated spooler, with the library linked in.
//
//   korvane_bench [--smoke] [--tsv] [--verbose] [Google Benchmark flags]
//   korvane_bench --profile "ROUTE/library" COUNT
//
// Each route is one benchmark whose iterations are rounds: a batch of the library's requests
// and a batch of the baseline's, timed by the thread's CPU clock (manual time), the order
// alternating. Each scaling kind is one benchmark whose rounds time every size. Repetitions run
// in random interleaving; the figures are medians. --smoke runs one round of one request each,
// so the bench is known to work; --tsv prints the lines scripts/bench merges. --profile runs one
// side of one route COUNT times in a plain loop and nothing else, for a profiler (valgrind
// --tool=callgrind counts its instructions).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/bench_printer.h"
#include "bench/harness.h"
#include "bench/korvane_api.h"
#include "bench/report.h"
#include "bench/routes.h"
#include "bench/scaling.h"

namespace korvane::bench {
namespace {

// The simulated spooler logs every call; the log is emptied between rounds, outside the timed
// batches, and every so often in a profiling loop.
constexpr int kClearEvery = 256;
constexpr int kRepetitions = 12;
constexpr double kMinTimeSeconds = 0.05;
constexpr double kScaleMinTimeSeconds = 0.25;
constexpr double kRouteBatchSeconds = 0.001;
constexpr double kScaleBatchSeconds = 0.001;

KorvaneApi LinkedApi() {
  KorvaneApi api;
  api.Initialize = &::Initialize;
  api.Finalize = &::Finalize;
  api.CreateDriverSetting = &::CreateDriverSetting;
  api.DeleteDriverSetting = &::DeleteDriverSetting;
  api.GetValue = &::GetValue;
  api.SetValue = &::SetValue;
  api.GetArray = &::GetArray;
  api.SetArray = &::SetArray;
  return api;
}

struct Options {
  bool smoke = false;
  bool tsv = false;
  bool verbose = false;
  std::string profile;
  long profileCount = 0;
};

// Takes the bench's own flags out of the command line and puts the defaults for Google
// Benchmark in front of what remains, so flags given on the command line win.
std::vector<std::string> Arguments(int argc, char** argv, Options& options) {
  std::vector<std::string> arguments = {
      argv[0], "--benchmark_repetitions=" + std::to_string(kRepetitions),
      "--benchmark_min_time=" + std::to_string(kMinTimeSeconds),
      "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--smoke") {
      options.smoke = true;
    } else if (argument == "--tsv") {
      options.tsv = true;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--profile" && i + 2 < argc) {
      options.profile = argv[i + 1];
      options.profileCount = std::stol(argv[i + 2]);
      i += 2;
    } else {
      arguments.push_back(argument);
    }
  }
  if (options.smoke) {
    arguments.push_back("--benchmark_repetitions=1");
  }
  return arguments;
}

using Counters = std::map<std::string, double>;

// Keeps the counters of each benchmark's median (or of its one run when it ran once) and shows
// Google Benchmark's own report only when asked to.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(bool verbose) : m_verbose(verbose) {}

  bool ReportContext(const Context& context) override {
    return !m_verbose || ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        m_errors.push_back(run.run_name.function_name + ": " + run.error_message);
        continue;
      }
      Counters counters;
      for (const auto& [name, counter] : run.counters) {
        counters[name] = counter.value;
      }
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          m_medians[run.run_name.function_name] = counters;
        }
      } else {
        m_single[run.run_name.function_name] = counters;
      }
    }
    if (m_verbose) {
      ConsoleReporter::ReportRuns(runs);
    }
  }

  const std::vector<std::string>& Errors() const { return m_errors; }

  Counters Get(const std::string& name) const {
    if (const auto median = m_medians.find(name); median != m_medians.end()) {
      return median->second;
    }
    const auto single = m_single.find(name);
    return single != m_single.end() ? single->second : Counters{};
  }

 private:
  bool m_verbose;
  std::map<std::string, Counters> m_medians;
  std::map<std::string, Counters> m_single;
  std::vector<std::string> m_errors;
};

// Runs rounds of the batches for as long as Google Benchmark asks, and gives the rounds.
Rounds RunRounds(benchmark::State& state, const std::vector<Batch>& batches) {
  Rounds rounds;
  bool reverse = false;
  for (auto _ : state) {
    const std::optional<std::vector<double>> round = TimeRound(batches, reverse);
    reverse = !reverse;
    ClearSpoolerLog();
    if (!round) {
      state.SkipWithError("a request failed");
      break;
    }
    double ns = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
      ns += (*round)[i] * static_cast<double>(batches[i].count);
    }
    state.SetIterationTime(ns / 1e9);
    rounds.Add(*round);
  }
  return rounds;
}

void RunRoute(benchmark::State& state, const std::vector<Batch>& batches) {
  const Rounds rounds = RunRounds(state, batches);
  if (rounds.Count() > 0) {
    state.counters["library"] = rounds.Median(0);
    state.counters["baseline"] = rounds.Median(1);
    state.counters["ratio"] = rounds.MedianRatio(0, 1);
  }
}

std::string Indexed(const char* name, size_t index) {
  return name + std::to_string(index);
}

void RunSweep(benchmark::State& state, const ScaleSweep& sweep, const std::vector<Batch>& batches) {
  const Rounds rounds = RunRounds(state, batches);
  if (rounds.Count() == 0) {
    return;
  }
  const std::vector<ScaleTiming> figures = sweep.Figures(rounds);
  for (size_t i = 0; i < figures.size(); ++i) {
    state.counters[Indexed("library", i)] = figures[i].ns;
    state.counters[Indexed("baseline", i)] = figures[i].baselineNs;
    state.counters[Indexed("ratio", i)] = figures[i].ratio;
    state.counters[Indexed("growth", i)] = figures[i].growth;
    state.counters[Indexed("baselineGrowth", i)] = figures[i].baselineGrowth;
  }
}

// Blocks that one request takes from operator new, after a request to warm the caller's and
// the spooler's buffers up.
int CountAllocations(Route& route, Session& session, bool library) {
  const auto run = [&] { return library ? route.Library(session) : route.Baseline(session); };
  run();
  ClearSpoolerLog();
  size_t blocks = 0;
  {
    const PeakMeasure measure;
    run();
    blocks = measure.Allocations();
  }
  ClearSpoolerLog();
  return static_cast<int>(blocks);
}

// One side of one route in a plain loop, the log emptied every so often.
int Profile(const std::vector<std::unique_ptr<Route>>& routes, Session& session,
            const Options& options) {
  for (const auto& route : routes) {
    for (const bool library : {true, false}) {
      if (route->Name() + (library ? "/library" : "/baseline") != options.profile) {
        continue;
      }
      for (long i = 0; i < options.profileCount; ++i) {
        if (!(library ? route->Library(session) : route->Baseline(session))) {
          std::cerr << "korvane_bench: the request failed\n";
          return 1;
        }
        if ((i + 1) % kClearEvery == 0) {
          ClearSpoolerLog();
        }
      }
      return 0;
    }
  }
  std::cerr << "korvane_bench: no route side named " << options.profile << "\n";
  return 2;
}

void Configure(benchmark::internal::Benchmark* benchmark, const Options& options, double minTime) {
  benchmark->Unit(benchmark::kNanosecond)->UseManualTime();
  if (options.smoke) {
    benchmark->Iterations(1);
  } else {
    benchmark->MinTime(minTime);
  }
}

int Run(int argc, char** argv) {
  // glibc gives freed memory back to the kernel when the top of the heap is free and maps big
  // blocks afresh each time, so a request after a large one pays page faults for memory the
  // previous request released. The bench keeps freed memory instead, so each figure is the
  // request's own work.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  Options options;
  std::vector<std::string> arguments = Arguments(argc, argv, options);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  int count = static_cast<int>(pointers.size());
  benchmark::Initialize(&count, pointers.data());
  if (benchmark::ReportUnrecognizedArguments(count, pointers.data())) {
    return 2;
  }

  const KorvaneApi api = LinkedApi();
  BenchPrinter printer(u"Receipt Printer 80mm");
  Session session{api, printer};
  std::vector<std::unique_ptr<Route>> routes = MakeRoutes();
  const Engine engine(api);
  if (!StartSession(session, routes, engine)) {
    return 1;
  }
  if (!options.profile.empty()) {
    return Profile(routes, session, options);
  }

  // Batch sizes are fixed once, so that every repetition times the same work.
  std::vector<std::vector<Batch>> routeBatches;
  for (const auto& route : routes) {
    std::optional<std::vector<Batch>> batches =
        RouteBatches(*route, session, options.smoke ? 0 : kRouteBatchSeconds);
    ClearSpoolerLog();
    if (!batches) {
      std::cerr << "korvane_bench: " << route->Name() << ": a request failed\n";
      return 1;
    }
    routeBatches.push_back(std::move(*batches));
  }

  BenchPrinter scalePrinter(u"Receipt Printer Scaling");
  const std::vector<ScaleKind> kinds = ScaleKinds();
  std::vector<std::unique_ptr<ScaleSweep>> sweeps;
  std::vector<std::vector<Batch>> sweepBatches;
  for (const ScaleKind& kind : kinds) {
    auto sweep = std::make_unique<ScaleSweep>(kind, api, scalePrinter);
    std::string problem;
    std::optional<std::vector<Batch>> batches;
    if (sweep->Prepare(problem)) {
      batches = sweep->Batches(options.smoke ? 0 : kScaleBatchSeconds);
      problem = batches ? "" : "a request failed";
    }
    ClearSpoolerLog();
    if (!batches) {
      std::cerr << "korvane_bench: " << kind.name << ": " << problem << "\n";
      return 1;
    }
    sweepBatches.push_back(std::move(*batches));
    sweeps.push_back(std::move(sweep));
  }

  for (size_t i = 0; i < routes.size(); ++i) {
    const std::vector<Batch>* batches = &routeBatches[i];
    Configure(benchmark::RegisterBenchmark(
                  routes[i]->Name().c_str(),
                  [batches](benchmark::State& state) { RunRoute(state, *batches); }),
              options, kMinTimeSeconds);
  }
  for (size_t i = 0; i < sweeps.size(); ++i) {
    const ScaleSweep* sweep = sweeps[i].get();
    const std::vector<Batch>* batches = &sweepBatches[i];
    Configure(benchmark::RegisterBenchmark(
                  ("scale:" + sweep->Name()).c_str(),
                  [sweep, batches](benchmark::State& state) { RunSweep(state, *sweep, *batches); }),
              options, kScaleMinTimeSeconds);
  }

  Collector collector(options.verbose);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const std::string& error : collector.Errors()) {
    std::cerr << "korvane_bench: " << error << "\n";
  }
  if (!collector.Errors().empty()) {
    return 1;
  }

  Report report;
  report.spooler = "the simulated spooler (native, Google Benchmark)";
  report.machine = MachineDescription();
  report.method = options.smoke
                      ? "smoke run: one round of one request each, figures meaningless"
                      : "medians of " + std::to_string(kRepetitions) +
                            " interleaved repetitions of paired rounds (batches of at least " +
                            std::to_string(static_cast<int>(kRouteBatchSeconds * 1000)) +
                            " ms), thread CPU time per request; glibc keeps freed memory";
  for (const auto& route : routes) {
    Counters counters = collector.Get(route->Name());
    const CallCounts calls = CountCalls(*route, session);
    report.routes.push_back({route->Name(), counters["library"], counters["baseline"],
                             counters["ratio"], CountAllocations(*route, session, true),
                             CountAllocations(*route, session, false), calls.library,
                             calls.baseline});
  }
  for (const auto& sweep : sweeps) {
    Counters counters = collector.Get("scale:" + sweep->Name());
    std::vector<ScaleTiming> figures = sweep->Figures(Rounds());
    for (size_t i = 0; i < figures.size(); ++i) {
      figures[i].ns = counters[Indexed("library", i)];
      figures[i].baselineNs = counters[Indexed("baseline", i)];
      figures[i].ratio = counters[Indexed("ratio", i)];
      figures[i].growth = counters[Indexed("growth", i)];
      figures[i].baselineGrowth = counters[Indexed("baselineGrowth", i)];
      report.scaling.push_back(figures[i]);
    }
  }
  if (options.tsv) {
    PrintTsv(std::cout, report);
  } else {
    PrintTable(std::cout, report);
  }
  return 0;
}

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  return korvane::bench::Run(argc, argv);
}
