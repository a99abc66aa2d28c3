// A test instrument of the simulated spooler, for tests that run the module as its own process:
// the Linux build reads KORVANE_SIM_FAULT and makes the simulated spooler refuse the calls it
// names, as a printer that refuses a write would. The Windows build has no simulated spooler and
// ignores the variable.
//
//   KORVANE_SIM_FAULT=FUNCTION[:NAME]   every call of FUNCTION (for printer-data calls, only
//                                       those of value NAME) fails with ERROR_ACCESS_DENIED
#ifndef KORVANE_TOOLS_CLIENT_SIM_FAULTS_H
#define KORVANE_TOOLS_CLIENT_SIM_FAULTS_H

#include <optional>
#include <string>

namespace korvane::tool {

// Arms the fault that `variable` (the value of KORVANE_SIM_FAULT, when set) names. False with
// `error` set when it names none.
bool ArmSimulatedFaults(const std::optional<std::string>& variable, std::string& error);

// The value of KORVANE_SIM_FAULT in this process.
std::optional<std::string> SimulatedFaultVariable();

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_SIM_FAULTS_H
