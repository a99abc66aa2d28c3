// Windows: the journal's files, written with CreateFileW and FlushFileBuffers.
#include <windows.h>

#include <algorithm>
#include <string>

#include "tools/client/journal_file.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

std::u16string Wide(const std::string& path) {
  return ToUtf16(path);
}

// The pointer lasts only as long as `text`, so callers keep the converted path in a named local.
// The cast relies on wchar_t being 16 bits on Windows, like char16_t.
LPCWSTR W(const std::u16string& text) {
  return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Takes the thread's last error, so it has to run before another system call can replace that
// code.
std::string ErrorText(const std::string& what) {
  return what + " (error " + std::to_string(::GetLastError()) + ")";
}

// Closes the handle it owns.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (Valid()) {
      ::CloseHandle(m_handle);
    }
  }
  HANDLE Get() const { return m_handle; }
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
};

// Writes in chunks of at most 1 MiB, which keeps each length within a DWORD: 2.5 MiB goes out as
// 1, 1 and 0.5 MiB. A short write continues from the first byte not yet written.
bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD wrote = 0;
    // A write that succeeds with no bytes counts as a failure; otherwise the loop would never end.
    if (!::WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) {
      return false;
    }
    bytes.remove_prefix(wrote);
  }
  return true;
}

bool Write(const std::string& path, std::string_view bytes, DWORD disposition, bool flush,
           std::string& error) {
  const std::u16string wide = Wide(path);
  // FILE_APPEND_DATA without FILE_WRITE_DATA puts every write at the file's end, and is all that
  // the history folder's list grants ordinary accounts. Sharing only reading makes a second
  // writer's open fail while this handle is open.
  FileHandle file(::CreateFileW(W(wide), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    error = ErrorText("cannot open " + path);
    return false;
  }
  if (!WriteAll(file.Get(), bytes) || (flush && !::FlushFileBuffers(file.Get()))) {
    error = ErrorText("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

bool AppendDurably(const std::string& path, const std::string& /*model*/, std::string_view bytes,
                   std::string& error, bool flush) {
  // OPEN_ALWAYS makes the file on the first append. Without `flush`, the bytes may still be in the
  // system's cache on return.
  return Write(path, bytes, OPEN_ALWAYS, flush, error);
}

bool WriteNewDurably(const std::string& path, const std::string& /*model*/, std::string_view bytes,
                     std::string& error) {
  if (Write(path, bytes, CREATE_NEW, true, error)) {
    return true;
  }
  if (::GetLastError() != ERROR_FILE_EXISTS) {
    RemoveJournalFile(path);
  }
  return false;
}

// False with `error` untouched means that there is no such file or folder; `exists` is false after
// other failures too.
bool JournalFileSize(const std::string& path, uint64_t& size, bool& exists, std::string& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::u16string wide = Wide(path);
  if (!::GetFileAttributesExW(W(wide), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    exists = false;
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      error = ErrorText("cannot read " + path);
    }
    return false;
  }
  exists = true;
  // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 5 give
  // 4294967301.
  size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

bool ReadFilePart(const std::string& path, uint64_t offset, size_t size, std::string& bytes,
                  std::string& error) {
  const std::u16string wide = Wide(path);
  // Sharing writing and deletion lets appends, renames and removals go on during the read.
  FileHandle file(::CreateFileW(W(wide), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    error = ErrorText("cannot read " + path);
    return false;
  }
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN)) {
    error = ErrorText("cannot read " + path);
    return false;
  }
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
    DWORD got = 0;
    if (!::ReadFile(file.Get(), bytes.data() + done, chunk, &got, nullptr)) {
      error = ErrorText("cannot read " + path);
      return false;
    }
    // The end of the file is no error: `bytes` is cut to what was read, and is empty when `offset`
    // lies at or past the end.
    if (got == 0) {
      break;
    }
    done += got;
  }
  bytes.resize(done);
  return true;
}

bool RenameNew(const std::string& from, const std::string& to, std::string& error) {
  const std::u16string source = Wide(from);
  const std::u16string target = Wide(to);
  // Without MOVEFILE_REPLACE_EXISTING, an existing target makes the move fail and stays as it was.
  if (!::MoveFileExW(W(source), W(target), MOVEFILE_WRITE_THROUGH)) {
    error = ErrorText("cannot move " + from + " to " + to);
    return false;
  }
  return true;
}

bool RemoveJournalFile(const std::string& path) {
  const std::u16string wide = Wide(path);
  // A file already gone counts as removed; a missing folder does not.
  return ::DeleteFileW(W(wide)) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::string CurrentAccount() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!::GetUserNameW(name, &size)) {
    return "unknown";
  }
  return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name)));
}

std::string CurrentHost() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) {
    return "unknown";
  }
  return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name)));
}

}  // namespace korvane::tool
