// What `korvane serve` needs of the operating system: random bytes, a browser to open, and a
// wait for Ctrl-C.
#ifndef KORVANE_TOOLS_SERVE_SERVE_PLATFORM_H
#define KORVANE_TOOLS_SERVE_SERVE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::tool::serve {

// Fills `size` bytes from the system's random source; false when it cannot.
bool SystemRandom(uint8_t* bytes, size_t size);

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
// signals reach only Wait(); Interrupt() ends the wait from another thread.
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
