#!/usr/bin/env bash
# Records the simulated PC's fixtures again: each case run by the build's
# program in a scratch folder holding the build's external image as FW.IMG
# (and anyrev.img as ANYREV.IMG),
# its recording and its transcript written here.  Run it after a change to
# the program's conversation with the machine that is meant:
#
#   bash tests/recordings/record.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
machines="$root/platform/sim/machines"
work="$(mktemp -d /tmp/cdrwflash-fixtures-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cp "$build/firmware/external.img" "$work/FW.IMG"
cp "$build/firmware/anyrev.img" "$work/ANYREV.IMG"

# name, machine file (- for the built-in one), keyboard input, arguments
record() {
  local name=$1 machine=$2 input=$3
  shift 3
  local env=(CDRWFLASH_CONSOLE=transcript CDRWFLASH_RECORD="$work/$name.rec")
  [[ $machine != - ]] && env+=(CDRWFLASH_MACHINE="$machines/$machine")
  (cd "$work" && printf "$input" | env "${env[@]}" "$build/cdrwflash" "$@" > "$work/$name.out") || true
  cp "$work/$name.rec" "$work/$name.out" "$here/"
  echo "$name: $(stat -c %s "$here/$name.rec") bytes"
}

record upgrade - '' FW.IMG
record two-drives two-drives.toml '1\nq\n' FW.IMG
record refuses-image refuses-image.toml '' FW.IMG
record old-drive old-drive.toml '' FW.IMG
record known-position - '' 1 ANYREV.IMG
