// The limits the registry holds values to, which the simulated spooler and its printer files keep
// as Windows keeps them, and which the tool checks before it writes anything.
#ifndef KORVANE_PLATFORM_REGISTRY_LIMITS_H
#define KORVANE_PLATFORM_REGISTRY_LIMITS_H

#include <cstddef>

namespace korvane {

// The longest value name the registry takes, in UTF-16 code units; a longer one is refused.
inline constexpr size_t kMaximumValueNameLength = 16383;

}  // namespace korvane

#endif  // KORVANE_PLATFORM_REGISTRY_LIMITS_H
