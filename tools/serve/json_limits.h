// The work that a JSON text can make its reader do, bounded before it is parsed: a text of
// millions of tiny objects or of lists nested thousands deep costs far more to read than its
// bytes suggest.
#ifndef KORVANE_TOOLS_SERVE_JSON_LIMITS_H
#define KORVANE_TOOLS_SERVE_JSON_LIMITS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::tool::serve {

// Members of objects and elements of lists, in all.
inline constexpr size_t kMaximumJsonEntries = 200000;
// Empty when `text` holds at most kMaximumJsonEntries and nests no deeper than the tool reads
// (kJsonDepthMaximum); otherwise the limit it passes, in words ("it holds more than ..."). Only
// the structure is looked at (a malformed text is left to the parser).
std::string JsonWorkProblem(std::string_view text);

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_JSON_LIMITS_H
