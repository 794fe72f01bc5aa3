#!/usr/bin/env bash
# Static analysis of the project's own code: clang-format over every C++
# source and header in git (the checked-in .clang-format), clang-tidy with
# the checked-in .clang-tidy over src/, bytes/, httpclient/ and tools/,
# cppcheck, then clang's thread-safety analysis of the library. Needs the compile
# database of the dev build (scripts/test.sh makes it). Every stage runs, so
# one report shows all four; the script fails if any of them found
# something. Each tool's log goes to a temporary file of its own, removed on
# exit.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/compile_commands.json ]; then
  cmake --preset dev >/dev/null
fi
format_log=$(mktemp)
tidy_log=$(mktemp)
threads_log=$(mktemp)
threads_build=$(mktemp -d)
trap 'rm -rf "$format_log" "$tidy_log" "$threads_log" "$threads_build"' EXIT
failed=0

echo "== clang-format"
if git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror \
    >"$format_log" 2>&1; then
  echo "clang-format: clean"
else
  head -200 "$format_log"
  files=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error:' "$format_log" | cut -d: -f1 | sort -u |
          wc -l || true)
  echo "clang-format: ${files} files differ from .clang-format (clang-format-14 -i <file> rewrites one)"
  failed=1
fi

root=$(pwd)
echo "== clang-tidy"
if run-clang-tidy-14 -quiet -j 2 -p build "^${root}/(src|bytes|httpclient|tools)/" >"$tidy_log" 2>&1; then
  echo "clang-tidy: clean"
else
  grep -E 'warning:|error:' -A3 "$tidy_log" | head -200 || true
  failed=1
fi

echo "== cppcheck"
if cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr \
    --error-exitcode=1 -q -j 2 --suppress=missingIncludeSystem \
    -I bytes/include -I httpclient/include -I httpclient/src -I src src bytes httpclient tools; then
  echo "cppcheck: clean"
else
  failed=1
fi

echo "== thread safety"
# clang's thread-safety analysis: every member of the library marked as
# guarded by a lock (core/thread_annotations.h) is used with that lock held.
# A clang build of the library alone, in a folder of its own; only this
# analysis's findings fail it.
if { cmake -S . -B "$threads_build" -G Ninja -DCMAKE_C_COMPILER=clang-14 \
       -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
       -DZORVANTA_STATIC_CURL=OFF -DZORVANTA_BUILD_TESTS=OFF -DZORVANTA_BUILD_BENCH=OFF \
       -DZORVANTA_BUILD_TOOLS=OFF &&
     cmake --build "$threads_build" -j 2 --target httpclient; } >"$threads_log" 2>&1; then
  echo "thread safety: clean"
else
  grep -E 'error' -A3 "$threads_log" | head -100 || true
  failed=1
fi
exit "$failed"
