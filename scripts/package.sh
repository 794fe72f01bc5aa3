#!/usr/bin/env bash
# Makes the distribution files of this version into dist/ (or --out DIR):
#   zorvanta-cli_<version>_<arch>.deb                the tool: the self-contained
#                                                    executable, its manual page
#   libzorvanta-httpclient-dev_<version>_<arch>.deb  the library's headers, static
#                                                    library and CMake package, built
#                                                    against Debian's shared libcurl
#   zorvanta-cli-<version>-linux-<cpu>.tar.gz        executable, manual page, README,
#                                                    LICENSE
#   SHA256SUMS                                       the checksums of the three
# then runs lintian on both packages and fails on any error.
#
# The tool comes from the dev build (build/, or --build-dir DIR), configured
# with `cmake --preset dev` when it does not exist yet; only the executable and
# its manual page are built. Its built-in inner-API host is
# ZORVANTA_INNERAPI_HOST from the environment when that is set; when it differs
# from the dev build's, the tool is built in a directory of its own under the
# dev build. Without a real host, the package needs ZANTH_AUTHN_INNERAPI_DOMAIN
# at run time, and the script says so. The library is built, alone, in the
# system-curl configuration under the dev build as well.
#
# Changes nothing on the machine: what it needs is installed by
# scripts/install-deps.sh.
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

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture lintian gzip sha256sum tar strip; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps.sh"
done

readonly maintainer='zorvanta-cli maintainers <maintainers@zorvanta-cli.invalid>'
readonly tool_pkg=zorvanta-cli
readonly lib_pkg=libzorvanta-httpclient-dev
readonly templates=$src/packaging/deb

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# --- the tool's build --------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = "$src/build" ] || die "$build is not a configured build directory"
  log "configuring the dev build"
  (cd "$src" && cmake --preset dev >/dev/null)
fi
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"

tool_build=$build
host=$(cache_value "$build" ZORVANTA_INNERAPI_HOST)
if [ -n "${ZORVANTA_INNERAPI_HOST:-}" ] && [ "$ZORVANTA_INNERAPI_HOST" != "$host" ]; then
  host=$ZORVANTA_INNERAPI_HOST
  tool_build=$build/package-tool
  log "building the tool for the inner-API host $host in $tool_build"
  cmake -S "$src" -B "$tool_build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$(cache_value "$build" CMAKE_BUILD_TYPE)" \
    -DZORVANTA_CURL_ROOT="$(cache_value "$build" ZORVANTA_CURL_ROOT)" \
    -DZORVANTA_INNERAPI_HOST="$host" -DZORVANTA_BUILD_TESTS=OFF \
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
cmake --build "$tool_build" --target zorvanta-cli zorvanta-cli-manpage >/dev/null

# --- the library's build: Debian's shared libcurl, the library alone ---------
lib_build=$build/package-httpclient
if [ ! -f "$lib_build/CMakeCache.txt" ]; then
  (cd "$src" && cmake --preset system-curl -B "$lib_build" -DCMAKE_INSTALL_PREFIX=/usr \
    -DZORVANTA_BUILD_TESTS=OFF -DZORVANTA_BUILD_BENCH=OFF -DZORVANTA_BUILD_TOOLS=OFF >/dev/null)
fi
log "building httpclient $version against the shared libcurl"
cmake --build "$lib_build" --target httpclient >/dev/null

# --- staging -------------------------------------------------------------------
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
cpu=$(dpkg-architecture -qDEB_HOST_GNU_CPU)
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
  find "$root/usr/share/doc" -type f -size +4k ! -name '*.gz' ! -name copyright -exec gzip -9n {} +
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
  local root=$1 pkg=$2 depends=$3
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

# The tool. dpkg-shlibdeps wants debian/control and the package's tree under
# debian/<package> (marked by its DEBIAN directory); Depends is what the
# executable's libraries need.
tool_root=$work/debian/$tool_pkg
DESTDIR=$tool_root cmake --install "$tool_build" --component zorvanta-cli --strip --prefix /usr \
  >/dev/null
# The compilers' version notes too, as dh_strip removes them.
strip --remove-section=.comment --remove-section=.note "$tool_root/usr/bin/zorvanta-cli"
install -m 0644 "$src/README.md" -D "$tool_root/usr/share/doc/$tool_pkg/README.md"
install -m 0644 "$templates/$tool_pkg.lintian-overrides" \
  -D "$tool_root/usr/share/lintian/overrides/$tool_pkg"
mkdir -p "$tool_root/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$tool_pkg" "$tool_pkg" >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O "debian/$tool_pkg/usr/bin/zorvanta-cli" |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependency"

# The archive takes the executable and the page before they are packed.
archive=zorvanta-cli-$version-linux-$cpu
mkdir -p "$work/$archive"
install -m 0755 "$tool_root/usr/bin/zorvanta-cli" "$work/$archive/zorvanta-cli"
install -m 0644 "$tool_root/usr/share/man/man1/zorvanta-cli.1" "$src/README.md" "$src/LICENSE" \
  "$work/$archive/"
find "$work/$archive" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$out/$archive.tar.gz"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  -cf - "$archive" | gzip -9n >"$out/$archive.tar.gz"
log "made $archive.tar.gz"

finish_tree "$tool_root" "$tool_pkg"
build_deb "$tool_root" "$tool_pkg" "$depends"

# The library: its static archive keeps its symbols, loses its debug data (as
# dh_strip does for static libraries).
lib_root=$work/debian/$lib_pkg
DESTDIR=$lib_root cmake --install "$lib_build" --component httpclient >/dev/null
find "$lib_root" -name '*.a' -exec strip --strip-debug --remove-section=.comment \
  --remove-section=.note --enable-deterministic-archives {} +
install -m 0644 "$src/docs/httpclient.md" -D "$lib_root/usr/share/doc/$lib_pkg/httpclient.md"
finish_tree "$lib_root" "$lib_pkg"
# What the headers, the library and httpclientConfig.cmake need: libcurl
# (linked, found by find_dependency(CURL)), OpenSSL 3's libcrypto and zlib
# (gzip bodies are decoded by the library itself).
build_deb "$lib_root" "$lib_pkg" "libcurl4-openssl-dev, libssl-dev (>= 3), zlib1g-dev"

(cd "$out" && sha256sum "${tool_pkg}_${version}_$arch.deb" "${lib_pkg}_${version}_$arch.deb" \
  "$archive.tar.gz" >SHA256SUMS)
log "made SHA256SUMS"

log "lintian"
lintian --fail-on error "$out/${tool_pkg}_${version}_$arch.deb" "$out/${lib_pkg}_${version}_$arch.deb"
log "done: $out"
