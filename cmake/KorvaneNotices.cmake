# THIRD-PARTY-NOTICES.txt of the Windows release: the components that the shipped binaries link
# into themselves, each with its Debian package's copyright file (Boost's reduced to the libraries
# linked), made by
# scripts/third-party-notices from the binaries' link maps and symbols once they are linked, and
# installed at the top of the prefix. Include it after the shipped programs' targets.
if(NOT WIN32)
  return()
endif()

set(KORVANE_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set(_korvane_notices_arguments)
set(_korvane_notices_targets korvane_shared korvane_tool korvane_settings korvane_sample_printers)
foreach(target ${_korvane_notices_targets})
  list(APPEND _korvane_notices_arguments $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/maps/${target}.map)
endforeach()
add_custom_command(
  OUTPUT ${KORVANE_NOTICES}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/third-party-notices ${CMAKE_NM} ${KORVANE_NOTICES}
          ${_korvane_notices_arguments}
  DEPENDS ${_korvane_notices_targets} ${PROJECT_SOURCE_DIR}/scripts/third-party-notices
  COMMENT "Third-party notices of the shipped binaries: THIRD-PARTY-NOTICES.txt"
  VERBATIM)
add_custom_target(korvane_third_party_notices ALL DEPENDS ${KORVANE_NOTICES})
install(FILES ${KORVANE_NOTICES} DESTINATION .)
unset(_korvane_notices_arguments)
unset(_korvane_notices_targets)
