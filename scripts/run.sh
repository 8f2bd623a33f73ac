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
# The build's progress goes to standard error, so that the program's output
# stays alone on standard output; a build with nothing to do says nothing.
[[ -f build/default/CMakeCache.txt ]] ||
  echo "run.sh: the first run configures and builds the program in build/default (about half a minute)" >&2
cmake --preset default >/dev/null
cmake --build --preset default --target cdrwflash_payload 2>&1 |
  { grep --line-buffered -v -e 'Built target' -e 'Consolidate compiler generated dependencies' >&2 || true; }
cd "$here"
exec "$root/build/default/cdrwflash" "$@"
