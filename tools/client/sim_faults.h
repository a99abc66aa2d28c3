// A test instrument of the simulated spooler, for tests that run the module as its own process:
// the Linux build reads KORVANE_SIM_FAULT and makes the simulated spooler refuse the calls it
// names, as a printer that refuses a write would, or makes a step of a change's protocol fail or
// end the process there, as a kill would. The Windows build has no simulated spooler and ignores
// the faults of its calls; the protocol's steps it knows too.
//
//   KORVANE_SIM_FAULT=FUNCTION[:NAME]   every call of FUNCTION (for printer-data calls, only
//                                       those of value NAME) fails with ERROR_ACCESS_DENIED
//   KORVANE_SIM_FAULT=journal-append    every append to a change journal fails
//   KORVANE_SIM_FAULT=stop-before-save  the process is killed after a change's writes, before the
//                                       printer is saved (and its journal's record ends it)
//   KORVANE_SIM_FAULT=stop-after-save   the process is killed after the printer was saved,
//                                       before the journal's record ends the change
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

// The steps of a change's protocol that a fault can be put at.
enum class ProtocolFault { kJournalAppend, kStopBeforeSave, kStopAfterSave };

// Whether the fault is armed in this process.
bool ProtocolFaultArmed(ProtocolFault fault);
// Ends the process at once (SIGKILL), when `fault` is armed.
void StopIfArmed(ProtocolFault fault);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_SIM_FAULTS_H
