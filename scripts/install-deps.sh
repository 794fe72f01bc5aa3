#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark,
# lint and package. Idempotent: when everything is already installed it only
# checks and returns. Last, it makes sure the static libcurl that zorvanta-cli
# links is built and cached, for this machine and for arm64
# (scripts/build-curl.sh: a minute or two each the first time, then instant). This script and build-curl.sh are the only ones that
# change the machine: CMake only looks for what they prepared.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl dpkg-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libcpp-httplib-dev libjwt-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-tidy clang-format cppcheck
  valgrind hyperfine time
  # The manual page is checked with man --warnings, the Debian packages that
  # scripts/package.sh makes with lintian.
  man-db lintian
  # scripts/gen-printable.py, checked by the test suite, reads Python's
  # Unicode data.
  python3-minimal
  # The arm64 release: Debian's cross toolchain, the arm64 OpenSSL and zlib
  # (multiarch), and qemu to run the arm64 executable in the package test;
  # `file` tells the executables' architecture there.
  crossbuild-essential-arm64 libssl-dev:arm64 zlib1g-dev:arm64 qemu-user-static file
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# Packages named :arm64 need dpkg to know the architecture, and apt its indexes.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding the arm64 architecture" >&2
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  "${sudo_cmd[@]}" apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/build-curl.sh" >/dev/null
bash "$(dirname "$0")/build-curl.sh" --arch arm64 >/dev/null
