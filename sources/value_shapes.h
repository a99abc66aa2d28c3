// The value shapes the settings sources work on: the records of the public header, the library's
// wide string and its arrays.
#ifndef KORVANE_SOURCES_VALUE_SHAPES_H
#define KORVANE_SOURCES_VALUE_SHAPES_H

#include "korvane/korvane.h"
#include "platform/types.h"

#endif  // KORVANE_SOURCES_VALUE_SHAPES_H
