// The arguments of the configuration-management module, from the JSON file that Ansible writes
// for a binary module. The file is outside input: its size, its depth and every argument's type
// are checked, and an argument the module does not know is refused.
#ifndef KORVANE_TOOLS_ANSIBLE_MODULE_ARGUMENTS_H
#define KORVANE_TOOLS_ANSIBLE_MODULE_ARGUMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/client/apply.h"

namespace korvane::tool {

// The most bytes an arguments file may hold. Its JSON is nested at most kJsonDepthMaximum deep.
inline constexpr size_t kModuleArgumentsLimit = 4 * 1024 * 1024;

struct ModuleArguments {
  std::optional<std::u16string> printer;  // none: the default printer, else the only one
  std::optional<std::string> store;       // Linux: the folder of simulated printers
  std::vector<Setting> settings;          // from `settings` or from the export file `src`
  std::optional<std::string> undo;        // the change id whose before-values are wanted
  std::optional<std::string> message;     // the change's note in the printer's journal
  uint64_t journalLimit = 0;              // the journal's size before it moves (0: default)
  std::string play;                       // _korvane_play, _korvane_task: from the action plugin
  std::string task;
  bool checkMode = false;  // _ansible_check_mode: write nothing
  bool diff = false;       // _ansible_diff: report before and after
};

// Parses and checks the text of an arguments file; `src` is read here, so that every problem is
// found before a printer is touched. False with `error` naming the argument at fault.
bool ParseModuleArguments(std::string_view text, ModuleArguments& arguments, std::string& error);

// Reads the arguments file, at most kModuleArgumentsLimit bytes, and parses it.
bool ReadModuleArguments(const std::string& file, ModuleArguments& arguments, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_ANSIBLE_MODULE_ARGUMENTS_H
