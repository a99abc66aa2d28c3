// Windows: the console's Ctrl-C, Ctrl-Break and close event as a stop request (stop_request.h).
#ifndef KORVANE_TOOLS_CLIENT_WINDOWS_CONSOLE_STOP_H
#define KORVANE_TOOLS_CLIENT_WINDOWS_CONSOLE_STOP_H

namespace korvane::tool {

// From now on, a console event finds a change that is writing: the change stops after the value
// in flight and puts back what it wrote, and the program then ends with kExitInterrupted. With no
// change writing, the event ends the process at once with kExitInterrupted (nothing is then
// half-written). The close event ends the process when its handler returns, so the handler
// waits for the put-back first, within the few seconds the system grants it.
void StopOnConsoleEvents();

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_WINDOWS_CONSOLE_STOP_H
