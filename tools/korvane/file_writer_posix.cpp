// Linux: the printer store's own atomic write, which also keeps the file's owner and mode.
#include <vector>

#include "platform/sim/printer_store.h"
#include "tools/korvane/file_writer.h"

namespace korvane::tool {

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& error) {
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  sim::StoreProblem problem;
  if (!sim::WriteFileAtomically(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                bytes, problem)) {
    error = problem.message;
    return false;
  }
  return true;
}

}  // namespace korvane::tool
