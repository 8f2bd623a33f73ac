#!/usr/bin/env bash
# Builds the program and runs an upgrade on the built-in simulated PC.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/default/cdrwflash "$@"
