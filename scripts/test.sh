#!/usr/bin/env bash
# The test command: installs the dependencies, builds the dev preset into
# build/ and runs the whole test suite. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
cmake --preset dev -DZORVANTA_WERROR="$werror" >/dev/null
cmake --build --preset dev
ctest --preset dev "$@"
