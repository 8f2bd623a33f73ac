#!/usr/bin/env bash
# Builds everything and runs every test, then names the tests that skipped
# and why.  The setup installs the peers (QEMU, Bochs, mtools, GRUB's tools)
# unless CDRW_SETUP_PC=0, and where it did, a peer test that skipped fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
junit=$PWD/build/default/ctest-junit.xml
rm -f "$junit"
status=0
ctest --preset default --output-junit "$junit" "$@" || status=$?
peers=()
[[ ${CDRW_SETUP_PC:-1} == 1 ]] && peers=(--no-peer-skips)
bash scripts/skipped.sh "$junit" "${peers[@]}" || status=1
exit $status
