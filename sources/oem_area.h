// The OEM plug-in's area of the DEVMODE (the driver-private bytes after Unidrv's) and the layout
// record's place in it, for the engine that locates the area, the routing that fills the layout
// slot and the OEM store that reads and writes the area's fields.
#ifndef KORVANE_SOURCES_OEM_AREA_H
#define KORVANE_SOURCES_OEM_AREA_H

#include <cstddef>

#include "sources/value_shapes.h"

namespace korvane {

// The driver keeps 364 bytes; its fields reach byte 360. A longer area has grown at its end (the
// driver only adds fields there), so every offset counts from the area's start.
inline constexpr size_t kOemAreaSize = 364;

// The layout record, 156 bytes from the area's start: in a 364-byte area the 192 bytes that end
// 16 bytes before the area's end.
inline constexpr size_t kLayoutSlotOffset = 156;

static_assert(kLayoutSlotOffset + sizeof(LayoutRecord) + 16 == kOemAreaSize,
              "the layout slot ends 16 bytes before the end of the driver's area");

}  // namespace korvane

#endif  // KORVANE_SOURCES_OEM_AREA_H
