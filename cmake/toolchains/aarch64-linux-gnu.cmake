# Linux on ARM64 from Debian's cross compiler (g++-aarch64-linux-gnu), the tests run under
# qemu-user (qemu-user) with the target's libraries from the cross compiler's root:
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(ancestry_target_root /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${ancestry_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(ancestry_qemu qemu-aarch64 REQUIRED)
# The libraries come from the same root as the dynamic loader: where the target's own
# packages are installed too (libc6:arm64 in /usr/lib/aarch64-linux-gnu), the loader would
# otherwise take the C library from there, of another version than its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ancestry_qemu} -L ${ancestry_target_root}
    -E LD_LIBRARY_PATH=${ancestry_target_root}/lib)
