#!/usr/bin/env bash
# The demo: installs the dependencies, builds the tool and the dev server (the
# substitute inner API, tools/devserver/), starts the dev server on 127.0.0.1
# with a throw-away store, registers a demo app and runs
# `zorvanta-cli mem0-setup get-credentials` twice: the first run creates the
# app's Mem0 project, the second gets the same credentials back. The server is
# stopped by its process id and the store removed when the script ends, however
# it ends. The app's secret is never printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/devserver.sh

readonly demo_key=1001_demo_app_dev

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvanta-demo.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== installing dependencies and building zorvanta-cli and innerapi-devserver"
bash scripts/install-deps.sh
cmake --preset dev >"$work/build.log" 2>&1 &&
  cmake --build --preset dev --target zorvanta-cli innerapi-devserver >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }

echo "== starting the dev server on 127.0.0.1 with a temporary store"
if ! start_devserver build/innerapi-devserver "$work/store.db" "$work/server.out" \
     "$work/server.log"; then
  echo "the dev server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
echo "listening on $url"

echo "== registering the demo app $demo_key"
# add-app prints two export lines; the secret goes into this shell's
# environment only, never onto the screen.
creds=$(build/innerapi-devserver add-app --store "$work/store.db" "$demo_key")
ZANTH_AUTHN_ACCESS_KEY=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_KEY=//p' <<<"$creds")
ZANTH_AUTHN_ACCESS_SECRET=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_SECRET=//p' <<<"$creds")
unset creds
if [ -z "$ZANTH_AUTHN_ACCESS_KEY" ] || [ -z "$ZANTH_AUTHN_ACCESS_SECRET" ]; then
  echo "add-app printed no credentials" >&2
  exit 1
fi
export ZANTH_AUTHN_ACCESS_KEY ZANTH_AUTHN_ACCESS_SECRET
export ZANTH_AUTHN_INNERAPI_DOMAIN="$url/zanth_innerapi"
# The server is on loopback: keep any proxy of this machine out of the way,
# and keep the output free of debug dumps.
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset DEBUG

echo "== first run: the dev server creates the app's Mem0 project"
build/zorvanta-cli mem0-setup get-credentials | tee "$work/first.json"
echo "== second run: the same credentials come back"
build/zorvanta-cli mem0-setup get-credentials | tee "$work/second.json"

# Stop the server first so that its log is complete.
kill "$server_pid"
wait "$server_pid" || true
server_pid=
echo "== the dev server's log"
cat "$work/server.log"

if cmp -s "$work/first.json" "$work/second.json"; then
  echo "== both runs printed the same credentials"
else
  echo "== the two runs printed different credentials" >&2
  exit 1
fi
