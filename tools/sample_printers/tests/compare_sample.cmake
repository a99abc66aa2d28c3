# Runs the sample printers' generator into OUTPUT and compares each file it writes with the
# committed one in EXPECTED (both folders).
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${status}")
endif()
file(GLOB written RELATIVE ${OUTPUT} ${OUTPUT}/*.reg)
file(GLOB committed RELATIVE ${EXPECTED} ${EXPECTED}/*.reg)
list(SORT written)
list(SORT committed)
if(NOT written STREQUAL committed)
  message(FATAL_ERROR "the generator writes ${written}, ${EXPECTED} holds ${committed}")
endif()
foreach(name ${written})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${EXPECTED}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${EXPECTED}/${name} is not what its generator writes; regenerate it "
                        "with\n  ${GENERATOR} ${EXPECTED}")
  endif()
endforeach()
