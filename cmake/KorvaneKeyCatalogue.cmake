# Writes the reference's page of the key catalogue: every key the korvane tool knows, with its
# value type and the store the library keeps it in, read from the key table.
#   cmake -DCATALOGUE=keys/setting_keys.inc -DOUTPUT=key_catalogue.dox -P KorvaneKeyCatalogue.cmake
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${CATALOGUE}" entries REGEX "^KORVANE_(FEATURE_)?KEY\\(")
list(LENGTH entries count)
if(count EQUAL 0)
  message(FATAL_ERROR "no keys found in ${CATALOGUE}")
endif()

set(rows "")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^KORVANE_(FEATURE_)?KEY\\(u\"([^\"]+)\", *(k[A-Za-z]+), *([A-Za-z]+)\\)$")
    message(FATAL_ERROR "${CATALOGUE}: not a key line: ${entry}")
  endif()
  set(key ${CMAKE_MATCH_2})
  set(type ${CMAKE_MATCH_3})
  set(store ${CMAKE_MATCH_4})
  if(store STREQUAL "OemArea")
    set(store "the layout record of the DEVMODE's OEM area")
  elseif(store STREQUAL "FeatureOptions")
    set(store "a feature option of \"FeatureKeyword\"")
  elseif(store STREQUAL "SubstitutionTable")
    set(store "the substitution table, \"TTFontSubTable\" and \"TTFontSubTableSize\"")
  elseif(store STREQUAL "PrinterData")
    set(store "the printer-data value \"${key}\"")
  else()
    message(FATAL_ERROR "${CATALOGUE}: ${key} has no store ${store}")
  endif()
  string(APPEND rows "| `${key}` | korvane::${type} | ${store} |\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "/**
@page korvane_key_catalogue The key catalogue

The ${count} keys that the korvane tool knows by name (its `list` command shows them with their
values on a printer), each with the value type it is read and written as and the store the
library keeps it in (see @ref korvane_keys). The library itself accepts any key; this is the
catalogue of those the driver uses. The page is made from the key table (keys/setting_keys.inc)
when the reference is built.

| key | value type | store |
|---|---|---|
${rows}*/
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
