#include "platform/sim/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace korvane::sim {
namespace {

using Clock = std::chrono::steady_clock;

// This process's turn on each lock file, by its path.
std::timed_mutex& TurnOf(const std::filesystem::path& lockFile) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> turns;
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(lockFile, error);
  if (error) {
    key = std::filesystem::absolute(lockFile, error).lexically_normal();
  }
  const std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<std::timed_mutex>& turn = turns[key.string()];
  if (!turn) {
    turn = std::make_unique<std::timed_mutex>();
  }
  return *turn;
}

std::string WaitText(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s"
                                  : std::to_string(wait.count()) + " ms";
}

bool Fail(StoreProblem& problem, std::string message) {
  problem.line = 0;
  problem.message = std::move(message);
  return false;
}

bool Busy(StoreProblem& problem, std::chrono::milliseconds wait) {
  return Fail(problem, "the printer is busy: another command is using it (gave up after " +
                           WaitText(wait) + ")");
}

// Opens the lock file without blocking (a FIFO put in its place would hold the open forever) and
// keeps it only when it is a regular file. A writer makes it when there is none: owned and
// readable like the printer's file, so that whoever may read the printer may lock it (a shared
// lock needs only read access). A reader never makes it. -1 with errno set, ENOTSUP for a file
// that is not a regular one.
int OpenLockFile(const std::filesystem::path& file, const std::filesystem::path& lockFile,
                 LockMode mode) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd =
      mode == LockMode::kExclusive ? ::open(lockFile.c_str(), flags | O_CREAT | O_EXCL, 0644) : -1;
  if (fd >= 0) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
      // Best effort: only the owner of a file or root can do either.
      if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
        errno = 0;
      }
      ::fchmod(fd, status.st_mode & 0666);
    }
    return fd;
  }
  if (mode == LockMode::kExclusive && errno != EEXIST) {
    return -1;
  }
  fd = ::open(lockFile.c_str(), flags);
  if (fd < 0) {
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = ENOTSUP;
    return -1;
  }
  return fd;
}

}  // namespace

StoreLock::~StoreLock() {
  if (m_fd >= 0) {
    ::close(m_fd);  // releases the lock
  }
}

std::filesystem::path StoreLock::LockFileOf(const std::filesystem::path& file) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a
  // temporary string.
  std::string name = ".";
  name += file.filename().string();
  name += ".lock";
  return file.parent_path() / name;
}

std::unique_ptr<StoreLock> StoreLock::Acquire(const std::filesystem::path& file, LockMode mode,
                                              std::chrono::milliseconds wait,
                                              StoreProblem& problem) {
  problem.file = file;
  const Clock::time_point deadline = Clock::now() + wait;
  const std::filesystem::path lockFile = LockFileOf(file);
  std::unique_lock<std::timed_mutex> turn(TurnOf(lockFile), std::defer_lock);
  if (!turn.try_lock_until(deadline)) {
    Busy(problem, wait);
    return nullptr;
  }
  const int fd = OpenLockFile(file, lockFile, mode);
  if (fd < 0) {
    const int code = errno;
    // A reader reads without a lock when there is no lock file (no writer ever made one) or it
    // may not open it: saves replace the printer's file by a rename, so it sees one whole
    // version either way.
    if (mode == LockMode::kShared && (code == ENOENT || code == EACCES || code == EPERM)) {
      return std::unique_ptr<StoreLock>(new StoreLock(std::move(turn), -1));
    }
    Fail(problem, "cannot open the lock file " + lockFile.filename().string() + ": " +
                      (code == ENOTSUP ? std::string("it is not a regular file")
                                       : std::generic_category().message(code)));
    return nullptr;
  }
  std::unique_ptr<StoreLock> lock(new StoreLock(std::move(turn), fd));
  const int operation = (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  std::chrono::milliseconds pause{1};
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      Fail(problem, "cannot lock " + lockFile.filename().string() + ": " +
                        std::generic_category().message(errno));
      return nullptr;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      Busy(problem, wait);
      return nullptr;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    // Short pauses: a request holds a printer for milliseconds.
    pause = std::min(pause * 2, std::chrono::milliseconds(4));
  }
  return lock;
}

}  // namespace korvane::sim
