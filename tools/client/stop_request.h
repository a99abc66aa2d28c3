// A request to stop the program (on Windows the console's Ctrl-C, Ctrl-Break or close), and the
// changes that must finish their own way first: a change that is writing stops after the value
// in flight, puts back what it wrote and says so, rather than be cut off half-written.
#ifndef KORVANE_TOOLS_CLIENT_STOP_REQUEST_H
#define KORVANE_TOOLS_CLIENT_STOP_REQUEST_H

namespace korvane::tool {

// The exit status of a program stopped by a stop request, as a shell gives one ended by SIGINT.
inline constexpr int kExitInterrupted = 130;

// Asks every change of the process to stop; lasts until the process ends. Not for a signal
// handler (it takes a lock): a handler's own thread, such as the console's, may call it.
void RequestStop();
bool StopRequested();

// Requests a stop, and tells whether a change is writing: one that will stop by itself, so the
// caller (the console's handler) keeps the process alive until WaitForWritingChanges says so.
bool RequestStopOfWritingChanges();

// Waits until no change is writing, at most `milliseconds`; false when one still is.
bool WaitForWritingChanges(int milliseconds);

// Held by a change from before its first write to the end of its put-back: while one lives, a
// stop request is left to it.
class WritingChange {
 public:
  WritingChange();
  WritingChange(const WritingChange&) = delete;
  WritingChange& operator=(const WritingChange&) = delete;
  ~WritingChange();
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_STOP_REQUEST_H
