#!/usr/bin/env bash
# The demo: builds the tool and shows what it offers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target zorvanta-cli >/dev/null
./build/zorvanta-cli --help
