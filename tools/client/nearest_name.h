// The likely intended name of a misspelt one, for "did you mean" messages.
#ifndef KORVANE_TOOLS_CLIENT_NEAREST_NAME_H
#define KORVANE_TOOLS_CLIENT_NEAREST_NAME_H

#include <optional>
#include <string>
#include <vector>

namespace korvane::tool {

// The name of `candidates` nearest to `word` in edits, when it is near enough to be a likely slip;
// with `ignoreCase`, ASCII letters compare without regard to case (as setting keys do).
std::optional<std::string> NearestName(const std::string& word,
                                       const std::vector<std::string>& candidates,
                                       bool ignoreCase = false);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_NEAREST_NAME_H
