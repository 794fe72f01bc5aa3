#!/usr/bin/env bash
# Installs every Debian package the project needs to build, demonstrate,
# test, benchmark and lint it; with --release also what making and checking
# the release needs: Debian's arm64 cross toolchain with the arm64 OpenSSL
# and zlib, qemu to run the arm64 executable, and the musl loaders of the
# family test. Idempotent: when everything is already installed it only
# checks and returns. Last, it makes sure the static libcurl that zorvanta-cli
# links is built and cached, for this machine and, with --release, for arm64
# (scripts/build-curl.sh: a minute or two each the first time, then instant).
# This script and build-curl.sh are the only ones that change the machine:
# CMake only looks for what they prepared. Installing needs root (or sudo);
# without either the script stops before it changes anything.
#
# Usage: scripts/install-deps.sh [--release]
set -euo pipefail
source "$(dirname "$0")/lib/root.sh"

release=0
case "${1:-}" in
  "") ;;
  --release) release=1 ;;
  *) echo "usage: $0 [--release]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl dpkg-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libcpp-httplib-dev libjwt-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-tidy clang-format-14 cppcheck
  valgrind hyperfine time
  # The manual page is checked with man --warnings, the Debian packages that
  # scripts/package.sh makes with lintian.
  man-db lintian
  # scripts/gen-printable.py, checked by the test suite, reads Python's
  # Unicode data.
  python3-minimal
)
# The release stage: Debian's cross toolchain, the arm64 OpenSSL and zlib
# (multiarch), qemu to run the arm64 executable, `file` to tell the
# executables' architecture, and the musl loaders (native and arm64) whose
# root in the family test holds no glibc.
release_packages=(
  crossbuild-essential-arm64 libssl-dev:arm64 zlib1g-dev:arm64 qemu-user-static file
  musl musl:arm64
)
if [ "$release" -eq 1 ]; then packages+=("${release_packages[@]}"); fi

export DEBIAN_FRONTEND=noninteractive

# Packages named :arm64 need dpkg to know the architecture, and apt its indexes.
if [ "$release" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  require_root
  echo "adding the arm64 architecture" >&2
  as_root dpkg --add-architecture arm64
  as_root apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  require_root
  echo "installing: ${missing[*]}" >&2
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/build-curl.sh" >/dev/null
if [ "$release" -eq 1 ]; then bash "$(dirname "$0")/build-curl.sh" --arch arm64 >/dev/null; fi
