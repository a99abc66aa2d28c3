// What a program of the tool is given: its command-line arguments as UTF-8 and the environment
// variables that decide where printers are found.
#ifndef KORVANE_TOOLS_CLIENT_PROGRAM_INPUT_H
#define KORVANE_TOOLS_CLIENT_PROGRAM_INPUT_H

#include <string>
#include <vector>

#include "tools/client/printer_source.h"

namespace korvane::tool {

// The arguments after the program's name. On Windows the narrow argv is in the ANSI code page,
// so the wide command line is taken instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// KORVANE_STORE, XDG_DATA_HOME and HOME of the process.
ToolEnvironment ProgramEnvironment();

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_PROGRAM_INPUT_H
