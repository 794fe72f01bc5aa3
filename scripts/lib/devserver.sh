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

# make_test_certificates DIR SAN
# Writes a throw-away CA (DIR/ca.pem) and a server certificate it signs
# (DIR/server.pem, key DIR/server.key) for the subjectAltName SAN
# ("IP:127.0.0.1,DNS:name"), for an HTTPS dev server; returns 1 with
# OpenSSL's output on standard error when that fails.
make_test_certificates() {
  local dir=$1 san=$2
  mkdir -p "$dir"
  {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj /CN=zorvanta-test-ca -keyout "$dir/ca.key" -out "$dir/ca.pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
      -keyout "$dir/server.key" -out "$dir/server.csr"
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
      >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem"
  } >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; return 1; }
}
