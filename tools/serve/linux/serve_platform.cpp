// Linux: getrandom(), xdg-open, and SIGINT/SIGTERM taken by sigwait().
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/serve/serve_platform.h"

extern char** environ;

namespace korvane::tool::serve {
namespace {

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

sigset_t g_previousMask;
pthread_t g_waitingThread;

// Spawn attributes that give the child this thread's signal mask without the interrupt signals,
// which the server blocks for its own wait: the browser that the child may start takes Ctrl-C.
class SpawnAttributes {
 public:
  SpawnAttributes() : m_made(::posix_spawnattr_init(&m_attributes) == 0) {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ::sigdelset(&mask, SIGINT);
    ::sigdelset(&mask, SIGTERM);
    m_ready = m_made && ::posix_spawnattr_setsigmask(&m_attributes, &mask) == 0 &&
              ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK) == 0;
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (m_made) {
      ::posix_spawnattr_destroy(&m_attributes);
    }
  }

  // Null when the attributes could not be made.
  const posix_spawnattr_t* Get() const { return m_ready ? &m_attributes : nullptr; }

 private:
  posix_spawnattr_t m_attributes;
  bool m_made;
  bool m_ready = false;
};

}  // namespace

bool SystemRandom(uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

BrowserLauncher::~BrowserLauncher() {
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
}

bool BrowserLauncher::Open(const std::string& url, std::string& error) {
  std::string folder = (std::filesystem::temp_directory_path() / "korvane-serve-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {  // made with mode 0700
    error = std::string("cannot make a private folder: ") + std::strerror(errno);
    return false;
  }
  m_folder = folder;
  const std::string file = folder + "/open.html";
  {
    std::ofstream page(file, std::ios::binary | std::ios::trunc);
    page << "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url="
         << url << "\"><title>korvane</title>\n";
    if (!page) {
      error = "cannot write " + file;
      return false;
    }
  }
  ::chmod(file.c_str(), 0600);
  char program[] = "xdg-open";
  std::string argument = file;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t child = 0;
  const SpawnAttributes attributes;
  if (attributes.Get() == nullptr) {
    error = "cannot prepare the start of xdg-open";
    return false;
  }
  const int started = ::posix_spawnp(&child, program, nullptr, attributes.Get(), argv, environ);
  if (started != 0) {
    error = std::string("cannot start xdg-open: ") + std::strerror(started);
    return false;
  }
  // Reaped aside: some openers return only when the browser ends.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return true;
}

InterruptWaiter::InterruptWaiter() {
  const sigset_t signals = InterruptSignals();
  g_waitingThread = ::pthread_self();
  ::pthread_sigmask(SIG_BLOCK, &signals, &g_previousMask);
}

InterruptWaiter::~InterruptWaiter() {
  // What came after the wait (a second Ctrl-C, Interrupt() from the ending server) is taken here,
  // so that it does not end the process once the signals are unblocked.
  const sigset_t signals = InterruptSignals();
  const timespec none{0, 0};
  while (::sigtimedwait(&signals, nullptr, &none) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &g_previousMask, nullptr);
}

void InterruptWaiter::Wait() {
  const sigset_t signals = InterruptSignals();
  int signal = 0;
  while (::sigwait(&signals, &signal) != 0) {
  }
}

void InterruptWaiter::Interrupt() {
  ::pthread_kill(g_waitingThread, SIGTERM);
}

}  // namespace korvane::tool::serve
