#include "tools/client/windows/console_stop.h"

#include <windows.h>

#include "tools/client/stop_request.h"

namespace korvane::tool {
namespace {

// The system ends a process 5 s after the close event reached it; what is left of that time
// goes to the program's own end (its report and exit status) once the change has put back.
constexpr int kCloseWaitMs = 4000;
constexpr DWORD kCloseReportMs = 800;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (!RequestStopOfWritingChanges()) {
    // Nothing is half-written: end at once, with the status that says the program was stopped
    // (the system's own handler would end it with a status a script may take for success).
    ::TerminateProcess(::GetCurrentProcess(), kExitInterrupted);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;  // the program goes on to its end, the change first
  }
  if (WaitForWritingChanges(kCloseWaitMs)) {
    ::Sleep(kCloseReportMs);
  }
  return TRUE;
}

}  // namespace

void StopOnConsoleEvents() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace korvane::tool
