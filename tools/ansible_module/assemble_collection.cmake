# Assembles the collection korvane.printer for the controller:
#   cmake -DSOURCE=integrations/ansible -DCOLLECTION=FOLDER -DLICENSE=LICENSE -DGALAXY=galaxy.yml
#         -DPROGRAMS=PATH=NAME[;PATH=NAME...] [-DSTRIP=strip] -P assemble_collection.cmake
# The collection's files, with the project's LICENSE and the galaxy.yml that carries the project's
# version; of its tests only the sanity ignore files (ansible-test reads them in an installed
# collection too; the other tests run from the source tree); and each module program PATH as
# programs/NAME, an ELF one stripped of its symbols and debug information (Ansible copies it to
# the managed machine for every task).
file(REMOVE_RECURSE ${COLLECTION})
file(COPY ${SOURCE}/ DESTINATION ${COLLECTION} PATTERN tests EXCLUDE PATTERN galaxy.yml EXCLUDE)
file(COPY ${SOURCE}/tests/sanity DESTINATION ${COLLECTION}/tests)
file(COPY_FILE ${LICENSE} ${COLLECTION}/LICENSE)
file(COPY_FILE ${GALAXY} ${COLLECTION}/galaxy.yml)
file(MAKE_DIRECTORY ${COLLECTION}/programs)
foreach(pair IN LISTS PROGRAMS)
  string(REGEX MATCH "^(.*)=([^=/]+)$" matched "${pair}")
  if(NOT matched)
    message(FATAL_ERROR "PROGRAMS: \"${pair}\" is not PATH=NAME")
  endif()
  set(program ${COLLECTION}/programs/${CMAKE_MATCH_2})
  file(COPY_FILE ${CMAKE_MATCH_1} ${program})
  file(READ ${program} magic LIMIT 4 HEX)
  if(STRIP AND magic STREQUAL "7f454c46")
    execute_process(COMMAND ${STRIP} --strip-all ${program} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
