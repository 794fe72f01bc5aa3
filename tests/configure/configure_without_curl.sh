#!/usr/bin/env bash
# configure_without_curl.sh SOURCE_DIR WORK_DIR CMAKE GENERATOR
#
# Configures fresh build directories of the static-libcurl configuration on a
# machine where that libcurl was never prepared: HOME and XDG_CACHE_HOME point
# at an empty directory, and apt-get, apt and sudo are stubs first on PATH that
# record their call and fail. For each case configure must stop with the one
# message that names scripts/install-deps.sh, no stub may have been called,
# and nothing outside WORK_DIR may have changed: not the checkout, not apt's
# sources, lists or cache, not dpkg's database, not /usr/local, not the real
# user's libcurl cache; the empty HOME stays empty.
set -euo pipefail

src=$1 work=$2 cmake=$3 generator=$4
real_cache="${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/zorvanta"

rm -rf "$work"
mkdir -p "$work/stubs" "$work/empty-prefix"
calls="$work/stub-calls"
for stub in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$stub" "$calls" >"$work/stubs/$stub"
  chmod +x "$work/stubs/$stub"
done

watched=()
for d in /etc/apt /var/lib/apt /var/cache/apt /var/lib/dpkg /usr/local "$real_cache"; do
  if [ -e "$d" ]; then watched+=("$d"); fi
done
# What changed since the marker: in the checkout (its build directories, git's
# own files and the package output aside) and in the watched places.
changed_since() {
  find "$src" -mindepth 1 \( -path "$src/build*" -o -path "$src/.git" -o -path "$src/dist" -o -path "$work" \) \
    -prune -o -newer "$1" -print
  if [ "${#watched[@]}" -gt 0 ]; then find "${watched[@]}" -newer "$1" -print 2>/dev/null || true; fi
}

failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }

# name | extra configure arguments
cases=(
  "no cache entry for this machine's libcurl|"
  "ZORVANTA_CURL_ROOT without lib/libcurl.a|-DZORVANTA_CURL_ROOT=$work/empty-prefix"
)
for c in "${cases[@]}"; do
  case_name=${c%%|*}
  extra=${c#*|}
  build="$work/build-$(tr -c 'a-zA-Z0-9' '_' <<<"$case_name")"
  home="$build.home"
  mkdir -p "$home"
  marker="$work/marker"
  touch "$marker"
  rc=0
  # shellcheck disable=SC2086
  env -u ZORVANTA_CURL_ROOT PATH="$work/stubs:$PATH" HOME="$home" XDG_CACHE_HOME="$home/.cache" \
    "$cmake" -S "$src" -B "$build" -G "$generator" -DZORVANTA_STATIC_CURL=ON $extra \
    >"$build.log" 2>&1 || rc=$?
  echo "== $case_name: configure exited with $rc"
  if [ "$rc" -eq 0 ]; then fail "configure succeeded"; fi
  if [ "$(grep -c 'CMake Error' "$build.log")" -ne 1 ]; then fail "not exactly one error"; fi
  # CMake wraps the message's lines.
  flat=$(tr -s ' \n' '  ' <"$build.log")
  for part in 'The static libcurl that zorvanta-cli links is not prepared' \
              'Run scripts/install-deps.sh'; do
    if ! grep -qF "$part" <<<"$flat"; then fail "the message lacks: $part"; fi
  done
  if [ -e "$calls" ]; then fail "stubs were called:"; cat "$calls" >&2; rm -f "$calls"; fi
  changed=$(changed_since "$marker")
  if [ -n "$changed" ]; then fail "changed outside the build directory:"; echo "$changed" >&2; fi
  if [ -n "$(find "$home" -mindepth 1 -print -quit)" ]; then
    fail "configure wrote into HOME:"; find "$home" -mindepth 1 >&2
  fi
  if [ "$failures" -gt 0 ]; then cat "$build.log" >&2; fi
done

[ "$failures" -eq 0 ]
