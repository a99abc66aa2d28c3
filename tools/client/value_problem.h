// What is wrong with a value, apart from where it is: the whole value, or one element of a list
// (and of a font pair, one of its names), so that a front end can name and mark the fields it is
// about without reading the words.
#ifndef KORVANE_TOOLS_CLIENT_VALUE_PROBLEM_H
#define KORVANE_TOOLS_CLIENT_VALUE_PROBLEM_H

#include <cstddef>
#include <optional>
#include <string>

namespace korvane::tool {

struct ValueProblem {
  // The whole problem; with `element`, the words that follow the element's name ("pair 3" then
  // ": the face name ..." or " has an empty name, ...").
  std::string message;
  std::optional<size_t> element;  // the list's element it is in, counted from 0
  std::optional<size_t> part;     // of a font pair: 0 the face name, 1 the device font name
  std::string noun = "element";   // what the words call the list's elements

  // The problem in words, its element counted from `first`: 0 as JSON counts a list's elements
  // (the command line's messages), 1 as a person counts them (the page's).
  std::string Said(size_t first) const {
    return element ? noun + " " + std::to_string(*element + first) + message : message;
  }
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_VALUE_PROBLEM_H
