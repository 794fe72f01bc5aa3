# Starting the dev server in the background, for the scripts that need one.
# Sourced, not run.

# start_devserver BINARY STORE OUT LOG [FLAG...]
# Starts `BINARY serve` on 127.0.0.1 with a free port and the store STORE,
# its standard output in OUT and its log in LOG; further serve flags follow
# (--tls-cert FILE --tls-key FILE for HTTPS). Sets server_pid to its process
# id and url to the address it listens on; returns 1 when it has not come up
# within ten seconds.
start_devserver() {
  local binary=$1 store=$2 out=$3 log=$4
  shift 4
  "$binary" serve --port 0 --store "$store" "$@" >"$out" 2>"$log" &
  server_pid=$!
  url=
  for _ in $(seq 100); do
    url=$(sed -n 's/^listening on //p' "$out")
    if [ -n "$url" ] || ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  [ -n "$url" ]
}
