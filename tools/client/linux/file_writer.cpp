// Linux: the printer store's own atomic write, which also keeps the file's owner and mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/sim/printer_store.h"
#include "tools/client/file_writer.h"

namespace korvane::tool {
namespace {

std::string ErrnoText() {
  return std::strerror(errno);
}

// Writes `content` to what `file` names as it is: a device, a FIFO or a pipe has no place that a
// new file could take.
bool WriteInPlace(const std::filesystem::path& file, std::string_view content, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open it: " + ErrnoText();
    return false;
  }
  bool written = true;
  for (size_t done = 0; written && done < content.size();) {
    const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    written = count > 0;
    done += written ? static_cast<size_t>(count) : 0;
  }
  if (!written) {
    error = "cannot write to it: " + ErrnoText();
  }
  if (::close(fd) != 0 && written) {
    error = "cannot write to it: " + ErrnoText();
    written = false;
  }
  return written;
}

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error) {
  std::filesystem::path file(std::u8string(path.begin(), path.end()));
  // /dev/stdout, /dev/null, a shell's >(...): replacing those by a plain file would break them.
  struct stat target {};
  if (::stat(file.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    return WriteInPlace(file, content, error);
  }
  // A symbolic link is kept: the file it names is the one replaced.
  std::error_code code;
  if (std::filesystem::is_symlink(file, code)) {
    file = std::filesystem::canonical(file, code);
    if (code) {
      error = "cannot follow the symbolic link: " + code.message();
      return false;
    }
  }
  // As a printer's save does: what exports killed while writing left beside it goes.
  sim::RemoveStaleTemporaries(file);
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  sim::StoreProblem problem;
  if (!sim::WriteFileAtomically(file, bytes, problem)) {
    error = problem.message;
    return false;
  }
  return true;
}

}  // namespace korvane::tool
