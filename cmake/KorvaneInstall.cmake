# What `cmake --install` lays out: the prefix a caller builds against, the same shape on both
# platforms (Windows names in brackets):
#   bin/            the programs [and korvane.dll]
#   include/korvane/korvane.h
#   lib/            libkorvane.so [libkorvane.dll.a for mingw, korvane.lib for the Microsoft
#                   toolchain, korvane.def], cmake/Korvane/ (the CMake package [and the
#                   toolchain file]), pkgconfig/
#   share/doc/korvane/  the reference and the examples [and at the top of the prefix] README and
#                       its guides (docs/), licence, changes [, THIRD-PARTY-NOTICES.txt]
include(CMakePackageConfigHelpers)

set(KORVANE_INSTALL_PACKAGE_DIR lib/cmake/Korvane)
set(KORVANE_INSTALL_DOC_DIR share/doc/korvane)

# Installs a program of the release into bin/: one call per program, beside its target.
function(korvane_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()

install(TARGETS korvane_shared
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/korvane/korvane.h DESTINATION include/korvane)

if(WIN32)
  # The import library in the format of the Microsoft toolchain, made from the same list of
  # names as the mingw one (decorated on 32-bit); callers of either toolchain link korvane.dll unchanged.
  # Without LLVM's dlltool (the benchmarks' Win32 build does not install it) the build goes
  # without it; the release checks then fail.
  file(GLOB KORVANE_LLVM_BIN_DIRS /usr/lib/llvm-*/bin)
  find_program(KORVANE_LLVM_DLLTOOL NAMES llvm-dlltool HINTS ${KORVANE_LLVM_BIN_DIRS})
  if(KORVANE_LLVM_DLLTOOL)
    set(KORVANE_MSVC_IMPORT_LIBRARY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/korvane.lib)
    add_custom_command(
      OUTPUT ${KORVANE_MSVC_IMPORT_LIBRARY}
      COMMAND ${KORVANE_LLVM_DLLTOOL} -m ${KORVANE_DLLTOOL_MACHINE} --kill-at
        -d ${KORVANE_DEF_FILE} -l ${KORVANE_MSVC_IMPORT_LIBRARY}
      DEPENDS ${KORVANE_DEF_FILE}
      COMMENT "Import library for the Microsoft toolchain: lib/korvane.lib"
      VERBATIM)
    add_custom_target(korvane_msvc_import_library ALL DEPENDS ${KORVANE_MSVC_IMPORT_LIBRARY})
    install(FILES ${KORVANE_MSVC_IMPORT_LIBRARY} DESTINATION lib)
  else()
    message(STATUS "llvm-dlltool not found: no korvane.lib (Debian package llvm)")
  endif()
  install(FILES ${KORVANE_DEF_FILE} DESTINATION lib)
  set(KORVANE_CONFIG_LOCATION bin/korvane.dll)
  if(KORVANE_WINDOWS_ARCH STREQUAL "x64")
    set(KORVANE_WINDOWS_ARCH_TEXT "x64 (64-bit)")
  else()
    set(KORVANE_WINDOWS_ARCH_TEXT "x86 (32-bit)")
  endif()
  set(KORVANE_PC_ARCH "arch=${KORVANE_WINDOWS_ARCH}\n")
  set(KORVANE_PC_DESCRIPTION ", for ${KORVANE_WINDOWS_ARCH_TEXT} Windows")
  # The import library by the caller's ABI, not by its compiler's command line: clang with
  # --target=*-windows-msvc through the GNU-style driver is not MSVC to CMake, but its compiler
  # simulates MSVC, and lld-link refuses the mingw import library under /safeseh.
  string(CONCAT KORVANE_CONFIG_IMPORT_LIBRARY
    "  set(_korvane_import_library libkorvane.dll.a)\n"
    "  foreach(_korvane_language C CXX)\n"
    "    if(CMAKE_\${_korvane_language}_COMPILER_ID STREQUAL \"MSVC\" OR\n"
    "       CMAKE_\${_korvane_language}_SIMULATE_ID STREQUAL \"MSVC\")\n"
    "      set(_korvane_import_library korvane.lib)\n"
    "    endif()\n"
    "  endforeach()\n"
    "  set_target_properties(Korvane::korvane PROPERTIES\n"
    "    IMPORTED_IMPLIB \"\${_korvane_prefix}/lib/\${_korvane_import_library}\")\n"
    "  unset(_korvane_import_library)\n"
    "  unset(_korvane_language)\n")
else()
  set(KORVANE_CONFIG_LOCATION lib/libkorvane.so)
  set(KORVANE_CONFIG_IMPORT_LIBRARY "")
endif()

# The CMake package (find_package(Korvane 0.2)) and the pkg-config file; both find the prefix
# from their own place in it, so an unpacked release works wherever it lies.
set(KORVANE_PACKAGE_BUILD_DIR ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneConfig.cmake.in
  ${KORVANE_PACKAGE_BUILD_DIR}/KorvaneConfig.cmake @ONLY)
# 0.x releases may change the interface from one minor version to the next.
write_basic_package_version_file(${KORVANE_PACKAGE_BUILD_DIR}/KorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
if(WIN32)
  # The check above refuses a project whose pointers are of the other size; the version it then
  # shows in find_package's message names both architectures, the package's and the project's.
  file(APPEND ${KORVANE_PACKAGE_BUILD_DIR}/KorvaneConfigVersion.cmake
    "\n# The architecture: korvane.dll of this package is for ${KORVANE_WINDOWS_ARCH}.\n"
    "if(PACKAGE_VERSION_UNSUITABLE AND NOT \"\${CMAKE_SIZEOF_VOID_P}\" STREQUAL \"\" AND\n"
    "   NOT CMAKE_SIZEOF_VOID_P STREQUAL \"${CMAKE_SIZEOF_VOID_P}\")\n"
    "  if(CMAKE_SIZEOF_VOID_P STREQUAL \"8\")\n"
    "    set(_korvane_project_arch \"x64 (64-bit)\")\n"
    "  else()\n"
    "    set(_korvane_project_arch \"x86 (32-bit)\")\n"
    "  endif()\n"
    "  string(CONCAT PACKAGE_VERSION \"${PROJECT_VERSION}, for ${KORVANE_WINDOWS_ARCH_TEXT} Windows, \"\n"
    "    \"not for this project's \${_korvane_project_arch} Windows\")\n"
    "  unset(_korvane_project_arch)\n"
    "endif()\n")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane.pc.in ${KORVANE_PACKAGE_BUILD_DIR}/korvane.pc @ONLY)
install(FILES ${KORVANE_PACKAGE_BUILD_DIR}/KorvaneConfig.cmake
  ${KORVANE_PACKAGE_BUILD_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_INSTALL_PACKAGE_DIR})
install(FILES ${KORVANE_PACKAGE_BUILD_DIR}/korvane.pc DESTINATION lib/pkgconfig)

# The README, the guides it links to (beside it, as in the sources), the licence and the changes:
# at the top of a Windows prefix, the SDK's folder, where whoever unpacks it looks first (beside
# THIRD-PARTY-NOTICES.txt, cmake/KorvaneNotices.cmake); in share/doc/korvane/ of a Linux one.
if(WIN32)
  set(KORVANE_INSTALL_README_DIR .)
else()
  set(KORVANE_INSTALL_README_DIR ${KORVANE_INSTALL_DOC_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${KORVANE_INSTALL_README_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KORVANE_INSTALL_README_DIR}/docs)
if(WIN32 AND CMAKE_TOOLCHAIN_FILE)
  # The toolchain file of the build, for callers who build with the same mingw-w64, under one
  # name for every architecture (each prefix is of one).
  install(FILES ${CMAKE_TOOLCHAIN_FILE} DESTINATION ${KORVANE_INSTALL_PACKAGE_DIR}
    RENAME mingw-w64.cmake)
endif()
if(TARGET korvane_reference)
  install(DIRECTORY ${KORVANE_REFERENCE_DIR}/html/ DESTINATION ${KORVANE_INSTALL_DOC_DIR}/reference)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumers/ ${PROJECT_SOURCE_DIR}/examples/dll_client
  DESTINATION ${KORVANE_INSTALL_DOC_DIR}/examples USE_SOURCE_PERMISSIONS)
