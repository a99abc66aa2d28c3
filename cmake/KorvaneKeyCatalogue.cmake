# Writes the reference's page of the key catalogue: every key the korvane tool knows, with its
# value type and the store the library keeps it in, read from the tool's catalogue source.
#   cmake -DCATALOGUE=tools/.../catalogue.cpp -DOUTPUT=key_catalogue.dox -P KorvaneKeyCatalogue.cmake
# The store of each key follows the library's routing (engine/routing.cpp): the layout record
# under any key, the three feature keys' integers in the driver's feature options, the font
# substitution table under its one key, and every other request in the printer data.
cmake_minimum_required(VERSION 3.25)

file(READ "${CATALOGUE}" source)
string(FIND "${source}" "kCatalogue[] = {" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "${CATALOGUE} holds no kCatalogue[] table")
endif()
string(SUBSTRING "${source}" ${begin} -1 table)
string(FIND "${table}" "\n};" end)
string(SUBSTRING "${table}" 0 ${end} table)

# The catalogue's short names of value types (constexpr ValueType kInt = kValueInteger;).
string(REGEX MATCHALL "constexpr ValueType k[A-Za-z]+ = k[A-Za-z]+" aliases "${source}")
foreach(alias IN LISTS aliases)
  string(REGEX REPLACE "constexpr ValueType (k[A-Za-z]+) = (k[A-Za-z]+)" "\\1;\\2" pair "${alias}")
  list(GET pair 0 short)
  list(GET pair 1 full)
  set(type_of_${short} ${full})
endforeach()

set(feature_keys layout.ScalingMode font.AliasEnabled font.TTFSEnabled)
string(REGEX MATCHALL "\\{u\"[^\"]+\", *k[A-Za-z]+\\}" entries "${table}")
list(LENGTH entries count)
if(count EQUAL 0)
  message(FATAL_ERROR "no keys found in ${CATALOGUE}")
endif()

set(rows "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\\{u\"([^\"]+)\", *(k[A-Za-z]+)\\}" "\\1;\\2" pair "${entry}")
  list(GET pair 0 key)
  list(GET pair 1 type)
  if(DEFINED type_of_${type})
    set(type ${type_of_${type}})
  endif()
  list(FIND feature_keys "${key}" feature)
  if(type STREQUAL "kValueLayout")
    set(store "the layout record of the DEVMODE's OEM area")
  elseif(NOT feature EQUAL -1 AND (type STREQUAL "kValueInteger" OR type STREQUAL "kArrayInteger"))
    set(store "a feature option of \"FeatureKeyword\"")
  elseif(key STREQUAL "font.TTFSubstitutes" AND type STREQUAL "kArrayFontPair")
    set(store "the substitution table, \"TTFontSubTable\" and \"TTFontSubTableSize\"")
  else()
    set(store "the printer-data value \"${key}\"")
  endif()
  string(APPEND rows "| `${key}` | korvane::${type} | ${store} |\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "/**
@page korvane_key_catalogue The key catalogue

The ${count} keys that the korvane tool knows by name (its `list` command shows them with their
values on a printer), each with the value type it is read and written as and the store the
library keeps it in (see @ref korvane_keys). The library itself accepts any key; this is the
catalogue of those the driver uses. The page is made from the tool's catalogue when the reference
is built.

| key | value type | store |
|---|---|---|
${rows}*/
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
