#!/usr/bin/env bash
# One full run of `zorvanta-cli mem0-setup get-credentials` under valgrind
# memcheck against the dev server: fails on any invalid access or leak.
# (libstdc++'s emergency exception pool stays reachable by design.)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
# Memcheck replaces malloc through the dynamic loader, which a static
# executable does not have: the run takes the same objects linked against the
# shared C library (zorvanta-cli-dynamic) where the release one is static.
exe=$build/zorvanta-cli
if [ -x "$build/zorvanta-cli-dynamic" ]; then exe=$build/zorvanta-cli-dynamic; fi
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/innerapi-devserver" add-app --store "$work/store.db" 7_valgrind_app_dev >"$work/exports" 2>/dev/null
"$build/innerapi-devserver" serve --port 0 --store "$work/store.db" >"$work/serve.out" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/serve.out" && break; sleep 0.05; done
url=$(sed -n 's/^listening on //p' "$work/serve.out")
key=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_KEY=//p' "$work/exports" | tr -d "'\"")
secret=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_SECRET=//p' "$work/exports" | tr -d "'\"")

env -i PATH=/usr/bin:/bin ZANTH_AUTHN_ACCESS_KEY="$key" ZANTH_AUTHN_ACCESS_SECRET="$secret" \
  ZANTH_AUTHN_INNERAPI_DOMAIN="$url/zanth_innerapi" \
  valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
  --error-exitcode=99 "$exe" mem0-setup get-credentials >"$work/out"
grep -q '"api_key": "' "$work/out"
echo "valgrind: clean run"
