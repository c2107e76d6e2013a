# Windows on x86-64 from Debian's mingw-w64 cross compiler (g++-mingw-w64-x86-64-posix, whose
# threads are POSIX ones, as std::thread needs), the tests run under wine (wine, wine64):
#   cmake -S . -B build-win --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(ancestry_target_root /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH ${ancestry_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(ancestry_wine wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ancestry_wine})
