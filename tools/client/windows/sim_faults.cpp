// Windows: there is no simulated spooler, so there is nothing to arm.
#include "tools/client/sim_faults.h"

namespace korvane::tool {

std::optional<std::string> SimulatedFaultVariable() {
  return std::nullopt;
}

bool ArmSimulatedFaults(const std::optional<std::string>& /*variable*/, std::string& /*error*/) {
  return true;
}

bool ProtocolFaultArmed(ProtocolFault /*fault*/) {
  return false;
}

void StopIfArmed(ProtocolFault /*fault*/) {}

}  // namespace korvane::tool
