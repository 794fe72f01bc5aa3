#!/usr/bin/env bash
# family_test.sh SOURCE_DIR DIST_DIR DEVSERVER WORK_DIR
#
# The release executables (from the archives in DIST_DIR) in roots laid out
# as the Linux distribution families lay out theirs, each holding only what
# the case needs, run with chroot from an empty environment but the tool's
# own variables, against the dev server over HTTPS with a private CA placed
# where the family keeps its store:
#   debian      /etc/ssl/certs: the bundle and the CA under its hashed name
#   fedora      /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, the link
#               /etc/pki/tls/certs/ca-bundle.crt to it, /etc/ssl/certs a link
#               to /etc/pki/tls/certs (no hashed names)
#   opensuse    /etc/ssl/ca-bundle.pem; the name through DNS
#               (/etc/resolv.conf, dns_responder.py), not /etc/hosts
#   alpine      /etc/ssl/cert.pem and the musl loader, no glibc
#   distroless  the executable and /etc/ssl/certs/ca-certificates.crt only
#   no-store    no CA certificates at all: status 4 and the record that says so
# The others name the server through /etc/hosts, distroless by its address. The arm64
# executable runs in the same roots under qemu-aarch64-static, which is put
# into the root beside it. Needs root (chroot); skipped (status 77) otherwise.
set -euo pipefail
src=$1 dist=$2 devserver=$3 work=$4
source "$src/scripts/lib/devserver.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making and entering the roots (chroot) needs root"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work/roots"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

readonly name=inner-api.family.test
tls=$work/tls
make_test_certificates "$tls" "DNS:$name,IP:127.0.0.1" || { echo "no test certificate" >&2; exit 1; }
hash=$(openssl x509 -hash -noout -in "$tls/ca.pem")

"$devserver" add-app --store "$work/store.db" 1001_family_app_prod >"$work/exports"
key=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_KEY=//p' "$work/exports" | tr -d "'\"")
secret=$(sed -n 's/^export ZANTH_AUTHN_ACCESS_SECRET=//p' "$work/exports" | tr -d "'\"")
start_devserver "$devserver" "$work/store.db" "$work/serve.out" "$work/serve.log" \
  --tls-cert "$tls/server.pem" --tls-key "$tls/server.key" ||
  { cat "$work/serve.log" >&2; echo "the HTTPS dev server did not start" >&2; exit 1; }
servers+=("$server_pid")
port=${url##*:}

# A name server on a loopback address of its own, for the root that looks
# names up through DNS.
readonly dns_address=127.53.0.1
python3 "$src/tests/family/dns_responder.py" "$dns_address" "$name" 127.0.0.1 "$work/dns.ready" \
  2>"$work/dns.log" &
servers+=("$!")
for _ in $(seq 50); do [ -f "$work/dns.ready" ] && break; sleep 0.1; done
[ -f "$work/dns.ready" ] || { cat "$work/dns.log" >&2; echo "the name server did not start" >&2; exit 1; }

# make_root DIR LAYOUT ARCH: the files of LAYOUT for the musl loader of ARCH.
make_root() {
  local root=$1 layout=$2 arch=$3
  mkdir -p "$root/etc"
  case "$layout" in
    distroless) ;;
    opensuse) printf 'nameserver %s\n' "$dns_address" >"$root/etc/resolv.conf" ;;
    *) printf '127.0.0.1 %s\n' "$name" >"$root/etc/hosts" ;;
  esac
  case "$layout" in
    debian)
      mkdir -p "$root/etc/ssl/certs"
      cp "$tls/ca.pem" "$root/etc/ssl/certs/ca-certificates.crt"
      cp "$tls/ca.pem" "$root/etc/ssl/certs/$hash.0" ;;
    fedora)
      mkdir -p "$root/etc/pki/ca-trust/extracted/pem" "$root/etc/pki/tls/certs" "$root/etc/ssl"
      cp "$tls/ca.pem" "$root/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"
      ln -s /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem "$root/etc/pki/tls/certs/ca-bundle.crt"
      ln -s ../pki/tls/certs "$root/etc/ssl/certs" ;;
    opensuse)
      mkdir -p "$root/etc/ssl"
      cp "$tls/ca.pem" "$root/etc/ssl/ca-bundle.pem" ;;
    alpine)
      mkdir -p "$root/etc/ssl/certs" "$root/lib"
      cp "$tls/ca.pem" "$root/etc/ssl/cert.pem"
      cp "/lib/ld-musl-$arch.so.1" "$root/lib/" ;;
    distroless)
      mkdir -p "$root/etc/ssl/certs"
      cp "$tls/ca.pem" "$root/etc/ssl/certs/ca-certificates.crt" ;;
    no-store) ;;
  esac
}

chroot=$(command -v chroot)
layouts=(debian fedora opensuse alpine distroless no-store)
expected=
for cpu in x86_64 aarch64; do
  archive=$(cd "$dist" && ls zorvanta-cli-*-linux-$cpu.tar.gz)
  tar -xzf "$dist/$archive" -C "$work"
  exe=$work/${archive%.tar.gz}/zorvanta-cli
  runner=()
  if [ "$cpu" = aarch64 ] && [ "$(uname -m)" != aarch64 ]; then runner=(/qemu-aarch64-static); fi
  for layout in "${layouts[@]}"; do
    echo "== $layout, $cpu"
    root=$work/roots/$layout-$cpu
    make_root "$root" "$layout" "$cpu"
    cp "$exe" "$root/zorvanta-cli"
    if [ "${#runner[@]}" -gt 0 ]; then cp "$(command -v qemu-aarch64-static)" "$root/"; fi
    # The roots hold no C library of glibc's, and Alpine's only musl's.
    if [ -n "$(find "$root" -name 'libc.so*' -o -name 'ld-linux*')" ]; then
      fail "$layout-$cpu holds a glibc file"
    fi
    host=$name
    [ "$layout" != distroless ] || host=127.0.0.1
    rc=0
    env -i ZANTH_AUTHN_ACCESS_KEY="$key" ZANTH_AUTHN_ACCESS_SECRET="$secret" \
      ZANTH_AUTHN_INNERAPI_DOMAIN="https://$host:$port/zanth_innerapi" \
      "$chroot" "$root" "${runner[@]}" /zorvanta-cli mem0-setup get-credentials \
      >"$work/$layout-$cpu.out" 2>"$work/$layout-$cpu.err" || rc=$?
    if [ "$layout" = no-store ]; then
      if [ "$rc" -ne 4 ] || [ -s "$work/$layout-$cpu.out" ] ||
         ! grep -q '"code":4,"message":".*no CA certificates found.*SSL_CERT_FILE' "$work/$layout-$cpu.err" ||
         [ "$(wc -l <"$work/$layout-$cpu.err")" -ne 1 ]; then
        fail "$layout-$cpu exited with $rc"; cat "$work/$layout-$cpu.err" >&2
      fi
      continue
    fi
    if [ "$rc" -ne 0 ] || ! grep -q '^  "api_key": "m0-' "$work/$layout-$cpu.out"; then
      fail "$layout-$cpu exited with $rc"; cat "$work/$layout-$cpu.out" "$work/$layout-$cpu.err" >&2
      continue
    fi
    [ -n "$expected" ] || expected=$work/$layout-$cpu.out
    cmp -s "$expected" "$work/$layout-$cpu.out" || fail "$layout-$cpu printed other credentials"
  done
done

grep -qx "$name" "$work/dns.log" || fail "the name server was never asked for $name"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "families: ok"
