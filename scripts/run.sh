#!/usr/bin/env bash
# Builds the program (and the image files beside it) and runs an upgrade on
# the built-in simulated PC.  The program runs in the folder this script was
# started from, so file names among its arguments and in CDRWFLASH_MACHINE
# are taken from there.
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target cdrwflash_payload >/dev/null
cd "$here"
exec "$root/build/default/cdrwflash" "$@"
