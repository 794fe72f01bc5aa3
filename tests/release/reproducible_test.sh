#!/usr/bin/env bash
# reproducible_test.sh SOURCE_DIR WORK_DIR
#
# Clones the commit checked out in SOURCE_DIR twice, into two directories of
# different names and depths, and makes the release in each as a user
# checking it would: configure the dev preset without the tests, run
# scripts/package.sh. The first clone uses the usual libcurl cache; the second
# one a fresh XDG_CACHE_HOME, so libcurl is built again for both
# architectures in another directory. Every file in the two dist/ directories,
# SHA256SUMS included, must be the same byte for byte.
#
# Only committed work is compared: the clones take the commit, not the
# changes in the working tree.
set -euo pipefail
src=$1 work=$2
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

rm -rf "$work"
mkdir -p "$work"
commit=$(git -C "$src" rev-parse HEAD)
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
  echo "note: the working tree has uncommitted changes; the clones build $commit"
fi

first=$work/first/zorvanta-cli
second=$work/elsewhere/a-longer-directory-name/zc
second_cache=$work/second-cache

# release DIR: clone, configure without tests, package; output in DIR.log.
release() {
  local dir=$1
  git clone -q --no-checkout "$src" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  if [ "$dir" = "$second" ]; then
    # The second clone's libcurl builds, from its own scripts.
    XDG_CACHE_HOME=$second_cache bash "$dir/scripts/build-curl.sh" >/dev/null
    XDG_CACHE_HOME=$second_cache bash "$dir/scripts/build-curl.sh" --arch arm64 >/dev/null
  fi
  (cd "$dir" && cmake --preset dev -DZORVANTA_BUILD_TESTS=OFF -DZORVANTA_BUILD_BENCH=OFF \
                 -DZORVANTA_BUILD_TOOLS=OFF >/dev/null)
  env -u ZORVANTA_INNERAPI_HOST -u SOURCE_DATE_EPOCH CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash "$dir/scripts/package.sh"
}

echo "== release in $first"
release "$first" >"$work/first.log" 2>&1 || { cat "$work/first.log" >&2; exit 1; }
echo "== release in $second (XDG_CACHE_HOME=$second_cache)"
XDG_CACHE_HOME=$second_cache release "$second" >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; exit 1; }
builds=$(find "$second_cache/zorvanta" -name BUILD-INFO -exec grep -h '^arch: ' {} + | sort | tr '\n' ' ')
want=$(printf 'arch: %s\n' "$(dpkg --print-architecture)" arm64 | sort | tr '\n' ' ')
[ "$builds" = "$want" ] ||
  { echo "FAIL: the second cache holds the libcurl builds: $builds" >&2; exit 1; }

# where_differs NAME: for a package or an archive, which files inside differ.
where_differs() {
  local name=$1 side dir
  for side in first second; do
    dir=$work/diff/$side/$name
    mkdir -p "$dir"
    case "$name" in
      *.deb) dpkg-deb -R "${!side}/dist/$name" "$dir" ;;
      *.tar.gz) tar -xzf "${!side}/dist/$name" -C "$dir" ;;
      *) return 0 ;;
    esac
  done
  diff -rq "$work/diff/first/$name" "$work/diff/second/$name" >&2
}

echo "== SHA256SUMS"
cat "$first/dist/SHA256SUMS"
failures=0
names=$(cd "$first/dist" && ls)
[ "$names" = "$(cd "$second/dist" && ls)" ] ||
  { echo "FAIL: the two dist/ directories hold different files" >&2; exit 1; }
for f in $names; do
  if cmp -s "$first/dist/$f" "$second/dist/$f"; then continue; fi
  failures=$((failures + 1))
  echo "FAIL: $f differs" >&2
  where_differs "$f" || true
done
[ "$failures" -eq 0 ] || exit 1
echo "release: reproducible"
