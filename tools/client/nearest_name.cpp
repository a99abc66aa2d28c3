/*
 * Finds the candidate closest to a mistyped word by edit distance, or nothing when none is close
 * enough.
 */
#include "tools/client/nearest_name.h"

#include <algorithm>
#include <numeric>

namespace korvane::tool {
namespace {

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, compare exactly.
char Folded(char c, bool ignoreCase) {
  return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

size_t EditDistance(const std::string& a, const std::string& b, bool ignoreCase) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row serves the whole table: `diagonal` saves the previous row's left neighbour before it
    // is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = Folded(a[i - 1], ignoreCase) == Folded(b[j - 1], ignoreCase);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> NearestName(const std::string& word,
                                       const std::vector<std::string>& candidates,
                                       bool ignoreCase) {
  std::optional<std::string> nearest;
  // One above the allowed distance: 4 letters allow 2 edits, 12 allow 4.
  size_t best = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const size_t distance = EditDistance(word, candidate, ignoreCase);
    // Strictly less, so the earlier candidate wins a tie.
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

}  // namespace korvane::tool
