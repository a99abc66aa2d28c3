// Windows: a temporary file beside the target, FlushFileBuffers, then MoveFileExW over it.
#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "tools/client/file_writer.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

// Replaces a file through a temporary one, so that a failed write leaves the old content in place.
// WriteWholeFile first tries to open the target and writes straight to it if it is not a disk
// file. Otherwise it fills a new file beside it, flushes, closes and renames it over the target.
// FileHandle closes handles on every return, and ErrorText must run before another system call
// changes the last error.
std::string ErrorText(const char* what) {
  return std::string(what) + " (error " + std::to_string(::GetLastError()) + ")";
}

// Closes the handle it owns.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }
  HANDLE Get() const { return m_handle; }
  bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  // Forgetting the handle makes a second call, or the destructor after it, do nothing and count as
  // success.
  bool Close() {
    const bool closed = !Valid() || ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE m_handle;
};

// Writes `content` to `file` whole; false with the system's error when it cannot.
bool WriteAll(HANDLE file, std::string_view content) {
  bool written = true;
  for (size_t done = 0; written && done < content.size();) {
    // The 1 MiB cap keeps the cast to DWORD lossless: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
    DWORD wrote = 0;
    // A success that wrote nothing counts as failure, or the loop would never end.
    written = ::WriteFile(file, content.data() + done, chunk, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  return written;
}

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error) {
  const std::u16string target = ToUtf16(path);
  // NUL, CON or a pipe has no place that a new file could take: it is written to as it is.
  {
    // This handle does not share deletion, so it must be closed by the end of the block for the
    // later move to replace the target.
    FileHandle existing(::CreateFileW(AsWide(target.c_str()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (existing.Valid() && ::GetFileType(existing.Get()) != FILE_TYPE_DISK) {
      if (!WriteAll(existing.Get(), content) || !existing.Close()) {
        error = ErrorText("cannot write to it");
        return false;
      }
      return true;
    }
  }
  static unsigned counter = 0;
  std::u16string temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = target + u".tmp-" + ToUtf16(std::to_string(::GetCurrentProcessId())) + u"-" +
                ToUtf16(std::to_string(counter++));
    created = ::CreateFileW(AsWide(temporary.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another number; other errors end the attempts at once.
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  FileHandle file(created);
  if (!file.Valid()) {
    error = ErrorText("cannot create a temporary file beside it");
    return false;
  }
  const bool written = WriteAll(file.Get(), content) && ::FlushFileBuffers(file.Get());
  if (!written || !file.Close()) {
    error = ErrorText("cannot write the file");
    // The file was opened without sharing, so it cannot be deleted while the handle is open.
    file.Close();
    ::DeleteFileW(AsWide(temporary.c_str()));
    return false;
  }
  if (!::MoveFileExW(AsWide(temporary.c_str()), AsWide(target.c_str()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ErrorText("cannot replace the file");
    ::DeleteFileW(AsWide(temporary.c_str()));
    return false;
  }
  return true;
}

}  // namespace korvane::tool
