# `korvane serve`: the HTTP server (cpp-httplib) and the page's files, built into the tool.
# Included from tools/CMakeLists.txt once korvane_tool_lib and korvane_tool exist.

set(KORVANE_SERVE_DIR ${KORVANE_TOOL_DIR}/serve)
set(KORVANE_WEB_DIR ${KORVANE_TOOL_DIR}/web)
set(KORVANE_WEB_FILES index.html app.js style.css favicon.svg)
list(TRANSFORM KORVANE_WEB_FILES PREPEND ${KORVANE_WEB_DIR}/ OUTPUT_VARIABLE web_paths)
set(web_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp)
add_custom_command(
  OUTPUT ${web_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${web_assets_cpp} -DWEB_DIR=${KORVANE_WEB_DIR}
          "-DFILES=${KORVANE_WEB_FILES}" -P ${KORVANE_SERVE_DIR}/embed_web.cmake
  DEPENDS ${web_paths} ${KORVANE_SERVE_DIR}/embed_web.cmake
  COMMENT "Embedding the page's files"
  VERBATIM)

target_sources(korvane_tool_lib PRIVATE
  ${KORVANE_SERVE_DIR}/access_guard.cpp
  ${KORVANE_SERVE_DIR}/serve_command.cpp
  ${KORVANE_SERVE_DIR}/settings_api.cpp
  ${KORVANE_SERVE_DIR}/web_server.cpp
  ${web_assets_cpp})

if(WIN32)
  # Debian's libcpp-httplib-dev is the declarations of a Linux library; the mingw build takes the
  # header-only form of the same version from Debian's source package, made visible alone.
  set(KORVANE_HTTPLIB_CACHE ${PROJECT_SOURCE_DIR}/build/cpp-httplib CACHE PATH
      "Folder for the header-only httplib.h of the mingw build")
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/httplib-source.sh ${KORVANE_HTTPLIB_CACHE}
    OUTPUT_VARIABLE httplib_header OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE httplib_status)
  if(NOT httplib_status EQUAL 0 OR NOT EXISTS "${httplib_header}")
    message(FATAL_ERROR "no header-only httplib.h for the mingw build (see above)")
  endif()
  file(REMOVE ${KORVANE_TOOL_THIRD_PARTY}/httplib.h)
  file(CREATE_LINK ${httplib_header} ${KORVANE_TOOL_THIRD_PARTY}/httplib.h SYMBOLIC COPY_ON_ERROR)
  target_sources(korvane_tool_lib PRIVATE ${KORVANE_SERVE_DIR}/serve_platform_win.cpp)
  target_link_libraries(korvane_tool_lib PUBLIC ws2_32 bcrypt)

  # The server's threads need the posix thread model's C++ runtime, linked in statically (with
  # winpthread), so korvane.exe still needs only system DLLs.
  function(korvane_posix_threads target)
    set_target_properties(${target} PROPERTIES
      CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/mingw-posix-threads
      CXX_LINKER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/mingw-posix-threads)
  endfunction()
  korvane_posix_threads(korvane_tool_lib)
  foreach(program korvane_tool korvane_settings)
    if(TARGET ${program})
      korvane_posix_threads(${program})
    endif()
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(KORVANE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_sources(korvane_tool_lib PRIVATE ${KORVANE_SERVE_DIR}/serve_platform_posix.cpp)
  target_link_libraries(korvane_tool_lib PRIVATE PkgConfig::KORVANE_HTTPLIB Threads::Threads)
endif()

if(KORVANE_TESTS AND NOT WIN32)
  # Every request of the page over HTTP, in process over the simulated spooler.
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(serve_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/serve_test.cpp
                            ${PROJECT_SOURCE_DIR}/tests/unit/sim_fixture.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/tests/sample_store_fixture.cpp)
  target_link_libraries(serve_test PRIVATE korvane_tool_lib PkgConfig::KORVANE_HTTPLIB
                                           GTest::gtest GTest::gtest_main)
  target_compile_definitions(serve_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANE_TOOL_BINARY="$<TARGET_FILE:korvane_tool>")
  korvane_warnings(serve_test)
  add_dependencies(serve_test korvane_tool)
  gtest_discover_tests(serve_test DISCOVERY_TIMEOUT 60)
endif()

if(KORVANE_TESTS AND WIN32)
  # korvane.exe serve under Wine over a printer in Wine's spooler, read and written over HTTP.
  add_executable(serve_wine_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/serve_wine_test.cpp)
  target_compile_options(serve_wine_test PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/wine/gtest_notification.h")
  target_include_directories(serve_wine_test SYSTEM PRIVATE ${KORVANE_TOOL_THIRD_PARTY})
  target_link_libraries(serve_wine_test PRIVATE korvane_wine_support GTest::gtest GTest::gtest_main
                                                ws2_32)
  target_link_options(serve_wine_test PRIVATE -static)
  korvane_warnings(serve_wine_test)
  add_dependencies(serve_wine_test korvane_tool korvane_shared)
  add_test(NAME serve_wine_test COMMAND serve_wine_test)
  set_tests_properties(serve_wine_test PROPERTIES
    ENVIRONMENT "KORVANE_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    TIMEOUT 300
    LABELS wine)
endif()
