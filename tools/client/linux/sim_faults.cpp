// Linux: the fault goes to the simulated spooler.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/sim/sim_spooler.h"
#include "tools/client/sim_faults.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

// Atomic, so that arming and testing need no lock.
std::atomic<int> g_protocolFaults{0};  // one bit per ProtocolFault

// The enumerator's value is the bit's position: value 2 gives 4. Each value must stay below the
// width of an int.
int Bit(ProtocolFault fault) {
  return 1 << static_cast<int>(fault);
}

}  // namespace

bool ProtocolFaultArmed(ProtocolFault fault) {
  return (g_protocolFaults.load() & Bit(fault)) != 0;
}

// SIGKILL cannot be caught, so no destructor or exit handler runs and whatever is on disk stays as
// it was at this point.
void StopIfArmed(ProtocolFault fault) {
  if (ProtocolFaultArmed(fault)) {
    ::kill(::getpid(), SIGKILL);
  }
}

std::optional<std::string> SimulatedFaultVariable() {
  const char* value = std::getenv("KORVANE_SIM_FAULT");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Unset and empty both arm nothing and succeed. The step names are matched whole; any other text
// is taken as a spooler function, with an optional name after the colon.
bool ArmSimulatedFaults(const std::optional<std::string>& variable, std::string& error) {
  if (!variable || variable->empty()) {
    return true;
  }
  constexpr std::pair<const char*, ProtocolFault> kSteps[] = {
      {"journal-append", ProtocolFault::kJournalAppend},
      {"stop-before-save", ProtocolFault::kStopBeforeSave},
      {"stop-after-save", ProtocolFault::kStopAfterSave}};
  for (const auto& [name, fault] : kSteps) {
    if (*variable == name) {
      g_protocolFaults |= Bit(fault);
      return true;
    }
  }
  // The first colon splits, so "F:a:b" gives function "F" and name "a:b". Without a colon, substr
  // takes the whole text and no name is set.
  const size_t colon = variable->find(':');
  sim::Fault fault;
  fault.function = variable->substr(0, colon);
  fault.error = ERROR_ACCESS_DENIED;
  fault.sticky = true;  // the retry after reopening the printer is refused too
  if (colon != std::string::npos) {
    std::u16string name;
    // A colon promises a name, so "F:" is refused, as is text that does not convert to UTF-16.
    if (!Utf8ToUtf16(variable->substr(colon + 1), name) || name.empty()) {
      error = "KORVANE_SIM_FAULT: expected FUNCTION[:NAME], found \"" + *variable + "\"";
      return false;
    }
    fault.name = std::move(name);
  }
  if (fault.function.empty()) {
    error = "KORVANE_SIM_FAULT: expected FUNCTION[:NAME], found \"" + *variable + "\"";
    return false;
  }
  sim::Spooler::Get().Inject(fault);
  return true;
}

}  // namespace korvane::tool
