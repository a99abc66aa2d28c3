// Writing a file the way the printer store writes printers: into a temporary file beside it,
// flushed to disk, then renamed over it, so that a write that is interrupted or fails (a full
// disk) leaves the earlier file whole.
#ifndef KORVANE_TOOLS_CLIENT_FILE_WRITER_H
#define KORVANE_TOOLS_CLIENT_FILE_WRITER_H

#include <string>
#include <string_view>

namespace korvane::tool {

// Replaces the file at `path` (UTF-8) by `content`. A symbolic link is followed (and stays) only
// where the system would follow it: not one of another user in a sticky folder that anyone may
// write to, such as /tmp. False with `error` saying why; the file is then as it was.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_FILE_WRITER_H
