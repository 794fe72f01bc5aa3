#!/usr/bin/env bash
# End-to-end run benchmark: one whole `zorvanta-cli mem0-setup get-credentials`
# process (start, sign, send, print) against the dev server on loopback, timed
# in the same hyperfine run as two peers doing the same job:
#   curl  the curl command sending the same request (method, URL, query and
#         headers; its token is made once beforehand, so curl signs nothing)
#   go    bench/peers/provision.go, built with Go's standard library only
# once over plain HTTP and once over HTTPS (a local CA trusted by all three via
# SSL_CERT_FILE). Peak RSS and minor page faults come from /usr/bin/time -v.
# Prints a table of medians with min-max, the ratios to the Go peer and to
# curl, peak RSS and minor faults. The release executable is static; the
# same objects linked as the previous, dynamic release (zorvanta-cli-dynamic
# in the build) run beside it as "tool2" unless TOOL2 names another build.
#
# Usage: bench/e2e.sh [BUILD_DIR]      (default: build, the dev preset)
# Environment: RUNS (default 50, at least 30), WARMUP (default 5),
#              RSS_RUNS (default 5; the median of these runs is shown),
#              SERVER=devserver (default: BUILD_DIR/innerapi-devserver) or
#              SERVER=go (bench/peers/server, a stand-in that checks the token
#              and answers from memory: no store, no log line per request),
#              SCHEMES (default "http https"),
#              TOOL2=path: a second build of the tool, timed in the same run
#              as "tool2" (its output must match the tool's), to compare two
#              builds side by side (default: BUILD_DIR/zorvanta-cli-dynamic
#              when it exists; TOOL2=none leaves it out),
#              SYSTEM_CA=1: trust the local CA through the system's store
#              instead of SSL_CERT_FILE, so the programs load their default CA
#              locations; the CA is added with update-ca-certificates (root)
#              and removed again on exit.
# Not part of the test suite: it installs its own tools (hyperfine, golang-go,
# time, curl, openssl) from Debian when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/root.sh

build_dir=${1:-build}
runs=${RUNS:-50}
warmup=${WARMUP:-5}
rss_runs=${RSS_RUNS:-5}
server_kind=${SERVER:-devserver}
schemes=${SCHEMES:-http https}
tool2=${TOOL2:-}
if [ -z "$tool2" ] && [ -x "$build_dir/zorvanta-cli-dynamic" ]; then tool2=$build_dir/zorvanta-cli-dynamic; fi
if [ "$tool2" = none ]; then tool2=; fi
system_ca=${SYSTEM_CA:-}
case "$server_kind" in devserver | go) ;; *) echo "SERVER is devserver or go" >&2; exit 2 ;; esac
if [ "$runs" -lt 30 ]; then echo "RUNS must be at least 30" >&2; exit 2; fi

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v go >/dev/null || need+=(golang-go)
[ -x /usr/bin/time ] || need+=(time)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
command -v python3 >/dev/null || need+=(python3)
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

tool="$build_dir/zorvanta-cli"
server="$build_dir/innerapi-devserver"
targets=()
[ -x "$tool" ] || targets+=(zorvanta-cli)
[ "$server_kind" = go ] || [ -x "$server" ] || targets+=(innerapi-devserver)
if [ "${#targets[@]}" -gt 0 ]; then cmake --build "$build_dir" -j2 --target "${targets[@]}"; fi
tool=$(realpath "$tool")
if [ -n "$tool2" ]; then tool2=$(realpath "$tool2"); fi

work=$(mktemp -d)
pids=()
system_ca_file=/usr/local/share/ca-certificates/zorvanta-e2e-bench.crt
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$system_ca" ] && [ -f "$system_ca_file" ]; then
    # update-ca-certificates rebuilds the bundle without the removed CA but
    # keeps its links in /etc/ssl/certs, so those go first.
    rm -f "$system_ca_file" /etc/ssl/certs/zorvanta-e2e-bench.pem
    find /etc/ssl/certs -maxdepth 1 -lname zorvanta-e2e-bench.pem -delete
    update-ca-certificates >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The Go peer, static like the tool (no cgo: its resolver and libc are not
# needed for a loopback address).
(cd bench/peers && CGO_ENABLED=0 GO111MODULE=off go build -trimpath -ldflags='-s -w' \
  -o "$work/provision-go" provision.go)
peer="$work/provision-go"
if [ "$server_kind" = go ]; then
  (cd bench/peers/server && CGO_ENABLED=0 GO111MODULE=off go build -o "$work/server" main.go)
  server="$work/server"
else
  server=$(realpath "$server")
fi

# A local CA and a certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=bench-ca -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.crt" 2>/dev/null

# Start from a clean environment for the measured programs: this machine may
# set proxies or CA variables that would change what each one does.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
unset SSL_CERT_DIR SSL_CERT_FILE CURL_CA_BUNDLE DEBUG
if [ -n "$system_ca" ]; then
  cp "$work/ca.crt" "$system_ca_file"
  update-ca-certificates >/dev/null
else
  export SSL_CERT_FILE="$work/ca.crt"
fi

store="$work/store.db"
if [ "$server_kind" = go ]; then
  ZANTH_AUTHN_ACCESS_KEY=1001_benchapp_dev
  ZANTH_AUTHN_ACCESS_SECRET=$(openssl rand -hex 24)
else
  eval "$("$server" add-app --store "$store" 1001_benchapp_dev 2>/dev/null)"
fi
export ZANTH_AUTHN_ACCESS_KEY ZANTH_AUTHN_ACCESS_SECRET

# Runs in this shell (not in a command substitution) so that the cleanup
# trap knows the server's process id.
start_server() {  # scheme; sets base to the server's base URL
  local log="$work/server-$1.out"
  if [ "$server_kind" = go ]; then
    local extra=()
    if [ "$1" = https ]; then extra=("$work/server.crt" "$work/server.key"); fi
    "$server" "$ZANTH_AUTHN_ACCESS_KEY" "$ZANTH_AUTHN_ACCESS_SECRET" "${extra[@]}" >"$log" 2>/dev/null &
  else
    local extra=()
    if [ "$1" = https ]; then extra=(--tls-cert "$work/server.crt" --tls-key "$work/server.key"); fi
    "$server" serve --store "$store" --port 0 "${extra[@]}" >"$log" 2>/dev/null &
  fi
  pids+=($!)
  local _
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$log"; then
      base=$(sed -n 's/^listening on \([^ ]*\).*/\1/p' "$log" | head -n1)
      return
    fi
    sleep 0.05
  done
  echo "the server did not start" >&2
  exit 1
}

b64url() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }
# The token curl sends: the same claims as the tool's, signed once now. Its
# lifetime (30 minutes) outlasts the run.
make_token() {
  local now jti header payload sig
  now=$(date +%s)
  jti=$(cat /proc/sys/kernel/random/uuid)
  header=$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | b64url)
  payload=$(printf '{"access_key":"%s","tenant_id":1001,"app_id":"benchapp","iss":"%s","iat":%d,"nbf":%d,"exp":%d,"jti":"%s"}' \
    "$ZANTH_AUTHN_ACCESS_KEY" "$ZANTH_AUTHN_ACCESS_KEY" "$now" "$now" $((now + 1800)) "$jti" | b64url)
  sig=$(printf '%s.%s' "$header" "$payload" |
    openssl dgst -sha256 -mac HMAC -macopt "key:$ZANTH_AUTHN_ACCESS_SECRET" -binary | b64url)
  printf '%s.%s.%s' "$header" "$payload" "$sig"
}
token=$(make_token)

# command...: "<peak RSS in KiB> <minor faults>", each the median of RSS_RUNS runs
rss_and_faults() {
  local _ samples
  samples=$(for _ in $(seq "$rss_runs"); do
    /usr/bin/time -v "$@" 2>&1 >/dev/null |
      sed -n -e 's/.*Maximum resident set size (kbytes): //p' \
             -e 's/.*Minor (reclaiming a frame) page faults: //p' | tr '\n' ' '
    echo
  done)
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "$(cut -d' ' -f1 <<<"$samples" | median) $(cut -d' ' -f2 <<<"$samples" | median)"
}

quote() { printf '%q ' "$@"; }
results=()
for scheme in $schemes; do
  start_server "$scheme"
  export ZANTH_AUTHN_INNERAPI_DOMAIN="$base/zanth_innerapi"
  url="$ZANTH_AUTHN_INNERAPI_DOMAIN/v1/app/benchapp/vantrell/memory/provision?dbBranch=main"
  tool_cmd=("$tool" mem0-setup get-credentials)
  curl_cmd=(curl -sS --fail -X POST -H "Content-Length: 0" -H "X-Trevix-BizSource: quilox"
            -H "Authorization: Bearer $token" -H "x-api-key: $ZANTH_AUTHN_ACCESS_KEY" "$url")
  go_cmd=("$peer")
  tool2_cmd=("$tool2" mem0-setup get-credentials)
  named=(-n tool "$(quote "${tool_cmd[@]}")")

  # Each must succeed before it is timed, and the tool and the Go peer (and
  # the second tool) must print the same document.
  "${tool_cmd[@]}" >"$work/tool.out"
  "${go_cmd[@]}" >"$work/go.out"
  "${curl_cmd[@]}" >/dev/null
  if ! cmp -s "$work/tool.out" "$work/go.out"; then
    echo "the tool and the Go peer print different documents:" >&2
    diff "$work/tool.out" "$work/go.out" >&2 || true
    exit 1
  fi
  if [ -n "$tool2" ]; then
    "${tool2_cmd[@]}" >"$work/tool2.out"
    if ! cmp -s "$work/tool.out" "$work/tool2.out"; then
      echo "the two builds of the tool print different documents" >&2
      exit 1
    fi
    named+=(-n tool2 "$(quote "${tool2_cmd[@]}")")
  fi

  echo "== $scheme: $base" >&2
  hyperfine -N --warmup "$warmup" --runs "$runs" --style basic \
    --export-json "$work/$scheme.json" \
    "${named[@]}" \
    -n curl "$(quote "${curl_cmd[@]}")" \
    -n go "$(quote "${go_cmd[@]}")" >&2

  printf '%s tool %s\n%s curl %s\n%s go %s\n' \
    "$scheme" "$(rss_and_faults "${tool_cmd[@]}")" \
    "$scheme" "$(rss_and_faults "${curl_cmd[@]}")" \
    "$scheme" "$(rss_and_faults "${go_cmd[@]}")" >>"$work/rss.txt"
  if [ -n "$tool2" ]; then
    printf '%s tool2 %s\n' "$scheme" "$(rss_and_faults "${tool2_cmd[@]}")" >>"$work/rss.txt"
  fi
  results+=("$work/$scheme.json")
done

python3 - "$work/rss.txt" "${results[@]}" <<'EOF'
import json, os, sys
rss, faults = {}, {}
for line in open(sys.argv[1]):
    scheme, name, kib, minor = line.split()
    rss[(scheme, name)] = int(kib)
    faults[(scheme, name)] = int(minor)
print()
print(f"server: {os.environ.get('SERVER', 'devserver')}, runs per command: "
      f"{os.environ.get('RUNS', '50')}, times in ms (median, min-max)")
print(f"{'':6} {'command':6} {'median':>8} {'min-max':>15} {'/go':>6} {'/curl':>6} {'peak RSS':>10} "
      f"{'faults':>7}")
for path in sys.argv[2:]:
    scheme = os.path.basename(path).split(".")[0]
    res = {r["command"]: r for r in json.load(open(path))["results"]}
    go, curl = res["go"]["median"], res["curl"]["median"]
    for name in [n for n in ("tool", "tool2", "curl", "go") if n in res]:
        r = res[name]
        span = f"{r['min'] * 1e3:.1f}-{r['max'] * 1e3:.1f}"
        print(f"{scheme:6} {name:6} {r['median'] * 1e3:8.2f} {span:>15} "
              f"{r['median'] / go:6.2f} {r['median'] / curl:6.2f} "
              f"{rss[(scheme, name)] / 1024:7.1f} MiB {faults[(scheme, name)]:7d}")
    if "tool2" in res:
        print(f"{scheme:6} tool2/tool median {res['tool2']['median'] / res['tool']['median']:.3f}")
EOF
