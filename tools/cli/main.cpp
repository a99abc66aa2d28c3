// korvane: the command-line tool over the library's twelve exports.
#include <exception>
#include <iostream>

#include "tools/cli/cli.h"
#include "tools/client/program_input.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  ::SetConsoleOutputCP(CP_UTF8);
#endif
  try {
    korvane::tool::ToolEnvironment environment = korvane::tool::ProgramEnvironment();
    environment.input = &std::cin;
    return korvane::tool::RunTool(korvane::tool::ProgramArguments(argc, argv), std::cout, std::cerr,
                                  environment);
  } catch (const std::exception& failure) {
    std::cerr << "korvane: " << failure.what() << '\n';
    return 1;
  }
}
