#!/usr/bin/env bash
# Makes the peers' recordings kept here again (README.md lists them): each
# case run by the peer's own test script with RECORD_TO, with the build's
# programs and images.  Needs QEMU, Bochs, GRUB's tools and mtools, as the
# peer tests do.
#
#   bash tests/recordings/peers/record.sh [build-dir] [NAME...]
#
# Without NAMEs every recording is made again.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
shift $(($# > 0 ? 1 : 0))
names=("$@")
((${#names[@]})) || names=(pc-qemu-file-detect-0 pc-qemu-file-detect-1 pc-qemu-file-detect-2 pc-qemu-file-detect-3
                          pc-qemu-file-disk-cd pc-qemu-file-cd-disk pc-qemu-known-2
                          pc-bochs-file-cd-2 pc-bochs-known-2 dos-qemu-file dos-qemu-known-2)
work=$(mktemp -d /tmp/cdrwflash-peer-recordings-XXXXXX)
trap 'rm -rf "$work"' EXIT

export PC_IMAGE=$build/cdrwflash-pc.elf SIM_BIN=$build/cdrwflash SCRATCH=$work \
  ANYREV_IMAGE=$build/firmware/anyrev.img EXTERNAL_IMAGE=$build/firmware/external.img \
  MKISO=$root/platform/pc/mkiso.sh FWPACK=$build/tools/fwpack \
  FREEDOS=$root/tests/fixtures/freedos/freedos-boot-1440k.img \
  DOS_EXE=$build/dos/CDRWFLSH.EXE DOS_BARE_EXE=$build/dos/CDRWBARE.EXE \
  SIM_BARE_BIN=$build/platform/sim/cdrwflash_bare PROBE=$build/platform/dos/tests/PROBE.COM \
  SCREEN_COMPARE=$build/platform/dos/tests/dos_screen_compare

fail=0
for name in "${names[@]}"; do
  case $name in
    pc-qemu-*) RECORD_TO=$work/$name.rec MACHINES=$root/platform/pc/machines bash "$root/platform/pc/tests/peer.sh" qemu "${name#pc-qemu-}" ;;
    pc-bochs-*) RECORD_TO=$work/$name.rec MACHINES=$root/platform/pc/machines bash "$root/platform/pc/tests/bochs.sh" bochs "${name#pc-bochs-}" ;;
    dos-qemu-*) RECORD_TO=$work/$name.rec MACHINES=$root/platform/dos/tests/machines bash "$root/platform/dos/tests/peer.sh" "${name#dos-qemu-}" ;;
    *) echo "unknown recording $name" >&2; exit 2 ;;
  esac > "$work/$name.log" 2>&1 < /dev/null
  rc=$?
  if ((rc == 0)) && [[ -s $work/$name.rec ]]; then
    cp "$work/$name.rec" "$here/$name.rec"
    echo "$name: $(stat -c %s "$here/$name.rec") bytes"
  else
    echo "$name: not made (status $rc):"
    cat "$work/$name.log"
    fail=1
  fi
done
exit $fail
