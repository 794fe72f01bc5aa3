#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR DEVSERVER WORK_DIR
#
# Makes the distribution files with scripts/package.sh from the build in
# BUILD_DIR, then uses them the way their users would:
# - the tool's package, unpacked with dpkg-deb -x into a scratch root: its
#   executable prints the help screen of the build's own, needs only the C
#   library, and obtains credentials from the dev server;
# - the library's package, unpacked the same way: the consumer in consumer/
#   finds it with find_package(httpclient), is linked with Debian's shared
#   libcurl through it, and runs;
# - the release archive: it matches SHA256SUMS and holds the four files.
set -euo pipefail
src=$1 build=$2 devserver=$3 work=$4
source "$src/scripts/lib/devserver.sh"

rm -rf "$work"
mkdir -p "$work"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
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

echo "== the release archive and SHA256SUMS"
(cd "$work/dist" && sha256sum --strict -c SHA256SUMS) || fail "SHA256SUMS does not match"
grep -q "  $archive.tar.gz\$" "$work/dist/SHA256SUMS" || fail "SHA256SUMS does not list $archive.tar.gz"
listing=$(tar -tzf "$work/dist/$archive.tar.gz" | sort | tr '\n' ' ')
want="$archive/ $archive/LICENSE $archive/README.md $archive/zorvanta-cli $archive/zorvanta-cli.1 "
[ "$listing" = "$want" ] || fail "the archive holds: $listing"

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
[[ "$depends" =~ ^libc6(\ \(\>=\ [0-9.]+\))?$ ]] || fail "the tool depends on: $depends"
cmake -DEXE="$exe" -P "$src/tests/self_contained/check_needed.cmake" ||
  fail "the unpacked executable needs more than the C library"
"$build/zorvanta-cli" --help >"$work/help.build"
if "$exe" --help >"$work/help.unpacked"; then
  cmp -s "$work/help.build" "$work/help.unpacked" || fail "the unpacked --help differs from the build's"
else
  fail "the unpacked zorvanta-cli --help failed"
fi

"$devserver" add-app --store "$work/store.db" 1001_package_app_prod >"$work/exports"
start_devserver "$devserver" "$work/store.db" "$work/serve.out" "$work/serve.log" ||
  { cat "$work/serve.log" >&2; echo "the dev server did not start" >&2; exit 1; }
key=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_KEY=//p' "$work/exports" | tr -d "'\"")
secret=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_SECRET=//p' "$work/exports" | tr -d "'\"")
rc=0
env -i PATH=/usr/bin:/bin ZANTH_AUTHN_ACCESS_KEY="$key" ZANTH_AUTHN_ACCESS_SECRET="$secret" \
  ZANTH_AUTHN_INNERAPI_DOMAIN="$url/zanth_innerapi" NO_PROXY=127.0.0.1 \
  "$exe" mem0-setup get-credentials >"$work/credentials.json" 2>"$work/credentials.err" || rc=$?
if [ "$rc" -ne 0 ] || ! grep -q '^  "api_key": "m0-' "$work/credentials.json"; then
  fail "get-credentials from the unpacked package exited with $rc"
  cat "$work/credentials.json" "$work/credentials.err" >&2
fi

echo "== the library's package"
lib_root=$work/lib-root
dpkg-deb -x "$lib_deb" "$lib_root"
depends=$(dpkg-deb -f "$lib_deb" Depends)
[ "$depends" = "libcurl4-openssl-dev, libssl-dev (>= 3), zlib1g-dev" ] || fail "the library depends on: $depends"
if [ -n "$(find "$lib_root" -name 'libcurl*')" ]; then fail "the library's package carries a libcurl"; fi
consumer=$work/consumer
if cmake -S "$src/tests/install/consumer" -B "$consumer" -G Ninja \
     -DCMAKE_PREFIX_PATH="$lib_root/usr" >"$work/consumer.log" 2>&1 &&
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

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "packages: ok"
