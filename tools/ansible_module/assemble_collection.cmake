# Assembles the collection korvane.printer for the controller:
#   cmake -DSOURCE=integrations/ansible -DCOLLECTION=FOLDER -DPROGRAM=korvane_settings
#         [-DSTRIP=strip] -P assemble_collection.cmake
# The collection's files without its tests (they run from the source tree), and the module's
# program as programs/korvane_settings_program, stripped of its symbols and debug
# information (Ansible copies it to the managed machine for every task).
file(REMOVE_RECURSE ${COLLECTION})
file(COPY ${SOURCE}/ DESTINATION ${COLLECTION} PATTERN tests EXCLUDE)
file(MAKE_DIRECTORY ${COLLECTION}/programs)
set(program ${COLLECTION}/programs/korvane_settings_program)
file(COPY_FILE ${PROGRAM} ${program})
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-all ${program} COMMAND_ERROR_IS_FATAL ANY)
endif()
