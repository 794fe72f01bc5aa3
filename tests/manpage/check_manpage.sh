#!/usr/bin/env bash
# check_manpage.sh EXE PAGE
#
# Checks the manual page PAGE of the executable EXE:
# - man --warnings prints nothing, both as a reader runs it and as lintian
#   does (-E UTF-8 -Tutf8 -Z);
# - the page has the sections a manual needs, every exit status and every
#   field of the error record;
# - each help screen that EXE prints appears in the rendered page whole, line
#   for line at one indentation;
# - the built-in base URL the page names is the one EXE sends requests to.
set -euo pipefail
exe=$1 page=$2
export LANG=C.UTF-8
unset MANOPT MANPAGER PAGER MAN_KEEP_FORMATTING
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for options in "-l" "-E UTF-8 -l -Tutf8 -Z"; do
  # shellcheck disable=SC2086
  if ! MANWIDTH=80 man --warnings $options "$page" >/dev/null 2>"$work/warnings"; then
    fail "man --warnings $options failed"
  fi
  if [ -s "$work/warnings" ]; then fail "man --warnings $options warns:"; cat "$work/warnings" >&2; fi
done

# Wide enough that no help line wraps; plain text, one line per output line.
MANWIDTH=200 man -l "$page" 2>/dev/null | col -b -x | sed 's/[[:space:]]*$//' >"$work/page.txt"

# The section headings, each exit status as a tag under EXIT STATUS, each key
# of the error record as a tag under its subsection.
section() { awk -v h="$1" '$0 == h {on = 1; next} on && /^[A-Z]/ {exit} on' "$work/page.txt"; }
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT "EXIT STATUS" FILES \
               EXAMPLES SECURITY; do
  grep -qx "$heading" "$work/page.txt" || fail "no section $heading"
done
section "EXIT STATUS" >"$work/exit.txt"
for status in 0 1 2 3 4 74; do
  grep -qE "^       $status( |$)" "$work/exit.txt" || fail "exit status $status not described"
done
grep -qF '写入凭证失败: ' "$work/exit.txt" || fail "the message of status 74 is missing"
awk '/^   The error record$/ {on = 1; next} on && /^[^ ]/ {exit} on' "$work/page.txt" >"$work/record.txt"
for key in code message detail user_facing retry max_retry; do
  grep -qE "^       $key( |$)" "$work/record.txt" || fail "record field $key not described"
done
for variable in ZANTH_AUTHN_ACCESS_KEY ZANTH_AUTHN_ACCESS_SECRET ZANTH_AUTHN_INNERAPI_DOMAIN DEBUG; do
  section ENVIRONMENT | grep -qE "^       $variable( |$)" || fail "variable $variable not described"
done

# Help screens: the lines EXE prints, found in a row in the page, all with the
# indentation of the first.
help_in_page() {
  "$exe" "$@" --help >"$work/help.txt"
  awk -v helpfile="$work/help.txt" '
    BEGIN {
      while ((getline line < helpfile) > 0) { sub(/[ \t]+$/, "", line); h[++n] = line }
      while (n > 0 && h[n] == "") n--
    }
    { p[++m] = $0 }
    END {
      for (s = 1; s + n - 1 <= m; s++) {
        len = length(p[s]) - length(h[1])
        if (len < 0 || substr(p[s], len + 1) != h[1]) continue
        indent = substr(p[s], 1, len)
        if (indent !~ /^ *$/) continue
        for (i = 2; i <= n; i++) {
          want = h[i] == "" ? "" : indent h[i]
          if (p[s + i - 1] != want) break
        }
        if (i > n) exit 0
      }
      exit 1
    }' "$work/page.txt"
}
for command in "" "mem0-setup" "mem0-setup get-credentials"; do
  # shellcheck disable=SC2086
  help_in_page $command || fail "the help screen of 'zorvanta-cli $command' is not in the page"
done

# The base URL the page gives for an unset ZANTH_AUTHN_INNERAPI_DOMAIN, and the
# one EXE uses: its debug dump shows the request's URL before sending it
# through a proxy that refuses the connection.
page_url=$(section ENVIRONMENT | sed -n 's|^ *\(https://[^ ]*/zanth_innerapi\)$|\1|p')
dump_url=$(env -i PATH=/usr/bin:/bin ZANTH_AUTHN_ACCESS_KEY=1_app_dev ZANTH_AUTHN_ACCESS_SECRET=s \
             HTTPS_PROXY=http://127.0.0.1:9 "$exe" --debug mem0-setup get-credentials 2>&1 |
           sed -n "s|^curl -X POST '\\(.*\\)/v1/app/app/vantrell/memory/provision.*|\\1|p" || true)
if [ -z "$page_url" ] || [ "$page_url" != "$dump_url" ]; then
  fail "base URL: page '$page_url', executable '$dump_url'"
fi

if [ "$failures" -gt 0 ]; then
  echo "--- rendered page" >&2
  cat "$work/page.txt" >&2
  exit 1
fi
echo "manual page: ok"
