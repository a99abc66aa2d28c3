/*
 * One process-wide state holds a stop flag and a count of changes that are writing, both guarded
 * by the same mutex. WritingChange objects raise and lower the count, and a waiter sleeps on the
 * condition variable until it is zero. Nothing here clears the flag once it is set.
 */
#include "tools/client/stop_request.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvane::tool {
namespace {

struct StopState {
  std::mutex mutex;
  std::condition_variable ended;  // a change stopped writing
  bool requested = false;
  int writing = 0;
};

StopState& State() {
  static StopState state;
  return state;
}

}  // namespace

void RequestStop() {
  RequestStopOfWritingChanges();
}

bool StopRequested() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.requested;
}

bool RequestStopOfWritingChanges() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.requested = true;
  return state.writing > 0;
}

bool WaitForWritingChanges(int milliseconds) {
  StopState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  // The predicate is tested before sleeping, so a zero count returns true at once; on timeout the
  // result is the predicate's last value.
  return state.ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [&] { return state.writing == 0; });
}

WritingChange::WritingChange() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.writing;
}

WritingChange::~WritingChange() {
  StopState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.writing;
  }
  state.ended.notify_all();
}

}  // namespace korvane::tool
