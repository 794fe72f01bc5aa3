#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR DEVSERVER WORK_DIR
#
# Makes the distribution files with scripts/package.sh from the build in
# BUILD_DIR, then uses them the way their users would:
# - the tool's package, unpacked with dpkg-deb -x into a scratch root: its
#   executable prints the help screen of the build's own, is a static PIE,
#   the package depends on ca-certificates alone, and the executable obtains
#   credentials from the dev server;
# - the library's package, unpacked the same way: the consumer in consumer/
#   finds it with find_package(httpclient), is linked with Debian's shared
#   libcurl through it, builds the examples the package ships, and runs; and
#   the same program built from pkg-config's flags runs too;
# - the release archives: they match SHA256SUMS and hold the five files, the
#   licence notices among them;
# - the arm64 package and archive: an aarch64 static PIE that, run under qemu-aarch64-static, prints the same help screen
#   and the same credentials from the dev server (over HTTP and over HTTPS)
#   as the native executable.
set -euo pipefail
src=$1 build=$2 devserver=$3 work=$4
source "$src/scripts/lib/devserver.sh"

rm -rf "$work"
mkdir -p "$work"
server_pid=
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== scripts/package.sh"
env -u ZORVANTA_INNERAPI_HOST bash "$src/scripts/package.sh" --build-dir "$build" --out "$work/dist" \
  2>&1 | tee "$work/package.log"
grep -q 'needs ZANTH_AUTHN_INNERAPI_DOMAIN at run time' "$work/package.log" ||
  fail "no warning that the package needs ZANTH_AUTHN_INNERAPI_DOMAIN"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
cpu=$(dpkg-architecture -qDEB_HOST_GNU_CPU)
tool_deb=$work/dist/zorvanta-cli_${version}_$arch.deb
lib_deb=$work/dist/libzorvanta-httpclient-dev_${version}_$arch.deb
archive=zorvanta-cli-$version-linux-$cpu
arm64_deb=$work/dist/zorvanta-cli_${version}_arm64.deb
arm64_archive=zorvanta-cli-$version-linux-aarch64

echo "== the release archives and SHA256SUMS"
(cd "$work/dist" && sha256sum --strict -c SHA256SUMS) || fail "SHA256SUMS does not match"
listed=$(sed 's/^[0-9a-f]*  //' "$work/dist/SHA256SUMS" | sort | tr '\n' ' ')
want=$(printf '%s\n' "$(basename "$tool_deb")" "$(basename "$lib_deb")" "$archive.tar.gz" \
       "$(basename "$arm64_deb")" "$arm64_archive.tar.gz" | sort | tr '\n' ' ')
[ "$listed" = "$want" ] || fail "SHA256SUMS lists: $listed"
for a in "$archive" "$arm64_archive"; do
  listing=$(tar -tzf "$work/dist/$a.tar.gz" | sort | tr '\n' ' ')
  want="$a/ $a/LICENSE $a/NOTICES $a/README.md $a/zorvanta-cli $a/zorvanta-cli.1 "
  [ "$listing" = "$want" ] || fail "$a.tar.gz holds: $listing"
  notices=$(tar -xzOf "$work/dist/$a.tar.gz" "$a/NOTICES")
  for embedded in 'Daniel Stenberg' 'OpenSSL Project' 'Jean-loup Gailly' 'GCC RUNTIME LIBRARY EXCEPTION' \
                  'GNU C Library' 'GNU LESSER GENERAL PUBLIC LICENSE'; do
    [[ "$notices" == *"$embedded"* ]] || fail "$a.tar.gz's NOTICES lacks '$embedded'"
  done
done

echo "== the tool's package"
tool_root=$work/tool-root
dpkg-deb -x "$tool_deb" "$tool_root"
exe=$tool_root/usr/bin/zorvanta-cli
for path in usr/bin/zorvanta-cli usr/share/man/man1/zorvanta-cli.1.gz \
            usr/share/doc/zorvanta-cli/copyright usr/share/doc/zorvanta-cli/changelog.gz \
            usr/share/lintian/overrides/zorvanta-cli; do
  [ -f "$tool_root/$path" ] || fail "the tool's package lacks /$path"
done
depends=$(dpkg-deb -f "$tool_deb" Depends)
[ "$depends" = ca-certificates ] || fail "the tool depends on: $depends"
cmake -DEXE="$exe" -P "$src/tests/self_contained/check_static_pie.cmake" ||
  fail "the unpacked executable is not a static PIE"
"$build/zorvanta-cli" --help >"$work/help.build"
if "$exe" --help >"$work/help.unpacked"; then
  cmp -s "$work/help.build" "$work/help.unpacked" || fail "the unpacked --help differs from the build's"
else
  fail "the unpacked zorvanta-cli --help failed"
fi

"$devserver" add-app --store "$work/store.db" 1001_package_app_prod >"$work/exports"
start_devserver "$devserver" "$work/store.db" "$work/serve.out" "$work/serve.log" ||
  { cat "$work/serve.log" >&2; echo "the dev server did not start" >&2; exit 1; }
servers+=("$server_pid")
http_url=$url
key=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_KEY=//p' "$work/exports" | tr -d "'\"")
secret=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_SECRET=//p' "$work/exports" | tr -d "'\"")

# get_credentials NAME URL [VAR=VALUE...] -- COMMAND...
# Runs COMMAND mem0-setup get-credentials against the dev server at URL in a
# clean environment (plus the VAR=VALUE pairs); the document goes to
# NAME.json. Fails the test unless it exits 0 with an API key.
get_credentials() {
  local name=$1 base=$2 extra=()
  shift 2
  while [ "$1" != -- ]; do extra+=("$1"); shift; done
  shift
  local rc=0
  env -i PATH=/usr/bin:/bin ZANTH_AUTHN_ACCESS_KEY="$key" ZANTH_AUTHN_ACCESS_SECRET="$secret" \
    ZANTH_AUTHN_INNERAPI_DOMAIN="$base/zanth_innerapi" NO_PROXY=127.0.0.1 "${extra[@]}" \
    "$@" mem0-setup get-credentials >"$work/$name.json" 2>"$work/$name.err" || rc=$?
  if [ "$rc" -ne 0 ] || ! grep -q '^  "api_key": "m0-' "$work/$name.json"; then
    fail "get-credentials ($name) exited with $rc"
    cat "$work/$name.json" "$work/$name.err" >&2
  fi
}
get_credentials credentials "$http_url" -- "$exe"

echo "== the arm64 package"
# The executable runs through qemu directly, so binfmt_misc is not needed;
# being static, it needs no arm64 library.
qemu=(qemu-aarch64-static)
arm64_root=$work/arm64-root
dpkg-deb -x "$arm64_deb" "$arm64_root"
arm64_exe=$arm64_root/usr/bin/zorvanta-cli
[ "$(dpkg-deb -f "$arm64_deb" Architecture)" = arm64 ] || fail "the arm64 package is not Architecture: arm64"
depends=$(dpkg-deb -f "$arm64_deb" Depends)
[ "$depends" = ca-certificates ] || fail "the arm64 tool depends on: $depends"
description=$(file -b "$arm64_exe")
[[ "$description" == "ELF 64-bit LSB "*", ARM aarch64,"* ]] || fail "file says: $description"
cmake -DEXE="$arm64_exe" -P "$src/tests/self_contained/check_static_pie.cmake" ||
  fail "the arm64 executable is not a static PIE"
tar -xzf "$work/dist/$arm64_archive.tar.gz" -C "$work" "$arm64_archive/zorvanta-cli"
cmp -s "$arm64_exe" "$work/$arm64_archive/zorvanta-cli" ||
  fail "the arm64 archive's executable differs from the package's"
if "${qemu[@]}" "$arm64_exe" --help >"$work/help.arm64"; then
  cmp -s "$work/help.build" "$work/help.arm64" || fail "the arm64 --help differs from the build's"
else
  fail "the arm64 zorvanta-cli --help failed under qemu"
fi

# The same app over HTTPS: a second server on the same store, with a
# certificate for 127.0.0.1 from a CA of the test's own, trusted through
# SSL_CERT_FILE as the native end-to-end tests do.
tls=$work/tls
make_test_certificates "$tls" IP:127.0.0.1 || { echo "no test certificate" >&2; exit 1; }
start_devserver "$devserver" "$work/store.db" "$work/serve-tls.out" "$work/serve-tls.log" \
  --tls-cert "$tls/server.pem" --tls-key "$tls/server.key" ||
  { cat "$work/serve-tls.log" >&2; echo "the HTTPS dev server did not start" >&2; exit 1; }
servers+=("$server_pid")
https_url=$url
[[ "$https_url" == https://* ]] || fail "the TLS dev server listens on $https_url"

get_credentials credentials-https "$https_url" SSL_CERT_FILE="$tls/ca.pem" -- "$exe"
get_credentials arm64-http "$http_url" -- "${qemu[@]}" "$arm64_exe"
get_credentials arm64-https "$https_url" SSL_CERT_FILE="$tls/ca.pem" -- "${qemu[@]}" "$arm64_exe"
for name in credentials-https arm64-http arm64-https; do
  cmp -s "$work/credentials.json" "$work/$name.json" ||
    fail "$name printed another document than the native executable over HTTP"
done

echo "== the library's package"
lib_root=$work/lib-root
dpkg-deb -x "$lib_deb" "$lib_root"
depends=$(dpkg-deb -f "$lib_deb" Depends)
[ "$depends" = "libcurl4-openssl-dev, libssl-dev (>= 3), zlib1g-dev" ] || fail "the library depends on: $depends"
if [ -n "$(find "$lib_root" -name 'libcurl*')" ]; then fail "the library's package carries a libcurl"; fi
consumer=$work/consumer
examples=$lib_root/usr/share/doc/libzorvanta-httpclient-dev/examples
[ -f "$examples/http_get.cpp" ] || fail "the library's package carries no examples"
if cmake -S "$src/tests/install/consumer" -B "$consumer" -G Ninja \
     -DCMAKE_PREFIX_PATH="$lib_root/usr" -DEXAMPLES_DIR="$examples" >"$work/consumer.log" 2>&1 &&
   cmake --build "$consumer" >>"$work/consumer.log" 2>&1; then
  found=$(sed -n 's/^httpclient_DIR:PATH=//p' "$consumer/CMakeCache.txt")
  [[ "$found" == "$lib_root"/usr/lib/* ]] || fail "the consumer found httpclient in $found"
  grep -qE '(^| )/usr/lib/[^ ]*/libcurl\.so( |$)' "$consumer/build.ninja" ||
    fail "the consumer does not link Debian's shared libcurl"
  "$consumer/consumer" | grep -qx 'consumer: ok' || fail "the consumer did not run"
else
  cat "$work/consumer.log" >&2
  fail "the consumer does not build against the unpacked library package"
fi

# The same program from a plain compiler line, with what pkg-config says.
pc_dir=$(dirname "$(find "$lib_root" -name httpclient.pc)")
if flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs httpclient 2>"$work/pc.log") &&
   # shellcheck disable=SC2086 # the flags are words
   c++ -std=c++20 "$src/tests/install/consumer/main.cpp" $flags -o "$work/consumer-pc" \
     >>"$work/pc.log" 2>&1; then
  [[ "$flags" == *"-I$lib_root/usr/"* ]] || fail "pkg-config points elsewhere: $flags"
  [[ "$flags" == *-lcurl* ]] || fail "pkg-config does not link libcurl: $flags"
  "$work/consumer-pc" | grep -qx 'consumer: ok' || fail "the pkg-config consumer did not run"
else
  cat "$work/pc.log" >&2
  fail "the consumer does not build with pkg-config against the unpacked library package"
fi

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "packages: ok"
