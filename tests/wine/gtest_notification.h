// Included before every source of the Win32 test programs and of GoogleTest itself.
// GoogleTest's Notification uses std::mutex and std::condition_variable, which the win32 thread
// model of mingw-w64's GCC 12 does not provide. GoogleTest takes a Notification of ours when
// GTEST_HAS_NOTIFICATION_ is set. GoogleTest uses it only to start threads of its own, which
// these programs never create, so waiting by spinning on a flag is enough.
#ifndef KORVANE_TESTS_WINE_GTEST_NOTIFICATION_H
#define KORVANE_TESTS_WINE_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#include <atomic>

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { m_notified.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!m_notified.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::atomic<bool> m_notified{false};
};

}  // namespace testing::internal

#define GTEST_HAS_NOTIFICATION_ 1
#endif  // __cplusplus

#endif  // KORVANE_TESTS_WINE_GTEST_NOTIFICATION_H
