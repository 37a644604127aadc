# Cross-compiling the library and the command-line programs for 64-bit Windows
# with Debian's MinGW-w64 (the POSIX thread model, which std::thread needs):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically, so that they need no DLL beyond the
# system's, and run under wine64 as on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QTX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${QTX_MINGW_PREFIX}-gcc-posix ${QTX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QTX_MINGW_PREFIX}-g++-posix ${QTX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QTX_MINGW_PREFIX}-windres)
find_program(CMAKE_STRIP NAMES ${QTX_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${QTX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Programs run by ctest go through wine.
# Debian keeps wine64 out of the PATH when the wine wrapper package is absent.
find_program(QTX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QTX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QTX_WINE64} CACHE STRING "How the host runs Windows programs")
endif()

# Neither the window nor the Python module nor the benchmarks are built here.
set(QTX_GUI OFF CACHE BOOL "" FORCE)
set(QTX_PYTHON OFF CACHE BOOL "" FORCE)
set(QTX_BENCH OFF CACHE BOOL "" FORCE)
set(QTX_FUZZ OFF CACHE BOOL "" FORCE)
