// The command line of the tool: parses the arguments, finds and opens the printer, runs the
// command and returns the exit status.
#ifndef KORVANE_TOOLS_CLI_CLI_H
#define KORVANE_TOOLS_CLI_CLI_H

#include <ostream>
#include <string>
#include <vector>

#include "tools/client/printer_source.h"

namespace korvane::tool {

// `arguments` are UTF-8, without the program's name. Returns 0 on success, 1 when a request
// failed, 2 for a usage error.
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            const ToolEnvironment& environment);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLI_CLI_H
