// Which setting keys the Unidrv feature store serves, and the feature keyword of each.
#ifndef KORVANE_SOURCES_FEATURE_NAMES_H
#define KORVANE_SOURCES_FEATURE_NAMES_H

#include <string>

#include "sources/value_shapes.h"

namespace korvane {

// The feature keyword that the driver uses for the setting stored under `valueName`: the name with
// every "." replaced by "_", as narrow text. Only the served keys, compared exactly (case, length,
// no trimming), have one; every other name gives the empty string.
std::string MakeFeatureName(const WideString& valueName);

}  // namespace korvane

#endif  // KORVANE_SOURCES_FEATURE_NAMES_H
