# Cross-building the 64-bit Windows library with mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_MINGW_PREFIX x86_64-w64-mingw32)

# The win32 thread model needs no pthread runtime DLL.
find_program(CMAKE_CXX_COMPILER NAMES ${KORVANE_MINGW_PREFIX}-g++-win32 ${KORVANE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KORVANE_MINGW_PREFIX}-gcc-win32 ${KORVANE_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVANE_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Programs carry their C++ runtime, so Wine finds no mingw DLL missing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs run under 64-bit Wine, in a 64-bit prefix inside the build folder.
# The SDK ships this file without the runner (lib/cmake/Korvane/mingw-w64.cmake): there
# programs are not run.
get_filename_component(KORVANE_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ABSOLUTE)
if(EXISTS ${KORVANE_WINE_RUN})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE_RUN})
endif()
