#!/usr/bin/env bash
# install_needs_root.sh SOURCE_DIR
# Run by a user who is not root and has no sudo, on a machine that lacks a
# package (a dpkg-query that finds nothing) or the prepared libcurl (an empty
# cache), scripts/install-deps.sh and scripts/test.sh stop at once with one
# line saying that installing needs root, and change nothing. Needs root to
# become another user; skipped (status 77) otherwise.
set -euo pipefail
src=$1
if [ "$(id -u)" -ne 0 ]; then echo "skipped: becoming another user needs root"; exit 77; fi
# A folder of its own outside the checkout and the build tree: either may lie
# in a folder that only root can enter (a checkout made in a mktemp folder).
work=$(mktemp -d /tmp/install-needs-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$work"; then
  echo "skipped: nobody cannot enter $work"; exit 77
fi
mkdir -p "$work/bin" "$work/home" "$work/src"
# The scripts from a copy that the other user can read wherever the checkout is.
cp -r "$src/scripts" "$work/src/"
# PATH without sudo: only the tools the scripts call before installing.
for tool in bash sh env id dpkg dpkg-query grep sed cut sha256sum head cc gcc basename dirname cat \
            mkdir flock date apt-cache getent; do
  if p=$(command -v "$tool"); then ln -s "$p" "$work/bin/$tool"; fi
done
mkdir -p "$work/nothing-installed"
cp -P "$work/bin/"* "$work/nothing-installed/"
rm "$work/nothing-installed/dpkg-query"
printf '#!/bin/sh\nexit 1\n' >"$work/nothing-installed/dpkg-query"
chmod -R a+rX "$work"
chown nobody "$work/home"

failures=0
# expect NAME PATH SCRIPT: SCRIPT run as nobody with PATH fails with the one line.
expect() {
  local name=$1 path=$2 script=$3 rc=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH="$path" HOME="$work/home" bash "$work/src/scripts/$script" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  if [ "$rc" -ne 1 ] || [ -s "$work/$name.out" ] || [ "$(wc -l <"$work/$name.err")" -ne 1 ] ||
     ! grep -q ': installing needs root: run it as root, or install sudo$' "$work/$name.err"; then
    echo "FAIL: $name: status $rc" >&2; cat "$work/$name.out" "$work/$name.err" >&2
    failures=$((failures + 1))
  fi
}
expect missing-package "$work/nothing-installed" install-deps.sh
expect no-libcurl "$work/bin" install-deps.sh
expect test-command "$work/bin" test.sh
if [ -n "$(ls -A "$work/home")" ]; then echo "FAIL: the scripts wrote $(ls -A "$work/home")" >&2; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ] && echo "install needs root: ok"
