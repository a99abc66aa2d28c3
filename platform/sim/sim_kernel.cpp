// The simulated kernel: the calling thread's last error and recursive critical sections.
#include <memory>
#include <mutex>

#include "platform/sim/win_api.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

std::recursive_mutex& MutexOf(CRITICAL_SECTION* section) {
  return *static_cast<std::recursive_mutex*>(section->impl);
}

}  // namespace

DWORD GetLastError() {
  return t_lastError;
}

void SetLastError(DWORD error) {
  t_lastError = error;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  section->impl = std::make_unique<std::recursive_mutex>().release();
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  MutexOf(section).lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  MutexOf(section).unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  // Takes the mutex back into an owner, which frees it.
  std::unique_ptr<std::recursive_mutex> owner(static_cast<std::recursive_mutex*>(section->impl));
  section->impl = nullptr;
}
