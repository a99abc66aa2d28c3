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

// Whether the kernel itself would follow the link `link` (fs.protected_symlinks): in a sticky
// folder that anyone may write to, only a link of the caller's own or of the folder's owner.
// Resolving a link here and renaming into its target's folder would otherwise sidestep that rule,
// and let another user's link there aim a root's export at any file.
bool MayFollow(const std::filesystem::path& link, const struct stat& linkStatus,
               std::string& error) {
  const std::filesystem::path folder = link.has_parent_path() ? link.parent_path() : ".";
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    error = "cannot follow the symbolic link: " + ErrnoText();
    return false;
  }
  const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  if (!shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == status.st_uid) {
    return true;
  }
  error = "the symbolic link " + link.string() + " belongs to another user (uid " +
          std::to_string(linkStatus.st_uid) +
          ") in a sticky folder that anyone may write to; it is not followed, as the system "
          "itself would not follow it";
  return false;
}

// Every link on the way from `file` to what it names, checked as the kernel would check it.
bool CheckLinks(std::filesystem::path file, std::string& error) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return true;
    }
    if (!MayFollow(file, status, error)) {
      return false;
    }
    std::error_code code;
    const std::filesystem::path to = std::filesystem::read_symlink(file, code);
    if (code) {
      error = "cannot follow the symbolic link: " + code.message();
      return false;
    }
    file = to.is_absolute() ? to : file.parent_path() / to;
  }
  error = "cannot follow the symbolic link: too many levels of links";
  return false;
}

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error) {
  std::filesystem::path file(std::u8string(path.begin(), path.end()));
  if (!CheckLinks(file, error)) {
    return false;
  }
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
