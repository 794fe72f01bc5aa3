#!/usr/bin/env bash
# Static analysis of the project's own code (src/, httpclient/, tools/):
# clang-tidy with the checked-in .clang-tidy, then cppcheck. Needs the
# compile database of the dev build (scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/compile_commands.json ]; then
  cmake --preset dev >/dev/null
fi
root=$(pwd)
echo "== clang-tidy"
run-clang-tidy-14 -quiet -j 2 -p build "^${root}/(src|httpclient|tools)/" >/tmp/zorvanta-tidy.log 2>&1 ||
  { grep -E 'warning:|error:' -A3 /tmp/zorvanta-tidy.log | head -200; exit 1; }
echo "clang-tidy: clean"

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr \
  --error-exitcode=1 -q -j 2 --suppress=missingIncludeSystem \
  -I httpclient/include -I httpclient/src -I src src httpclient tools
echo "cppcheck: clean"
