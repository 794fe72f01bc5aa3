#!/usr/bin/env bash
# The checks that run after the test suite: sanitizer builds, short fuzz runs
# and lint. Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  echo "== $name"
  "$@"
  echo "== $name: $(( $(date +%s) - t0 )) s"
}

asan() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  ctest --preset asan -LE 'slow|install|package'
}

tsan() {
  cmake --preset tsan >/dev/null
  # Only the concurrency tests run under ThreadSanitizer; build just those.
  local targets
  # The test folders nest (tests/httpclient/<layer>/), so every CMakeLists.txt
  # below tests/ is read; finding none means the pattern no longer matches
  # how tests are declared, which must fail the stage rather than pass it.
  targets=$(find tests -name CMakeLists.txt -exec \
    sed -n 's/^zorvanta_test(\([a-z_]*concurrency[a-z_]*\).*/\1/p' {} +)
  if [ -z "$targets" ]; then echo "tsan: no concurrency test targets found" >&2; return 1; fi
  # shellcheck disable=SC2086
  cmake --build --preset tsan --target $targets
  TSAN_OPTIONS="suppressions=$(pwd)/tests/tsan.supp" ctest --preset tsan -L concurrency
}

stage asan asan
stage tsan tsan
stage valgrind bash scripts/valgrind-run.sh
stage fuzz bash scripts/fuzz.sh 15
stage lint bash scripts/lint.sh
