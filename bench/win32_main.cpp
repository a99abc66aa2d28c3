// The Windows bench (32-bit or 64-bit, as built): korvane.dll loaded as a configuration utility
// loads it, over Wine's spooler (or a real one), timed with the bench's own harness; the spooler
// calls of each side counted from the bench's own log of them.
//
//   korvane_bench.exe [--smoke] [--tsv] [--rounds N]
//
// Each route is timed in rounds of a batch of the library's requests and a batch of the
// baseline's, the order alternating; each scaling kind in rounds that time every size. The
// figures are medians over the rounds. --smoke runs one round of one request each, so the bench
// is known to work; --tsv prints the lines scripts/bench merges.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/bench_printer.h"
#include "bench/harness.h"
#include "bench/korvane_api.h"
#include "bench/report.h"
#include "bench/routes.h"
#include "bench/scaling.h"
#include "tests/wine/korvane_dll.h"

namespace korvane::bench {
namespace {

KorvaneApi LoadedApi(const wine::KorvaneDll& dll) {
  KorvaneApi api;
  api.Initialize = dll.Initialize;
  api.Finalize = dll.Finalize;
  api.CreateDriverSetting = dll.CreateDriverSetting;
  api.DeleteDriverSetting = dll.DeleteDriverSetting;
  api.GetValue = dll.GetValue;
  api.SetValue = dll.SetValue;
  api.GetArray = dll.GetArray;
  api.SetArray = dll.SetArray;
  return api;
}

struct Options {
  bool smoke = false;
  bool tsv = false;
  int rounds = 30;
  int scaleRounds = 15;
  double batchSeconds = 0.005;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--smoke") {
      options.smoke = true;
    } else if (argument == "--tsv") {
      options.tsv = true;
    } else if (argument == "--rounds" && i + 1 < argc) {
      options.rounds = std::stoi(argv[++i]);
      options.scaleRounds = options.rounds;
    } else {
      std::cerr << "usage: korvane_bench.exe [--smoke] [--tsv] [--rounds N]\n";
      return false;
    }
  }
  return true;
}

int Run(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    return 2;
  }
  const wine::KorvaneDll dll;
  const KorvaneApi api = LoadedApi(dll);

  BenchPrinter printer(u"Receipt Printer 80mm");
  Session session{api, printer};
  std::vector<std::unique_ptr<Route>> routes = MakeRoutes();
  const Engine engine(api);
  if (!StartSession(session, routes, engine)) {
    return 1;
  }

  // Batch sizes are fixed once, so that every round times the same work.
  const double batchSeconds = options.smoke ? 0 : options.batchSeconds;
  const int rounds = options.smoke ? 1 : options.rounds;
  Report report;
  report.spooler = sizeof(void*) == 8 ? "Wine's spooler (win64 under 64-bit Wine, own harness)"
                                      : "Wine's spooler (win32 under Wine, own harness)";
  report.machine = MachineDescription();
  report.method = options.smoke ? "smoke run: one round of one request each, figures meaningless"
                                : "medians of " + std::to_string(rounds) +
                                      " paired rounds (batches of at least " +
                                      std::to_string(static_cast<int>(batchSeconds * 1000)) +
                                      " ms), wall time per request";
  for (const auto& route : routes) {
    const std::optional<std::vector<Batch>> batches = RouteBatches(*route, session, batchSeconds);
    Rounds timed;
    for (int round = 0; batches && round < rounds; ++round) {
      const std::optional<std::vector<double>> times = TimeRound(*batches, round % 2 == 1);
      if (!times) {
        break;
      }
      timed.Add(*times);
    }
    if (!batches || timed.Count() != static_cast<size_t>(rounds)) {
      std::cerr << "korvane_bench: " << route->Name() << ": a request failed while timed\n";
      return 1;
    }
    const CallCounts calls = CountCalls(*route, session);
    report.routes.push_back({route->Name(), timed.Median(0), timed.Median(1),
                             timed.MedianRatio(0, 1), -1, -1, calls.library, calls.baseline});
  }

  BenchPrinter scalePrinter(u"Receipt Printer Scaling");
  const std::vector<ScaleKind> kinds = ScaleKinds();
  for (const ScaleKind& kind : kinds) {
    ScaleSweep sweep(kind, api, scalePrinter);
    std::string problem;
    if (!sweep.Prepare(problem)) {
      std::cerr << "korvane_bench: " << kind.name << ": " << problem << "\n";
      return 1;
    }
    const std::optional<std::vector<Batch>> batches = sweep.Batches(batchSeconds);
    Rounds timed;
    for (int round = 0; batches && round < options.scaleRounds; ++round) {
      const std::optional<std::vector<double>> times = TimeRound(*batches, round % 2 == 1);
      if (!times) {
        break;
      }
      timed.Add(*times);
      if (options.smoke) {
        break;
      }
    }
    if (!batches || timed.Count() == 0) {
      std::cerr << "korvane_bench: " << kind.name << ": a request failed while timed\n";
      return 1;
    }
    for (const ScaleTiming& row : sweep.Figures(timed)) {
      report.scaling.push_back(row);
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
  try {
    return korvane::bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "korvane_bench: " << error.what() << "\n";
    return 1;
  }
}
