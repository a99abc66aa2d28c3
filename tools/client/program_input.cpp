/*
 * Gathers what the process was started with, as UTF-8 arguments and optional environment values.
 */
#include "tools/client/program_input.h"

#include <cstdlib>
#include <optional>

#if defined(_WIN32)
#include "platform/platform.h"
// After windows.h, which platform.h includes.
#include <shellapi.h>

#include "tools/client/text.h"
#endif

namespace korvane::tool {
namespace {

// An unset variable gives nullopt and one set to nothing gives an empty string, so the two stay
// distinct.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // A failed split gives null, and the argument list then stays empty.
  if (wide != nullptr) {
    // Index 0 is the program's name, so "tool get x" gives "get" and "x".
    for (int i = 1; i < count; ++i) {
      arguments.push_back(ToUtf8(korvane::FromWide(wide[i])));
    }
    ::LocalFree(wide);
  }
  return arguments;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

ToolEnvironment ProgramEnvironment() {
  return ToolEnvironment{Variable("KORVANE_STORE"), Variable("XDG_DATA_HOME"), Variable("HOME")};
}

}  // namespace korvane::tool
