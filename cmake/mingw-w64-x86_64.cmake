# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# gives std::thread and std::mutex), running the test programs under wine64.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BMPF_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BMPF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BMPF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BMPF_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${BMPF_MINGW_TRIPLE}-objdump)

# Libraries and headers for the target come from the mingw sysroot and from the prefix the
# Windows build script fills with the host's dependencies; programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${BMPF_MINGW_TRIPLE})
if(BMPF_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BMPF_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and gtest_discover_tests) run through wine64, which is not on PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
