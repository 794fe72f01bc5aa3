# Cross-compiling for arm64 (aarch64) on Debian: the cross toolchain from
# crossbuild-essential-arm64 and the arm64 development packages installed
# beside this machine's own through multiarch (libssl-dev:arm64,
# zlib1g-dev:arm64 in /usr/lib/aarch64-linux-gnu). scripts/install-deps.sh
# installs all of them. Used by scripts/package.sh for the project and by
# scripts/build-curl.sh --arch arm64 for the static libcurl.
#
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake \
#     -DZORVANTA_CURL_ROOT="$(scripts/build-curl.sh --check --arch arm64 | tail -n1)"
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and headers come only from the arm64 multiarch directories (the
# compiler finds /usr/include/aarch64-linux-gnu itself); programs run on the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
# pkg-config, where a find module asks it, reads the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Checks that must run a test program (try_run) run it under qemu; the arm64
# C library is Debian's cross one.
find_program(ZORVANTA_QEMU_AARCH64 qemu-aarch64-static)
if(ZORVANTA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZORVANTA_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
endif()
