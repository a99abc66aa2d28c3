// The library's wide string and byte array, which every floor of the library passes around.
#ifndef KORVANE_PLATFORM_TYPES_H
#define KORVANE_PLATFORM_TYPES_H

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

using WideString = std::u16string;
using ByteArray = std::vector<uint8_t>;

}  // namespace korvane

#endif  // KORVANE_PLATFORM_TYPES_H
