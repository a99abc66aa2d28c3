/*
 * Walks a JSON text once, character by character, counting entries and open brackets outside
 * strings, and stops at the first limit passed.
 */
#include "tools/serve/json_limits.h"

#include "tools/client/value_codec.h"

namespace korvane::tool::serve {

std::string JsonWorkProblem(std::string_view text) {
  size_t entries = 0;
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  bool opened = false;  // just after a '{' or '[': the next token tells whether it is empty
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    // In [1,{"a":2}] the 1, the comma and the opening quote of "a" add one each, giving 3. A
    // bracket that comes first in a list is counted here too, before it opens its own container.
    if (opened && c != '}' && c != ']') {
      ++entries;  // the first entry of a container; each further one follows a comma
    }
    opened = false;
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        if (++depth > static_cast<size_t>(kJsonDepthMaximum)) {
          return "lists and objects are nested deeper than " + std::to_string(kJsonDepthMaximum) +
                 " levels";
        }
        opened = true;
        break;
      case '}':
      case ']':
        // A stray closing bracket leaves depth at 0; subtracting would wrap the unsigned value
        // round to a huge one.
        depth -= depth > 0 ? 1 : 0;
        break;
      case ',':
        ++entries;
        break;
      default:
        break;
    }
    if (entries > kMaximumJsonEntries) {
      return "it holds more than " + std::to_string(kMaximumJsonEntries) +
             " entries (members of objects and elements of lists)";
    }
  }
  return {};
}

}  // namespace korvane::tool::serve
