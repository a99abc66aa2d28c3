// korvane_settings: the Ansible module, run as Ansible runs a binary module: with the path of a
// JSON file of its arguments, answering with one JSON result on standard output.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/ansible_module/module.h"
#include "tools/client/program_input.h"
#include "tools/client/sim_faults.h"

namespace {

using json = nlohmann::ordered_json;

json Run(int argc, char** argv) {
  const std::vector<std::string> arguments = korvane::tool::ProgramArguments(argc, argv);
  if (arguments.size() != 1) {
    return korvane::tool::ModuleFailure(
        "korvane_settings expects one argument: the path of its JSON arguments file");
  }
  std::string error;
  if (!korvane::tool::ArmSimulatedFaults(korvane::tool::SimulatedFaultVariable(), error)) {
    return korvane::tool::ModuleFailure(error);
  }
  return korvane::tool::RunSettingsModuleFile(arguments.front(),
                                              korvane::tool::ProgramEnvironment());
}

}  // namespace

int main(int argc, char** argv) {
  json result;
  try {
    result = Run(argc, argv);
  } catch (const std::exception& failure) {
    result = korvane::tool::ModuleFailure(std::string("korvane_settings: ") + failure.what());
  }
  std::cout << result.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  return result.value("failed", false) ? 1 : 0;
}
