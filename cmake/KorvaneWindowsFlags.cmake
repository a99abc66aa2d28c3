# Compile and link flags of every Windows binary of the build (the shipped ones and the tests
# alike, so that the tests run what ships). Include it before the first target.
#
# Hardening: NO_SEH (32-bit), since unwinding is DWARF and the code registers no SEH handler
# (DYNAMIC_BASE and NX_COMPAT are the linker's defaults). The stack protector and the fortified C
# library functions come from GCC's libssp, which the static link puts inside each program; its
# guard is seeded through ADVAPI32's CryptGenRandom, a DLL import that korvane.dll must not gain,
# so a target whose property KORVANE_RUNTIME_CHECKS is OFF (the DLL's) goes without them.

# Debug information: -g changes no generated code; scripts/package moves it out of the shipped
# binaries into the symbols archive.
#
# Reproducibility: no link time in the PE header, and the source and build folders stand as
# korvane-VERSION/ and korvane-VERSION/build/ in the debug information and in __FILE__, so two
# builds of the same sources in different folders are the same bytes.
if(NOT WIN32)
  return()
endif()

set(_korvane_checks "$<NOT:$<STREQUAL:$<TARGET_PROPERTY:KORVANE_RUNTIME_CHECKS>,OFF>>")
set(_korvane_c "$<COMPILE_LANGUAGE:C,CXX>")
add_compile_options(
  "$<${_korvane_c}:-g>"
  "$<$<AND:${_korvane_c},${_korvane_checks}>:-fstack-protector-strong>"
  "$<$<AND:${_korvane_c},${_korvane_checks},$<NOT:$<CONFIG:Debug>>>:-D_FORTIFY_SOURCE=2>"
  # The last matching map wins: the build folder may lie inside the source folder.
  "$<${_korvane_c}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=korvane-${PROJECT_VERSION}>"
  "$<${_korvane_c}:-ffile-prefix-map=${CMAKE_BINARY_DIR}=korvane-${PROJECT_VERSION}/build>")
add_link_options(-Wl,--no-insert-timestamp "$<${_korvane_checks}:-fstack-protector-strong>")
# Each link's map (build/<preset>/maps/TARGET.map), from which scripts/third-party-notices learns
# what the binary took in.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/maps)
add_link_options("-Wl,-Map=${CMAKE_BINARY_DIR}/maps/$<TARGET_PROPERTY:NAME>.map")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 64-bit images unwind through their tables; the flag is a 32-bit one.
  add_link_options(-Wl,--no-seh)
endif()
unset(_korvane_checks)
unset(_korvane_c)
