#!/usr/bin/env bash
# Builds the minimal static libcurl that zorvanta-cli links, from Debian's own
# curl source package (Debian's patches applied by dpkg-source), and prints the
# install prefix as the last line of standard output.
#
# The build is cached outside the checkout, keyed by the source version and a
# hash of what else decides its objects: the target architecture, the
# compiler (its version line), the configure options with the compiler flags,
# and for a cross build the toolchain file:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/zorvanta/curl-<version>-<hash>
# so a second call only checks and prints, and no build made for another
# architecture or with other flags is ever reused. CMake's configure calls it
# with --check, which reads and never builds.
#
# The objects hold no path of this machine: the temporary work directory (the
# source and build trees) is mapped to a fixed name, and CFLAGS, CPPFLAGS and
# LDFLAGS from the environment are left out, so the same source gives the
# same archive from any cache directory.
#
# --arch arm64 cross-builds for arm64 with Debian's cross toolchain and the
# arm64 OpenSSL and zlib (cmake/aarch64-linux-gnu.cmake); the default is this
# machine's architecture.
#
# The machine's apt sources list binary packages only. To fetch the source the
# script writes a deb-src entry of its own (a separate file in
# /etc/apt/sources.list.d) for the same Debian archive and suites as the
# machine's binary entries, and refreshes only that entry's indexes.
#
# Usage: scripts/build-curl.sh [--check] [--arch ARCH]
#   --check      print the prefix if the cached build exists, fail otherwise;
#                changes nothing on the machine.
#   --arch ARCH  the Debian architecture to build for: this machine's, or arm64.
set -euo pipefail

# Only what the tool uses: HTTP and HTTPS on OpenSSL, zlib, IPv6, the threaded
# resolver, proxies and the system CA bundle and directory. Everything else is
# off so that nothing pulls in another shared library or dead code. That
# includes libcurl's own store of response headers (curl_easy_header), which
# unfolds each folded header line by reallocating and re-scanning the whole
# value so far: time quadratic in what a hostile server sends.
curl_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  # @WORK@ is the work directory, put in when configuring (the hash covers
  # the option as written here).
  "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections -DCURL_DISABLE_HEADERS_API -ffile-prefix-map=@WORK@=/usr/src/zorvanta-curl"
  -DPICKY_COMPILER=OFF
  -DHTTP_ONLY=ON
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_DOH=ON
  -DENABLE_UNIX_SOCKETS=OFF
  -DENABLE_WEBSOCKETS=OFF
  -DCURL_ENABLE_SSL=ON
  -DCURL_USE_OPENSSL=ON
  -DCURL_ZLIB=ON
  -DENABLE_IPV6=ON
  -DENABLE_ARES=OFF
  -DENABLE_THREADED_RESOLVER=ON
  -DCURL_DISABLE_PROXY=OFF
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
  -DCURL_CA_PATH=/etc/ssl/certs
  -DCURL_CA_FALLBACK=OFF
  -DUSE_NGHTTP2=OFF
  -DUSE_NGTCP2=OFF
  -DUSE_QUICHE=OFF
  -DUSE_MSH3=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  -DCURL_USE_OPENLDAP=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
)
# Debian packages the build needs (dpkg-dev unpacks the source package).
build_deps=(dpkg-dev build-essential cmake ninja-build libssl-dev zlib1g-dev)
src_list=/etc/apt/sources.list.d/zorvanta-deb-src.sources

log() { echo "build-curl: $*" >&2; }
die() { log "$*"; exit 1; }

check_only=0
host_arch=$(dpkg --print-architecture)
arch=$host_arch
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check_only=1; shift ;;
    --arch) [ $# -ge 2 ] || die "usage: $0 [--check] [--arch ARCH]"; arch=$2; shift 2 ;;
    *) die "usage: $0 [--check] [--arch ARCH]" ;;
  esac
done

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=()
cc=${CC:-cc}
if [ "$arch" = arm64 ] && [ "$host_arch" != arm64 ]; then
  toolchain=("-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/aarch64-linux-gnu.cmake")
  cc=aarch64-linux-gnu-gcc
  build_deps+=(crossbuild-essential-arm64 libssl-dev:arm64 zlib1g-dev:arm64 qemu-user-static)
elif [ "$arch" != "$host_arch" ]; then
  die "cannot build for $arch on $host_arch (only $host_arch and arm64)"
fi

source "$repo/scripts/lib/root.sh"

home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache_root="${XDG_CACHE_HOME:-$home/.cache}/zorvanta"
build_key() {
  echo "arch: $arch"
  echo "compiler: $("$cc" --version 2>/dev/null | head -n1 || true)"
  printf 'option: %s\n' "${curl_options[@]}"
  if [ "${#toolchain[@]}" -gt 0 ]; then
    echo "toolchain: $(sha256sum <"$repo/cmake/aarch64-linux-gnu.cmake" | cut -d' ' -f1)"
  fi
}
options_hash=$(build_key | sha256sum | cut -c1-12)

# The version to build is the one of the distribution's libcurl on this machine.
installed_version() {
  local p v
  for p in libcurl4-openssl-dev libcurl4; do
    v=$(dpkg-query -W -f='${db:Status-Status} ${source:Version}' "$p" 2>/dev/null || true)
    if [ "${v%% *}" = installed ]; then echo "${v#* }"; return; fi
  done
  apt-cache policy libcurl4 2>/dev/null | sed -n 's/^ *Candidate: //p'
}

wanted=$(installed_version)
if [ -z "$wanted" ] || [ "$wanted" = "(none)" ]; then
  die "cannot tell which libcurl version this machine has"
fi
prefix="$cache_root/curl-$wanted-$options_hash"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
if [ "$check_only" -eq 1 ]; then
  die "no build at $prefix"
fi
# Building adds an apt source and may install packages.
require_root

mkdir -p "$cache_root"
# One build at a time per cache (parallel configures would race otherwise).
exec 9>"$cache_root/.curl-build.lock"
flock 9
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

started=$(date +%s)
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${build_deps[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$arch" != "$host_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    die "dpkg does not know the $arch architecture; run scripts/install-deps.sh --release"
  fi
  log "installing ${missing[*]}"
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# deb-src twins of the machine's Debian binary entries (deb822 stanzas and
# one-line entries alike); other vendors' repositories are left out, since they
# may carry no source indexes and would fail the update.
write_source_entry() {
  local tmp; tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    if [ ! -f "$f" ] || [ "$f" = "$src_list" ]; then continue; fi
    case "$f" in
      *.sources)
        awk '
          function flush() { if (text != "" && is_deb && is_debian && enabled) printf "%s\n", text
                             text = ""; is_deb = 0; is_debian = 0; enabled = 1 }
          BEGIN { enabled = 1 }
          /^[[:space:]]*$/ { flush(); next }
          /^[[:space:]]*#/ { next }
          {
            line = $0; key = tolower($1)
            if (key == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
                                   line = "Types: deb-src" }
            if (key == "uris:") { for (i = 2; i <= NF; i++) if ($i ~ /\/debian(-security)?\/?$/) is_debian = 1 }
            if (key == "enabled:" && tolower($2) == "no") enabled = 0
            text = text line "\n"
          }
          END { flush() }' "$f" >>"$tmp"
        ;;
      *)
        # One-line entries become one deb822 stanza each.
        awk '$1 == "deb" {
               opts = ""; i = 2
               if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ }; opts = opts " " $i; i++ }
               uri = $i; if (uri !~ /\/debian(-security)?\/?$/) next
               suite = $(i + 1); comps = ""
               for (j = i + 2; j <= NF; j++) comps = comps " " $j
               printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
               if (match(opts, /signed-by=[^] ]+/)) printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
               printf "\n" }' "$f" >>"$tmp"
        ;;
    esac
  done
  [ -s "$tmp" ] || die "no Debian binary entries found in the apt sources"
  if ! cmp -s "$tmp" "$src_list" 2>/dev/null; then
    log "writing $src_list"
    as_root install -m 0644 "$tmp" "$src_list"
  fi
  rm -f "$tmp"
}

write_source_entry
log "refreshing the source indexes"
# Only our entry: the binary indexes are not touched.
as_root apt-get update -qq -o Dir::Etc::sourcelist="$src_list" \
  -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0 >&2

# The exact version of the installed libcurl when the archive still serves it;
# otherwise the newest source of the same upstream release (the archive keeps
# only the current revision of each suite).
available=$(apt-cache showsrc curl 2>/dev/null | sed -n 's/^Version: //p' | sort -uV)
version=""
if grep -qxF "$wanted" <<<"$available"; then
  version=$wanted
else
  upstream=${wanted%-*}
  version=$(grep -F "$upstream-" <<<"$available" | tail -n1 || true)
  [ -n "$version" ] || die "the archive has no curl source of $upstream (has: ${available//$'\n'/ })"
  log "curl $wanted is no longer in the archive; building $version"
fi
build_prefix="$cache_root/curl-$version-$options_hash"

if [ ! -f "$build_prefix/.complete" ]; then
  work=$(mktemp -d "$cache_root/.work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  log "fetching curl $version source"
  # As root, apt downloads unsandboxed into the private work directory (it warns).
  (cd "$work" && apt-get source -q --only-source "curl=$version" >"$work/source.log" 2>&1) ||
    { tail -n 40 "$work/source.log" >&2; die "apt-get source failed"; }
  srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n1)
  [ -n "$srcdir" ] || die "apt-get source left no source tree"

  log "configuring for $arch"
  env -u CFLAGS -u CPPFLAGS -u LDFLAGS \
    cmake -S "$srcdir" -B "$work/build" -G Ninja -DCMAKE_INSTALL_PREFIX="$work/install" \
    -DCMAKE_INSTALL_LIBDIR=lib "${toolchain[@]}" "${curl_options[@]//@WORK@/$work}" \
    >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; die "configure failed"; }
  log "building (-j2)"
  cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log" >&2; die "build failed"; }
  cmake --install "$work/build" >/dev/null
  # Keep the archive and headers only: curl's own CMake package, pkg-config file
  # and curl-config name the shared OpenSSL and zlib it was configured against,
  # while the project picks static or shared per executable.
  rm -rf "$work/install/bin" "$work/install/share" "$work/install/lib/cmake" \
    "$work/install/lib/pkgconfig"
  [ -f "$work/install/lib/libcurl.a" ] || die "the build installed no lib/libcurl.a"

  {
    echo "source: curl $version (Debian source package, Debian patches applied)"
    build_key
  } >"$work/install/BUILD-INFO"
  touch "$work/install/.complete"
  rm -rf "$build_prefix"
  mv "$work/install" "$build_prefix"
fi

# Record which build serves this machine's libcurl version when they differ.
if [ "$build_prefix" != "$prefix" ]; then
  ln -sfn "$(basename "$build_prefix")" "$prefix"
fi
log "ready in $(( $(date +%s) - started )) s: $build_prefix"
echo "$prefix"
