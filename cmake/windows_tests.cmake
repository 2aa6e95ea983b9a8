# GoogleTest for the cross-compiled Windows build's tests, included by
# tests/CMakeLists.txt before its find_package(GTest), which it makes
# unneeded. Debian's libgtest-dev is built for Linux only, so this build
# compiles GoogleTest itself from Debian's source package (googletest, in
# /usr/src/googletest) with the toolchain's compilers, the posix thread
# model's, whose std::thread and std::mutex the tests use. (GoogleTest's own
# locks are Windows' under MinGW, whatever the model.) The targets are
# GTest::gtest and GTest::gtest_main, as find_package makes them.
# (The wine prefix the tests run in is made by cmake/wine.cmake, at the top.)
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH
  "GoogleTest's source, built for a Windows build's tests")
if(NOT EXISTS ${GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "A Windows build's tests need GoogleTest's source in ${GOOGLETEST_SOURCE}: "
    "install Debian's googletest, or configure with -DFARLINK_MAPSIFT_TESTS=OFF.")
endif()
# GoogleTest's own tests, samples and install rules stay out: the last would
# otherwise put its headers and libraries into the package. Its CMake file is
# written for older policies, under which option() overrides a plain
# variable, hence the cache.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_build_tests OFF CACHE BOOL "" FORCE)
set(gtest_build_samples OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest is not this project's code: it keeps its own flags, without the
# project's warnings or warnings as errors.
foreach(target gtest gtest_main)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "" COMPILE_WARNING_AS_ERROR OFF)
endforeach()
