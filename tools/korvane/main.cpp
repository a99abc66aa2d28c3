// korvane: the command-line tool over the library's twelve exports.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/korvane/cli.h"
#include "tools/korvane/text.h"

#if defined(_WIN32)
#include <shellapi.h>
#endif

namespace {

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The arguments as UTF-8. On Windows the narrow argv is in the ANSI code page, so the wide
// command line is taken instead.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) {
      arguments.push_back(korvane::tool::ToUtf8(korvane::FromWide(wide[i])));
    }
    ::LocalFree(wide);
  }
  return arguments;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  ::SetConsoleOutputCP(CP_UTF8);
#endif
  try {
    const korvane::tool::ToolEnvironment environment{
        Environment("KORVANE_STORE"), Environment("XDG_DATA_HOME"), Environment("HOME")};
    return korvane::tool::RunTool(Arguments(argc, argv), std::cout, std::cerr, environment);
  } catch (const std::exception& failure) {
    std::cerr << "korvane: " << failure.what() << '\n';
    return 1;
  }
}
