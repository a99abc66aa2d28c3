// The configuration-management module korvane_settings: brings one printer to the settings its
// arguments name and answers with one JSON result, as Ansible expects of a binary module.
#ifndef KORVANE_TOOLS_ANSIBLE_MODULE_MODULE_H
#define KORVANE_TOOLS_ANSIBLE_MODULE_MODULE_H

#include <string>

#include <nlohmann/json.hpp>

#include "tools/ansible_module/arguments.h"
#include "tools/client/printer_source.h"

namespace korvane::tool {

// Reads the printer and plans the changes; when there are any (and not in check mode), takes the
// printer for the change, plans again and writes them with read-back, putting back what was
// changed when one fails, and saves the printer. A run that changes nothing writes and creates
// nothing. The result holds `changed`, `settings_changed` and `msg` always, `printer` once one
// is chosen (in its own spelling), and `diff` in diff mode once the printer was read; on a
// failure `failed`, and after a failed write the settings put back (`rolled_back`) and those
// that could not be (`not_rolled_back`).
nlohmann::ordered_json RunSettingsModule(const ModuleArguments& arguments,
                                         const ToolEnvironment& environment);

// The module run from its arguments file: a failed result when the file is bad.
nlohmann::ordered_json RunSettingsModuleFile(const std::string& argumentsFile,
                                             const ToolEnvironment& environment);

// A failed result with `msg`.
nlohmann::ordered_json ModuleFailure(const std::string& msg);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_ANSIBLE_MODULE_MODULE_H
