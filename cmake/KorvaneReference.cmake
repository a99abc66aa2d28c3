# The HTML reference built from the public header with Doxygen (build/<preset>/reference/html),
# part of every build so that an undocumented export fails it, and installed with the release.
# Without Doxygen (scripts/run and the benchmarks do not install it) the build goes without the
# reference; the release checks then fail, since the installed prefix lacks it.
set(KORVANE_REFERENCE_DIR ${CMAKE_BINARY_DIR}/reference)
find_program(KORVANE_DOXYGEN NAMES doxygen)
if(NOT KORVANE_DOXYGEN)
  message(STATUS "Doxygen not found: no reference (Debian package doxygen)")
  return()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${KORVANE_REFERENCE_DIR}/Doxyfile @ONLY)
# The page of the key catalogue, made from the key table (cmake/KorvaneKeyCatalogue.cmake).
set(KORVANE_KEY_CATALOGUE_SOURCE ${PROJECT_SOURCE_DIR}/keys/setting_keys.inc)
set(KORVANE_KEY_CATALOGUE_PAGE ${KORVANE_REFERENCE_DIR}/key_catalogue.dox)
add_custom_command(
  OUTPUT ${KORVANE_KEY_CATALOGUE_PAGE}
  COMMAND ${CMAKE_COMMAND} -DCATALOGUE=${KORVANE_KEY_CATALOGUE_SOURCE}
    -DOUTPUT=${KORVANE_KEY_CATALOGUE_PAGE} -P ${CMAKE_CURRENT_LIST_DIR}/KorvaneKeyCatalogue.cmake
  DEPENDS ${KORVANE_KEY_CATALOGUE_SOURCE} ${CMAKE_CURRENT_LIST_DIR}/KorvaneKeyCatalogue.cmake
  COMMENT "Making the reference's page of the key catalogue"
  VERBATIM)
# The stamp is written only after Doxygen succeeded, so a failed run is repeated.
add_custom_command(
  OUTPUT ${KORVANE_REFERENCE_DIR}/reference.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVANE_REFERENCE_DIR}/html
  COMMAND ${KORVANE_DOXYGEN} ${KORVANE_REFERENCE_DIR}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVANE_REFERENCE_DIR}/reference.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/include/korvane/korvane.h ${KORVANE_REFERENCE_DIR}/Doxyfile
    ${KORVANE_KEY_CATALOGUE_PAGE}
  WORKING_DIRECTORY ${KORVANE_REFERENCE_DIR}
  COMMENT "Building the reference from include/korvane/korvane.h"
  VERBATIM)
add_custom_target(korvane_reference ALL DEPENDS ${KORVANE_REFERENCE_DIR}/reference.stamp)
