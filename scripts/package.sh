#!/usr/bin/env bash
# Makes the distribution files of this version into dist/ (or --out DIR):
#   zorvanta-cli_<version>_<arch>.deb                the tool: the static executable,
#                                                    its manual page; depends on
#                                                    ca-certificates only
#   libzorvanta-httpclient-dev_<version>_<arch>.deb  the library's headers, static
#                                                    library and CMake package, built
#                                                    against Debian's shared libcurl
#   zorvanta-cli-<version>-linux-<cpu>.tar.gz        executable, manual page, README,
#                                                    LICENSE, NOTICES (the licences of
#                                                    what the executable embeds)
#   zorvanta-cli_<version>_arm64.deb and             the same two for arm64, cross-built
#   zorvanta-cli-<version>-linux-aarch64.tar.gz      (the library's package is made for
#                                                    this machine's architecture only)
#   SHA256SUMS                                       the checksums of the five
# then runs lintian on the packages and fails on any error.
#
# The files are reproducible: the same commit gives the same bytes from any
# checkout directory, build directory and libcurl cache on the same Debian
# release. Times come from SOURCE_DATE_EPOCH (by default the commit's time),
# the compilers map the directories out of the objects (ZORVANTA_REPRODUCIBLE
# in CMakeLists.txt, scripts/build-curl.sh), and archives are written sorted,
# with fixed owners and without gzip's time stamp.
#
# The tool comes from the dev build (build/, or --build-dir DIR), configured
# with `cmake --preset dev` when it does not exist yet; only the executable and
# its manual page are built. Its built-in inner-API host is
# ZORVANTA_INNERAPI_HOST from the environment when that is set; when it differs
# from the dev build's, or the dev build does not map its directories out, the
# tool is built in a directory of its own under the dev build. Without a real
# host, the package needs ZANTH_AUTHN_INNERAPI_DOMAIN at run time, and the
# script says so. The library is built, alone, in the system-curl
# configuration under the dev build as well, and the arm64 tool with
# cmake/aarch64-linux-gnu.cmake and the arm64 static libcurl
# (scripts/build-curl.sh --arch arm64). Builds run two jobs at a time
# (CMAKE_BUILD_PARALLEL_LEVEL sets another number).
#
# Changes nothing on the machine: what it needs is installed by
# scripts/install-deps.sh --release.
#
# Usage: scripts/package.sh [--build-dir DIR] [--out DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

build=$src/build
out=$src/dist
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

log() { echo "package: $*" >&2; }
die() { log "$*"; exit 1; }

for tool in dpkg-deb dpkg-architecture lintian gzip sha256sum tar strip \
            aarch64-linux-gnu-g++ aarch64-linux-gnu-strip; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps.sh --release"
done

readonly maintainer='zorvanta-cli maintainers <maintainers@zorvanta-cli.invalid>'
readonly tool_pkg=zorvanta-cli
readonly lib_pkg=libzorvanta-httpclient-dev
readonly templates=$src/packaging/deb

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

# --- the tool's build --------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = "$src/build" ] || die "$build is not a configured build directory"
  log "configuring the dev build"
  (cd "$src" && cmake --preset dev >/dev/null)
fi
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"

tool_build=$build
build_type=$(cache_value "$build" CMAKE_BUILD_TYPE)
host=$(cache_value "$build" ZORVANTA_INNERAPI_HOST)
if [ -n "${ZORVANTA_INNERAPI_HOST:-}" ] && [ "$ZORVANTA_INNERAPI_HOST" != "$host" ]; then
  host=$ZORVANTA_INNERAPI_HOST
  tool_build=$build/package-tool
  log "building the tool for the inner-API host $host in $tool_build"
elif [ "$(cache_value "$build" ZORVANTA_REPRODUCIBLE)" != ON ]; then
  tool_build=$build/package-tool
  log "$build does not map its directories out (ZORVANTA_REPRODUCIBLE); building the tool in $tool_build"
fi
if [ "$tool_build" != "$build" ]; then
  cmake -S "$src" -B "$tool_build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DZORVANTA_CURL_ROOT="$(cache_value "$build" ZORVANTA_CURL_ROOT)" \
    -DZORVANTA_INNERAPI_HOST="$host" -DZORVANTA_REPRODUCIBLE=ON -DZORVANTA_BUILD_TESTS=OFF \
    -DZORVANTA_BUILD_BENCH=OFF -DZORVANTA_BUILD_TOOLS=OFF >/dev/null
fi
[ "$(cache_value "$tool_build" ZORVANTA_STATIC_CURL)" = ON ] ||
  die "$tool_build links the shared libcurl; the tool's package takes the self-contained executable"
if [[ "$host" == *.invalid ]]; then
  log "WARNING: the built-in base URL https://$host/zanth_innerapi never resolves, so the"
  log "WARNING: package needs ZANTH_AUTHN_INNERAPI_DOMAIN at run time; set"
  log "WARNING: ZORVANTA_INNERAPI_HOST to the platform's inner-API host to build it in."
fi
log "building zorvanta-cli $version"
cmake --build "$tool_build" -j "$jobs" --target zorvanta-cli zorvanta-cli-manpage >/dev/null

# --- the arm64 tool: Debian's cross toolchain, the arm64 static libcurl -------
arm64_build=$build/package-tool-arm64
arm64_curl=$(bash "$src/scripts/build-curl.sh" --check --arch arm64) ||
  die "the arm64 static libcurl is not prepared; run scripts/install-deps.sh --release"
log "cross-building zorvanta-cli $version for arm64 in $arm64_build"
cmake -S "$src" -B "$arm64_build" -G Ninja --toolchain "$src/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" -DZORVANTA_CURL_ROOT="$arm64_curl" \
  -DZORVANTA_INNERAPI_HOST="$host" -DZORVANTA_REPRODUCIBLE=ON -DZORVANTA_BUILD_TESTS=OFF \
  -DZORVANTA_BUILD_BENCH=OFF -DZORVANTA_BUILD_TOOLS=OFF >/dev/null
cmake --build "$arm64_build" -j "$jobs" --target zorvanta-cli >/dev/null

# --- the library's build: Debian's shared libcurl, the library alone ---------
lib_build=$build/package-httpclient
if [ ! -f "$lib_build/CMakeCache.txt" ]; then
  (cd "$src" && cmake --preset system-curl -B "$lib_build" -DCMAKE_INSTALL_PREFIX=/usr \
    -DZORVANTA_BUILD_TESTS=OFF -DZORVANTA_BUILD_BENCH=OFF -DZORVANTA_BUILD_TOOLS=OFF >/dev/null)
fi
log "building httpclient $version against the shared libcurl"
cmake --build "$lib_build" -j "$jobs" --target httpclient >/dev/null

# --- staging -------------------------------------------------------------------
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
cpu=$(dpkg-architecture -qDEB_HOST_GNU_CPU)
[ "$arch" != arm64 ] || die "the arm64 package is cross-built; run this on another architecture"
work=$build/package-work
rm -rf "$work"
mkdir -p "$work/debian" "$out"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# CHANGELOG.md in Debian's changelog format; its newest entry must be this version.
debian_changelog() {
  local pkg=$1 line v d started=0
  local top
  top=$(sed -n 's/^## \([^ ]*\) - .*/\1/p' "$src/CHANGELOG.md" | head -n1)
  [ "$top" = "$version" ] || die "CHANGELOG.md's newest entry is '$top', not $version"
  while IFS= read -r line; do
    case "$line" in
      "## "*)
        if [ "$started" -eq 1 ]; then printf '\n -- %s  %s\n\n' "$maintainer" "$(date -u -R -d "$d")"; fi
        v=${line#"## "}; d=${v#* - }; v=${v%% *}
        printf '%s (%s) unstable; urgency=medium\n\n' "$pkg" "$v"
        started=1 ;;
      "- "*) [ "$started" -eq 0 ] || printf '  * %s\n' "${line#- }" ;;
      "  "*) [ "$started" -eq 0 ] || printf '    %s\n' "${line#  }" ;;
    esac
  done <"$src/CHANGELOG.md"
  printf '\n -- %s  %s\n' "$maintainer" "$(date -u -R -d "$d")"
}

# Files as dpkg expects them: normal modes, documentation over 4 KiB and
# manual pages compressed (as dh_compress does), times clamped, checksums.
finish_tree() {
  local root=$1 pkg=$2
  local doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc"
  install -m 0644 "$templates/$pkg.copyright" "$doc/copyright"
  debian_changelog "$pkg" | gzip -9n >"$doc/changelog.gz"
  # Example sources stay as they are, ready to build.
  find "$root/usr/share/doc" -type f -size +4k ! -name '*.gz' ! -name copyright \
    ! -path '*/examples/*' -exec gzip -9n {} +
  if [ -d "$root/usr/share/man" ]; then
    find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  fi
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  if [ -d "$root/usr/bin" ]; then chmod 0755 "$root"/usr/bin/*; fi
  find "$root" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +
}

# DEBIAN/control from the template, md5sums, then the package.
build_deb() {
  local root=$1 pkg=$2 depends=$3 arch=$4
  local size
  size=$(du -k -s --apparent-size "$root" | cut -f1)
  mkdir -p "$root/DEBIAN"
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$size/" \
      -e "s/@DEPENDS@/$depends/" "$templates/$pkg.control" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  rm -f "$out/${pkg}_${version}_$arch.deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${pkg}_${version}_$arch.deb" >/dev/null
  log "made ${pkg}_${version}_$arch.deb"
}

# package_tool ARCH CPU EXE STRIP
# The tool's package and archive for the Debian architecture ARCH (GNU cpu
# name CPU) from the executable EXE, stripped with STRIP. The executable is a
# static PIE, so it depends on no library; HTTPS is its job, so the package
# depends on the system's CA certificates.
package_tool() {
  local arch=$1 cpu=$2 exe=$3 strip_cmd=$4
  local base=$work/$arch
  local root=$base/debian/$tool_pkg
  cmake -DEXE="$exe" -P "$src/tests/self_contained/check_static_pie.cmake" >/dev/null ||
    die "$exe is not a static PIE"
  install -m 0755 -D "$exe" "$root/usr/bin/zorvanta-cli"
  # Symbols and debugging data go, and the compilers' version notes too, as
  # dh_strip removes them; the GNU build ID stays.
  "$strip_cmd" --remove-section=.comment --remove-section=.note "$root/usr/bin/zorvanta-cli"
  install -m 0644 -D "$tool_build/zorvanta-cli.1" "$root/usr/share/man/man1/zorvanta-cli.1"
  install -m 0644 "$src/README.md" -D "$root/usr/share/doc/$tool_pkg/README.md"
  install -m 0644 "$templates/$tool_pkg.lintian-overrides" \
    -D "$root/usr/share/lintian/overrides/$tool_pkg"
  local depends=ca-certificates

  # The archive takes the executable and the page before they are packed.
  local archive=zorvanta-cli-$version-linux-$cpu
  mkdir -p "$base/$archive"
  install -m 0755 "$root/usr/bin/zorvanta-cli" "$base/$archive/zorvanta-cli"
  install -m 0644 "$root/usr/share/man/man1/zorvanta-cli.1" "$src/README.md" "$src/LICENSE" \
    "$base/$archive/"
  # The licences of what the executable embeds: the package's copyright file,
  # and the LGPL's text, which the Debian package finds in common-licenses.
  cat "$templates/$tool_pkg.copyright" - /usr/share/common-licenses/LGPL-2.1 \
    >"$base/$archive/NOTICES" <<<$'\nThe GNU Lesser General Public License, version 2.1:\n'
  chmod 0644 "$base/$archive/NOTICES"
  find "$base/$archive" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$out/$archive.tar.gz"
  tar -C "$base" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -cf - "$archive" | gzip -9n >"$out/$archive.tar.gz"
  log "made $archive.tar.gz"

  finish_tree "$root" "$tool_pkg"
  build_deb "$root" "$tool_pkg" "$depends" "$arch"
}

package_tool "$arch" "$cpu" "$tool_build/zorvanta-cli" strip
package_tool arm64 aarch64 "$arm64_build/zorvanta-cli" aarch64-linux-gnu-strip

# The library: its static archive keeps its symbols, loses its debug data (as
# dh_strip does for static libraries).
lib_root=$work/$arch/debian/$lib_pkg
DESTDIR=$lib_root cmake --install "$lib_build" --component httpclient >/dev/null
find "$lib_root" -name '*.a' -exec strip --strip-debug --remove-section=.comment \
  --remove-section=.note --enable-deterministic-archives {} +
finish_tree "$lib_root" "$lib_pkg"
# What the headers, the library and httpclientConfig.cmake need: libcurl
# (linked, found by find_dependency(CURL)), OpenSSL 3's libcrypto and zlib
# (gzip bodies are decoded by the library itself).
build_deb "$lib_root" "$lib_pkg" "libcurl4-openssl-dev, libssl-dev (>= 3), zlib1g-dev" "$arch"

(cd "$out" && sha256sum "${tool_pkg}_${version}_$arch.deb" "${lib_pkg}_${version}_$arch.deb" \
  "zorvanta-cli-$version-linux-$cpu.tar.gz" "${tool_pkg}_${version}_arm64.deb" \
  "zorvanta-cli-$version-linux-aarch64.tar.gz" >SHA256SUMS)
log "made SHA256SUMS"

log "lintian"
lintian --fail-on error "$out/${tool_pkg}_${version}_$arch.deb" "$out/${lib_pkg}_${version}_$arch.deb" \
  "$out/${tool_pkg}_${version}_arm64.deb"
log "done: $out"
