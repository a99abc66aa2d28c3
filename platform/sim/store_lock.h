// The lock that one request holds on a printer's file of the store, from loading the printer to
// saving it: an advisory lock (flock) on a lock file beside the printer's file, shared for a
// request that only reads the printer, exclusive for one that changes it. The printer's file
// itself cannot carry the lock, as every save replaces it by a new file.
#ifndef KORVANE_PLATFORM_SIM_STORE_LOCK_H
#define KORVANE_PLATFORM_SIM_STORE_LOCK_H

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/sim/printer_store.h"

namespace korvane::sim {

enum class LockMode { kShared, kExclusive };

// How long a request waits for another that holds the printer.
inline constexpr std::chrono::milliseconds kLockWait{10000};

class StoreLock {
 public:
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

  // The lock file of a printer's file: ".NAME.lock" beside it.
  static std::filesystem::path LockFileOf(const std::filesystem::path& file);

  // Takes the lock of `file` in `mode`, waiting up to `wait` for holders of the other kind (or,
  // for kExclusive, of any kind). Within one process, holders of one file take turns whatever the
  // mode, as they load the printer into the process's one simulated spooler. Only kExclusive
  // makes the lock file; a reader takes a shared lock on it when it exists and it may open it,
  // and otherwise reads without one (saves replace the file by a rename, so a reader sees one
  // whole version of it either way), so reading creates no file and needs no write access to the
  // store. Null with `problem` set when the printer stays busy, or the lock file cannot be made
  // or is not a regular file (it is opened without blocking, so a FIFO cannot hang the request).
  static std::unique_ptr<StoreLock> Acquire(const std::filesystem::path& file, LockMode mode,
                                            std::chrono::milliseconds wait, StoreProblem& problem);

 private:
  StoreLock(std::unique_lock<std::timed_mutex> turn, int fd) : m_turn(std::move(turn)), m_fd(fd) {}

  std::unique_lock<std::timed_mutex> m_turn;  // this process's turn on the file
  int m_fd = -1;                              // the locked lock file; -1 for a reader without one
};

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_STORE_LOCK_H
