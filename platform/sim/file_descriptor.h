// An open file descriptor with one owner, closed when its owner goes: the simulated store's saves
// and the tool's change journal on Linux both open, write and fsync files through it.
#ifndef KORVANE_PLATFORM_SIM_FILE_DESCRIPTOR_H
#define KORVANE_PLATFORM_SIM_FILE_DESCRIPTOR_H

#include <unistd.h>

namespace korvane::sim {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int Get() const { return m_fd; }
  // Closes it now, so that the caller sees what close says (a write the system could not finish);
  // true when there was nothing to close.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_FILE_DESCRIPTOR_H
