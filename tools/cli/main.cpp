// korvane: the command-line tool over the library's twelve exports.
#include <exception>
#include <iostream>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/cli/cli.h"
#include "tools/client/program_input.h"
#include "tools/client/sim_faults.h"
#include "tools/client/stop_request.h"
#if defined(_WIN32)
#include "tools/client/windows/console_stop.h"
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  ::SetConsoleOutputCP(CP_UTF8);
  // Standard output ends its lines with LF, as the files the tool writes do, so that `export >
  // FILE` writes what `export FILE` writes (the C runtime's text mode would make each LF CR LF).
  ::_setmode(::_fileno(stdout), _O_BINARY);
  korvane::tool::StopOnConsoleEvents();
#endif
  try {
    // A test instrument of the simulated spooler (Linux); nothing on Windows.
    std::string faultError;
    if (!korvane::tool::ArmSimulatedFaults(korvane::tool::SimulatedFaultVariable(), faultError)) {
      std::cerr << "korvane: " << faultError << '\n';
      return 2;
    }
    korvane::tool::ToolEnvironment environment = korvane::tool::ProgramEnvironment();
    environment.input = &std::cin;
    const int status = korvane::tool::RunTool(korvane::tool::ProgramArguments(argc, argv),
                                              std::cout, std::cerr, environment);
    // A change stopped by a stop request has put back what it wrote and said so.
    return korvane::tool::StopRequested() ? korvane::tool::kExitInterrupted : status;
  } catch (const std::exception& failure) {
    std::cerr << "korvane: " << failure.what() << '\n';
    return 1;
  }
}
