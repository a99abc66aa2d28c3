// Linux: the journal's files beside the printer's file in the store, with its owner, group and
// mode (without execute bits), written with POSIX calls and fsync.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "platform/sim/file_descriptor.h"
#include "tools/client/journal_file.h"

namespace korvane::tool {
namespace {

// Reads errno at the moment of the call, so it has to run before anything that can change errno,
// such as the unlink on Append's failure paths.
std::string SystemError(const std::string& what) {
  return what + ": " + std::generic_category().message(errno);
}

using sim::FileDescriptor;

// Gives a file just made the owner, group and mode (read and write bits) of `model`.
bool FollowModel(int fd, const std::string& model, std::string& error) {
  // Without a model the file keeps the mode it has, which is 0600 when Append has just created it.
  if (model.empty()) {
    return true;
  }
  struct stat status {};
  if (::stat(model.c_str(), &status) != 0) {
    error = SystemError("cannot read the printer file's owner and mode");
    return false;
  }
  struct stat own {};
  // Ownership is changed only where it differs. EPERM is let through because an unprivileged
  // process generally cannot give a file away; the file then keeps its own owner and still gets
  // the model's mode below.
  if (::fstat(fd, &own) == 0 && (own.st_uid != status.st_uid || own.st_gid != status.st_gid) &&
      ::fchown(fd, status.st_uid, status.st_gid) != 0 && errno != EPERM) {
    error = SystemError("cannot give the journal the printer file's owner");
    return false;
  }
  // The mask keeps read and write bits only, so a model of mode 0750 gives 0640. The umask does
  // not apply to fchmod.
  if (::fchmod(fd, status.st_mode & 0666) != 0) {
    error = SystemError("cannot give the journal the printer file's mode");
    return false;
  }
  return true;
}

// One write may take only part of the bytes, so the view shrinks by what was taken: of 100 bytes
// with 60 written, the next round offers the last 40. An empty view succeeds without a write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// Flushes the folder of `path`, so that a file just made stays after a power cut.
void SyncFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash is kept so that "/a" gives "/" and not an empty name; a bare file name gives the
  // current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is passed over silently, so the caller's result does not depend
  // on this step.
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool Append(const std::string& path, const std::string& model, std::string_view bytes,
            bool mustBeNew, bool flush, std::string& error) {
  // O_EXCL makes the open fail when the name is taken, so the unlinks below, made only under
  // mustBeNew, concern a file that this call created. O_NOFOLLOW refuses a symbolic link as the
  // last part of the path, and O_APPEND puts each write at the file's current end.
  const int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mustBeNew ? O_EXCL : 0);
  FileDescriptor fd(::open(path.c_str(), flags, 0600));
  if (fd.Get() < 0) {
    error = SystemError("cannot open " + path);
    return false;
  }
  struct stat status {};
  // Asked of the descriptor and not the path, so the answer is about the very file that was
  // opened.
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  // Size zero stands for new: a file that was already there but empty also takes the model's owner
  // and mode, and its folder is flushed too.
  const bool created = status.st_size == 0;
  if (created && !FollowModel(fd.Get(), model, error)) {
    if (mustBeNew) {
      ::unlink(path.c_str());
    }
    return false;
  }
  if (!WriteAll(fd.Get(), bytes) || (flush && ::fsync(fd.Get()) != 0)) {
    error = SystemError("cannot write " + path);
    if (mustBeNew) {
      ::unlink(path.c_str());
    }
    return false;
  }
  if (!fd.Close()) {
    error = SystemError("cannot write " + path);
    return false;
  }
  // The folder comes after the file's own fsync, so the name is made lasting only once the content
  // is.
  if (created && flush) {
    SyncFolder(path);
  }
  return true;
}

}  // namespace

bool PrepareJournalFolder(const JournalPlace& /*place*/, std::string& /*error*/) {
  return true;  // the store's folder, which holds the printer
}

bool AppendDurably(const std::string& path, const std::string& model, std::string_view bytes,
                   std::string& error, bool flush) {
  return Append(path, model, bytes, false, flush, error);
}

bool WriteNewDurably(const std::string& path, const std::string& model, std::string_view bytes,
                     std::string& error) {
  return Append(path, model, bytes, true, true, error);
}

// A missing file returns false with `exists` false and `error` untouched, so callers can tell it
// from a failure, which sets `error`. lstat does not follow a symbolic link, which therefore
// counts as not a regular file.
bool JournalFileSize(const std::string& path, uint64_t& size, bool& exists, std::string& error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    exists = false;
    if (errno != ENOENT) {
      error = SystemError("cannot read " + path);
    }
    return false;
  }
  exists = true;
  if (!S_ISREG(status.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

// Reaching the end of the file is a success with fewer bytes: asking for 64 at offset 90 of a
// 100-byte file gives 10. Callers have to check the length of `bytes`.
bool ReadFilePart(const std::string& path, uint64_t offset, size_t size, std::string& bytes,
                  std::string& error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = SystemError("cannot read " + path);
    return false;
  }
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd.Get(), bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = SystemError("cannot read " + path);
      return false;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return true;
}

// link fails when `to` exists, where rename would replace it. Both names must be on one file
// system.
bool RenameNew(const std::string& from, const std::string& to, std::string& error) {
  // link then unlink: never replaces `to`.
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = SystemError("cannot move " + from + " to " + to);
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    error = SystemError("cannot move " + from + " to " + to);
    return false;
  }
  SyncFolder(to);
  return true;
}

// A file that is already gone counts as removed.
bool RemoveJournalFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string CurrentAccount() {
  // The account the system knows the process by, not what the environment claims.
  const uid_t uid = ::geteuid();
  if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  // An account without a passwd entry still gets a usable name, such as "uid 1000".
  return "uid " + std::to_string(uid);
}

std::string CurrentHost() {
  // Zero-filled and passed one byte short, so the name stays terminated even if it was cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return "unknown";
  }
  return name;
}

}  // namespace korvane::tool
