#!/usr/bin/env bash
# Builds the program (and the image files beside it) and runs an upgrade on
# the built-in simulated PC.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target cdrwflash_payload >/dev/null
exec ./build/default/cdrwflash "$@"
