// Linux: getrandom(), malloc_trim(), isatty(), a file of mode 0600, xdg-open, and SIGINT/SIGTERM
// taken by sigwait().
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

void GiveBackFreeMemory() {
  ::malloc_trim(0);
}

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool PrivateFile::Open(const std::string& path, std::string& error) {
  const int file =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + " is not a regular file";
  } else if (status.st_uid != ::geteuid()) {
    error = path + " belongs to another account";
  } else if ((status.st_mode & 077) != 0) {
    error =
        path +
        " can be read or written by other accounts: remove it, or make it yours alone (chmod 600)";
  } else {
    m_path = path;
    m_handle = file;
    return true;
  }
  ::close(file);
  return false;
}

bool PrivateFile::Append(const std::string& line, std::string& error) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(static_cast<int>(m_handle), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      error = "cannot write to " + m_path + ": " + std::strerror(errno);
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

PrivateFile::~PrivateFile() {
  if (m_handle >= 0) {
    ::close(static_cast<int>(m_handle));
  }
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
  // The opener's own messages (several lines when it finds no browser) are not shown: the
  // failure is said in one line below.
  posix_spawn_file_actions_t actions;
  if (attributes.Get() == nullptr || ::posix_spawn_file_actions_init(&actions) != 0) {
    error = "cannot prepare the start of xdg-open";
    return false;
  }
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int started = ::posix_spawnp(&child, program, &actions, attributes.Get(), argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  const std::string notInstalled =
      "no browser could be opened: xdg-open is not installed; open the address yourself";
  if (started == ENOENT) {
    error = notInstalled;
    return false;
  }
  if (started != 0) {
    error = std::string("no browser could be opened: cannot start xdg-open: ") +
            std::strerror(started) + "; open the address yourself";
    return false;
  }
  // The opener ends at once when it finds no browser. Some return only when the browser ends:
  // one that still runs after a few seconds has started one, and is reaped aside.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return true;
  }
  // 127: the program could not be started in the child (where the spawn cannot tell the parent).
  if (ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    error = notInstalled;
    return false;
  }
  if (ended == child && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    error =
        "no browser could be opened on this machine (xdg-open found none); open the address "
        "yourself";
    return false;
  }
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
