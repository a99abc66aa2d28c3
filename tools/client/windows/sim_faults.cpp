// Windows: there is no simulated spooler, so a fault of a spooler call is ignored; the steps of a
// change's protocol can be made to fail or end the process as on Linux, for the tests that run
// the same change on both.
#include <windows.h>

#include <atomic>
#include <utility>

#include "tools/client/sim_faults.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

std::atomic<int> g_protocolFaults{0};  // one bit per ProtocolFault

int Bit(ProtocolFault fault) {
  return 1 << static_cast<int>(fault);
}

// The status of a process ended by SIGKILL, as a shell gives it.
constexpr UINT kKilledStatus = 137;

}  // namespace

std::optional<std::string> SimulatedFaultVariable() {
  wchar_t value[64];
  const DWORD length = ::GetEnvironmentVariableW(L"KORVANE_SIM_FAULT", value, 64);
  if (length == 0 || length >= 64) {
    return std::nullopt;  // unset, or longer than any step's name
  }
  return ToUtf8(std::u16string(value, value + length));
}

bool ArmSimulatedFaults(const std::optional<std::string>& variable, std::string& /*error*/) {
  constexpr std::pair<const char*, ProtocolFault> kSteps[] = {
      {"journal-append", ProtocolFault::kJournalAppend},
      {"stop-before-save", ProtocolFault::kStopBeforeSave},
      {"stop-after-save", ProtocolFault::kStopAfterSave}};
  for (const auto& [name, fault] : kSteps) {
    if (variable && *variable == name) {
      g_protocolFaults |= Bit(fault);
    }
  }
  return true;
}

bool ProtocolFaultArmed(ProtocolFault fault) {
  return (g_protocolFaults.load() & Bit(fault)) != 0;
}

void StopIfArmed(ProtocolFault fault) {
  if (ProtocolFaultArmed(fault)) {
    ::TerminateProcess(::GetCurrentProcess(), kKilledStatus);
  }
}

}  // namespace korvane::tool
