// The bench printer in the simulated spooler.
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/bench_printer.h"
#include "platform/sim/sim_spooler.h"

namespace korvane::bench {
namespace {

// Keeps the log lines in ASCII: a unit from 0x80 up becomes one '?', so "Zoë" gives "Zo?" and a
// surrogate pair gives two marks.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) {
    narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return narrow;
}

}  // namespace

// The simulated spooler keeps the printer itself; nothing more is needed.
struct BenchPrinter::Installation {};

BenchPrinter::BenchPrinter(const std::u16string& name) : m_name(name) {
  sim::Spooler& spooler = sim::Spooler::Get();
  // The printer has to exist before its DEVMODEs can be set and before it is opened. The per-user
  // and the global DEVMODE get the same bytes.
  spooler.AddPrinter(name);
  const Bytes devMode = MakeDevMode(name);
  spooler.SetUserDevMode(name, devMode);
  spooler.SetGlobalDevMode(name, devMode);
  m_handle = spooler.Open(name, PRINTER_ALL_ACCESS);
}

BenchPrinter::~BenchPrinter() {
  // The handle is closed while its printer still exists; the removal follows.
  ClosePrinter(m_handle);
  sim::Spooler::Get().RemovePrinter(m_name);
}

// The simulated spooler logs every call by itself.
struct SpoolerLogging::Hooks {};
// Defined here, after Hooks is complete, because the unique_ptr member needs the whole type to
// destroy it.
SpoolerLogging::SpoolerLogging() = default;
SpoolerLogging::~SpoolerLogging() = default;

bool SpoolerKeepsLog() {
  return true;
}

void ClearSpoolerLog() {
  sim::Spooler::Get().ClearCalls();
}

std::vector<std::string> SpoolerLog() {
  std::vector<std::string> lines;
  for (const sim::Call& call : sim::Spooler::Get().Calls()) {
    std::ostringstream line;
    line << call.function << " handle " << call.handle << " level " << call.level << " name \""
         << Narrow(call.name) << "\" size " << call.size << " result " << call.result;
    lines.push_back(line.str());
  }
  return lines;
}

std::string MachineDescription() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string model = "unknown processor";
  while (std::getline(cpuinfo, line)) {
    // rfind with position 0 tests only the start of the line. The first match ends the loop, so
    // the model named is that of the first processor listed.
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        // Skips the spaces after the colon, so "model name : X" gives "X".
        model = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      break;
    }
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical processors";
}

}  // namespace korvane::bench
