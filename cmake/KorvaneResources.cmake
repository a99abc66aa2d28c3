# The version resource and the application manifest of a Windows program of the release:
#   korvane_program_resources(TARGET "File description")
# The resource script is made from platform/win/program.rc.in into the build folder, with the
# project's version and the program's names.
function(korvane_program_resources target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(KORVANE_PROGRAM_NAME ${name})
  set(KORVANE_PROGRAM_FILE ${name}.exe)
  set(KORVANE_PROGRAM_DESCRIPTION "${description}")
  set(KORVANE_PROGRAM_MANIFEST ${PROJECT_SOURCE_DIR}/platform/win/program.manifest)
  set(script ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/platform/win/program.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS ${KORVANE_PROGRAM_MANIFEST})
endfunction()
