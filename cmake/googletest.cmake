# GoogleTest for the tests, included by tests/CMakeLists.txt in place of a
# find_package(GTest). Debian's libgtest-dev is built for Linux only, so the
# cross-compiled Windows build compiles GoogleTest itself from Debian's source
# package (googletest, in /usr/src/googletest) with the toolchain's
# compilers: the posix thread model's, the one whose std::mutex and
# std::thread GoogleTest needs. A native build, Linux's or one on Windows
# itself, finds the GoogleTest installed there. Either way the targets are
# GTest::gtest and GTest::gtest_main.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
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
