# The version is written once, in project(VERSION) of the top-level CMakeLists.txt (the version
# resources, korvane.pc, the CMake package, the collection's galaxy.yml, the archives and the MSI
# packages take it from there). The header restates it for callers that never see CMake, and must
# agree with it: KORVANE_VERSION_MAJOR, _MINOR and _PATCH. A build fails when they differ, naming
# them; so does scripts/release, which runs this file as a script:
#   cmake -DKORVANE_SOURCE_DIR=DIR [-DKORVANE_VERSION=X.Y.Z] -P cmake/KorvaneVersion.cmake
# (without KORVANE_VERSION, the version of DIR/CMakeLists.txt).

# Fails naming each file under SOURCE_DIR whose version is not VERSION.
function(korvane_check_version source_dir version)
  set(problems)
  set(header ${source_dir}/include/korvane/korvane.h)
  file(STRINGS ${header} lines REGEX "^#define KORVANE_VERSION_(MAJOR|MINOR|PATCH) ")
  set(header_version)
  foreach(part MAJOR MINOR PATCH)
    set(number "?")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#define KORVANE_VERSION_${part} +([0-9]+)$")
        set(number ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(APPEND header_version ${number})
  endforeach()
  list(JOIN header_version "." header_version)
  if(NOT header_version STREQUAL version)
    list(APPEND problems "include/korvane/korvane.h: KORVANE_VERSION_MAJOR, _MINOR, _PATCH say ${header_version}")
  endif()
  if(problems)
    # One line per file, for scripts/release; then the failure.
    foreach(problem IN LISTS problems)
      message(NOTICE "version: ${problem}, not ${version}")
    endforeach()
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "The version is ${version} (project(VERSION) in CMakeLists.txt), but\n  ${problems}\n"
      "Write the same version there.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT KORVANE_SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DKORVANE_SOURCE_DIR=DIR [-DKORVANE_VERSION=X.Y.Z] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  file(STRINGS ${KORVANE_SOURCE_DIR}/CMakeLists.txt project_line REGEX "^project\\(korvane VERSION ")
  if(NOT project_line MATCHES "^project\\(korvane VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)[ )]")
    message(FATAL_ERROR "no project(korvane VERSION X.Y.Z) in ${KORVANE_SOURCE_DIR}/CMakeLists.txt")
  endif()
  set(project_version ${CMAKE_MATCH_1})
  if(KORVANE_VERSION AND NOT KORVANE_VERSION STREQUAL project_version)
    message(NOTICE "version: CMakeLists.txt: project(VERSION) says ${project_version}, not ${KORVANE_VERSION}")
    message(FATAL_ERROR "The version is ${project_version} (project(VERSION) in CMakeLists.txt), not ${KORVANE_VERSION}")
  endif()
  korvane_check_version(${KORVANE_SOURCE_DIR} ${project_version})
else()
  korvane_check_version(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
endif()
