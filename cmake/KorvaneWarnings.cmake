# Compiler warnings on every target of the sources; they are errors only where KORVANE_WERROR is
# on, as the presets of the tests set it (CMakePresets.json), so that a build of the sources with
# another compiler or other flags (`cmake -DCMAKE_BUILD_TYPE=Release`, whose -O3 meets false
# warnings in some GCC versions' library headers) warns without failing.
option(KORVANE_WERROR "Treat compiler warnings as errors (the presets of the tests set it)" OFF)
function(korvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
endfunction()
