#include "sources/feature_names.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace korvane {
namespace {

// The served setting keys: those of the key table's feature name table. Each key's feature
// keyword is the key itself with its dots made underscores, so only the keys are listed.
constexpr std::u16string_view kFeatureKeys[] = {
#define KORVANE_KEY(key, type, store)
#define KORVANE_FEATURE_KEY(key, type, store) key,
#include "keys/setting_keys.inc"
};

// Orders keys by length, then by their code units: most keys differ at the length, so the
// binary search below seldom compares characters.
constexpr bool KeyBefore(std::u16string_view a, std::u16string_view b) {
  // Length decides first, so "dk.support" (10 units) comes before "command.Image" (13) although
  // 'd' sorts after 'c'. "command.Image" and "printer.width" both have 13 units, so their
  // characters decide and 'c' goes ahead of 'p'. Equal keys are not before each other, which
  // std::sort and std::lower_bound both require.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The keys in that order, sorted when the library is compiled.
constexpr auto kSortedKeys = [] {
  // The array takes its size from the list, so no empty slot is left over to sort in front of the
  // real keys.
  std::array<std::u16string_view, std::size(kFeatureKeys)> keys{};
  std::copy(std::begin(kFeatureKeys), std::end(kFeatureKeys), keys.begin());
  std::sort(keys.begin(), keys.end(), KeyBefore);
  return keys;
}();

}  // namespace

std::string MakeFeatureName(const WideString& valueName) {
  // The view's size counts every unit, so a name with a trailing NUL is longer than the key it
  // resembles and does not match.
  const std::u16string_view wanted = valueName;
  const auto found = std::lower_bound(kSortedKeys.begin(), kSortedKeys.end(), wanted, KeyBefore);
  // The search gives the first key that is not before the name, which need not be the name itself:
  // "printer.height" lands on "resolution.1.x" and fails the second test. The end test must come
  // first, because a name longer than every key lands past the last one, where nothing may be
  // read.
  if (found == kSortedKeys.end() || *found != wanted) {
    return {};
  }
  // The keys are ASCII, so each code unit is the same character as one narrow byte.
  std::string name(wanted.size(), '\0');
  for (size_t i = 0; i < wanted.size(); ++i) {
    // "layout.PrintableWidth.82.5" becomes "layout_PrintableWidth_82_5". Underscores already in a
    // key are kept, so the dots cannot be recovered from the result. The cast would cut a wider
    // character to its low byte, so new keys must stay ASCII.
    name[i] = wanted[i] == u'.' ? '_' : static_cast<char>(wanted[i]);
  }
  return name;
}

}  // namespace korvane
