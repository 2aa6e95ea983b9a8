# Running a Windows build's programs on this machine: under the emulator the
# preset names (wine), in a wine prefix of the build tree's own, made here at
# configure time, before anything runs in it. A prefix's first start takes
# seconds and reports what it sets up; made before the build, neither lands
# in a test's run or in the discovery of a test executable's cases (at build
# time, under the emulator too). WINEDEBUG=-all keeps wine's own diagnostics
# out of every run: a test holds standard error empty, and the tools never
# write to it.
#
# Included by the top CMakeLists.txt, before any target: every target made
# after it runs under the emulator with this environment, so ctest, a test
# preset or not, and the build's test discovery all use the one prefix.
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH
  "The wine prefix (WINEPREFIX) that the Windows build's tests run in")
# The environment of every run under wine; also for a test that starts wine
# itself.
set(WINE_ENVIRONMENT WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine_program)
find_program(WINE_PROGRAM ${wine_program})
if(NOT WINE_PROGRAM)
  if(FARLINK_MAPSIFT_TESTS)
    message(FATAL_ERROR "The Windows build's tests run under ${wine_program}, which is not "
      "installed: install Debian's wine and wine64, or configure with -DFARLINK_MAPSIFT_TESTS=OFF.")
  endif()
  return()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${WINE_ENVIRONMENT}
  ${CMAKE_CROSSCOMPILING_EMULATOR})

# system.reg is the last file wineboot writes. Wine Mono and Gecko are left
# out (their installers would ask on a display, and no test needs .NET or
# HTML); wineserver -w waits until the prefix's first processes have ended
# and everything is on disk.
get_filename_component(wine_dir ${WINE_PROGRAM} DIRECTORY)
find_program(WINEBOOT_PROGRAM wineboot HINTS ${wine_dir})
find_program(WINESERVER_PROGRAM wineserver HINTS ${wine_dir})
if(NOT EXISTS ${WINE_PREFIX}/system.reg)
  message(STATUS "Making the wine prefix ${WINE_PREFIX}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENVIRONMENT} WINEDLLOVERRIDES=mscoree,mshtml=
      ${WINEBOOT_PROGRAM} --init
    RESULT_VARIABLE wineboot_result
    OUTPUT_VARIABLE wineboot_output ERROR_VARIABLE wineboot_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${WINESERVER_PROGRAM} --wait
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${WINE_PREFIX}/system.reg)
    message(FATAL_ERROR "wineboot did not make the wine prefix ${WINE_PREFIX} "
      "(${wineboot_result}):\n${wineboot_output}")
  endif()
endif()

# One wine server, and the prefix's own processes (services.exe and the
# rest), for a whole ctest run, started when ctest reads the tests and
# before any of them runs. Left to the tests, the first run to start under
# wine starts them too, and they keep that run's output pipe open for as
# long as they live (ctest then waits for them before it calls the test
# ended); and a server started by a run ends the moment no run is left
# (-p0), so that every pause between runs (a host-only test, readme_examples
# going from one example to the next) ends it, and a run that starts as it
# ends fails in wine's client ("wine client error:...: sendmsg: Bad file
# descriptor", or no output at all). This server stays for
# WINE_SERVER_PERSISTENCE seconds after the last run, then ends with the
# prefix's processes. Nothing here writes to a pipe of ctest's: /dev/null
# in and out.
set(WINE_SERVER_PERSISTENCE 30)
string(JOIN " " wine_environment ${WINE_ENVIRONMENT})
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/wine_server.cmake CONTENT "\
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
  ${WINESERVER_PROGRAM} -p${WINE_SERVER_PERSISTENCE}
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${WINE_PROGRAM} cmd.exe /c exit
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/wine_server.cmake)
