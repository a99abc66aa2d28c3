// The value shapes the settings sources work on: the records of the public header, the library's
// wide string and its arrays.
#ifndef KORVANE_SOURCES_VALUE_SHAPES_H
#define KORVANE_SOURCES_VALUE_SHAPES_H

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/korvane.h"

namespace korvane {

using WideString = std::u16string;
using ByteArray = std::vector<uint8_t>;

}  // namespace korvane

#endif  // KORVANE_SOURCES_VALUE_SHAPES_H
