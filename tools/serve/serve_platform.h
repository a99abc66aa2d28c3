// What `korvane serve` needs of the operating system: random bytes, the heap's free memory given
// back, whether the output is a terminal, a private file for the addresses, a browser to open,
// and a wait for Ctrl-C.
#ifndef KORVANE_TOOLS_SERVE_SERVE_PLATFORM_H
#define KORVANE_TOOLS_SERVE_SERVE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::tool::serve {

// Fills `size` bytes from the system's random source; false when it cannot.
bool SystemRandom(uint8_t* bytes, size_t size);

// Hands the memory that the heap holds free back to the system, after a large request: the
// heap would otherwise keep it for the process's life.
void GiveBackFreeMemory();

// Whether the process's standard output is a terminal, which only the user sees (a file or a
// pipe may be read by others, or kept).
bool StandardOutputIsTerminal();

// A file that only the user can read, for the addresses: made with mode 0600 (on Windows, a
// security descriptor that grants the user alone) when missing; an existing one must be a
// regular file of the user's that no one else can read or write. Each line is appended.
class PrivateFile {
 public:
  // False with `error` set when the file cannot be used.
  bool Open(const std::string& path, std::string& error);
  bool Append(const std::string& line, std::string& error);

  PrivateFile() = default;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

 private:
  std::string m_path;
  intptr_t m_handle = -1;  // the descriptor, or the Windows handle
};

// Opens `url` in the user's browser without showing it on any command line (it carries the
// server's token): a private file that forwards to it is opened instead and removed when the
// object ends. False with `error` set when no browser could be started.
class BrowserLauncher {
 public:
  BrowserLauncher() = default;
  BrowserLauncher(const BrowserLauncher&) = delete;
  BrowserLauncher& operator=(const BrowserLauncher&) = delete;
  ~BrowserLauncher();

  bool Open(const std::string& url, std::string& error);

 private:
  std::string m_folder;  // the private folder of the forwarding file, once made
};

// Waits for Ctrl-C (or, on Linux, SIGTERM). Made before any thread starts, so that on Linux the
// signals reach only Wait(); Interrupt() ends the wait from another thread. Each Wait() takes one
// Ctrl-C or Interrupt(): a second Wait() waits for the next.
class InterruptWaiter {
 public:
  InterruptWaiter();
  InterruptWaiter(const InterruptWaiter&) = delete;
  InterruptWaiter& operator=(const InterruptWaiter&) = delete;
  ~InterruptWaiter();

  void Wait();
  void Interrupt();
};

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_SERVE_PLATFORM_H
