# Cross-compiling for 64-bit Windows with Debian's mingw-w64: the posix
# thread model's compilers, since in g++ 12 the win32 model lacks the
# std::thread and std::mutex that the tests use. Every program is linked
# statically, libstdc++, libgcc and winpthreads included, so that each .exe
# imports nothing but Windows' own DLLs (KERNEL32, ADVAPI32, msvcrt...) and
# runs from wherever it is copied.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
find_program(MINGW_CXX ${MINGW_TRIPLET}-g++-posix)
if(NOT MINGW_CXX)
  message(FATAL_ERROR "The Windows build needs ${MINGW_TRIPLET}-g++-posix: install Debian's "
    "mingw-w64 (the packages g++-mingw-w64-x86-64-posix and gcc-mingw-w64-x86-64-posix).")
endif()
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
# The strip that install --strip and the package's CPACK_STRIP_FILES run.
set(CMAKE_STRIP /usr/bin/${MINGW_TRIPLET}-strip)

# Headers, libraries and CMake packages come from the Windows sysroot only;
# programs (the build's own tools) from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
