#!/usr/bin/env bash
# One check of a kept peer recording (this folder's README lists them and the
# command that made each):
#
#   check.sh replay NAME   the simulated PC replays NAME.rec (CDRWFLASH_REPLAY)
#                          to its end: no emulator needed
#   check.sh sim NAME      the simulated PC set up like the peer records the
#                          same case; cdrwtrace diff finds it the same as NAME.rec
#   check.sh again NAME    the peer records the case once more; cdrwtrace diff
#                          finds it the same as NAME.rec (exit 77, a skip,
#                          where the peer is not installed)
#
# NAME is PEER-CASE: pc-qemu-CASE (platform/pc/tests/peer.sh), pc-bochs-CASE
# (platform/pc/tests/bochs.sh) or dos-qemu-CASE (platform/dos/tests/peer.sh).
# Environment: CDRWTRACE, SIM_BIN, ANYREV_IMAGE, EXTERNAL_IMAGE, SCRATCH, and
# what the peer's script takes (PC_PEER, BOCHS_PEER, DOS_PEER name the
# scripts; PC_MACHINES and DOS_MACHINES their machine folders).
set -u
mode=$1
name=$2
here=$(cd "$(dirname "$0")" && pwd)
kept=$here/$name.rec
scratch=${SCRATCH:?}/$mode-$name
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
[[ -f $kept ]] || { echo "FAIL: no recording $kept"; exit 1; }

case $name in
  pc-qemu-*) peer=pc-qemu case_name=${name#pc-qemu-} ;;
  pc-bochs-*) peer=pc-bochs case_name=${name#pc-bochs-} ;;
  dos-qemu-*) peer=dos-qemu case_name=${name#dos-qemu-} ;;
  *) echo "unknown recording $name" >&2; exit 2 ;;
esac

# Compares the kept recording with another one of the same case.
same_as_kept() {
  "$CDRWTRACE" diff "$kept" "$1"
  local rc=$?
  (( rc == 0 )) || echo "FAIL: $2 differs from $name.rec (cdrwtrace diff: status $rc)"
  return $rc
}

case $mode in
  replay)
    # The recording in a folder with the image files it opened, which the
    # replay finds beside it by their last name.
    cp "$kept" "$scratch/$name.rec"
    cp "$ANYREV_IMAGE" "$scratch/anyrev.img" && cp "$ANYREV_IMAGE" "$scratch/ANYREV.IMG" &&
      cp "$EXTERNAL_IMAGE" "$scratch/EXTERNAL.IMG" || exit 1
    (cd "$scratch" && CDRWFLASH_REPLAY="$scratch/$name.rec" CDRWFLASH_CONSOLE=transcript \
      timeout 60 "$SIM_BIN" < /dev/null > stdout.txt 2> stderr.txt)
    rc=$?
    cat "$scratch/stderr.txt"
    status=$("$CDRWTRACE" show "$kept" | sed -n "s/.*program  *exit(\([0-9-]*\))$/\1/p" | tail -n 1)
    fail=0
    grep -q 'followed the recording to its end' "$scratch/stderr.txt" ||
      { echo "FAIL: the replay did not follow $name.rec to its end"; fail=1; }
    [[ $rc == "${status:-0}" ]] || { echo "FAIL: the replay ended with $rc, the recorded run with ${status:-?}"; fail=1; }
    exit $fail
    ;;
  sim)
    case $peer in
      pc-qemu)
        MACHINES=$PC_MACHINES SIM_RECORD_TO=$scratch/sim.rec SCRATCH=$scratch bash "$PC_PEER" sim "$case_name" || exit 1 ;;
      pc-bochs)
        MACHINES=$PC_MACHINES SIM_RECORD_TO=$scratch/sim.rec SCRATCH=$scratch bash "$BOCHS_PEER" sim "$case_name" || exit 1 ;;
      dos-qemu)
        # The DOS program's case on the simulated PC alone, as the DOS peer
        # script runs it: the floppy's files under their DOS names.
        dir=$scratch/sim && mkdir -p "$dir"
        ln -f "$SIM_BIN" "$dir/A:\\CDRWFLSH.EXE" 2>/dev/null || cp "$SIM_BIN" "$dir/A:\\CDRWFLSH.EXE"
        cp "$ANYREV_IMAGE" "$dir/ANYREV.IMG" && cp "$EXTERNAL_IMAGE" "$dir/EXTERNAL.IMG" || exit 1
        case $case_name in
          file) machine=cd-2 args=(EXTERNAL.IMG) ;;
          known-[0-3]) machine=cd-${case_name#known-} args=("${case_name#known-}" ANYREV.IMG) ;;
          *) echo "no simulated run for $name" >&2; exit 2 ;;
        esac
        (cd "$dir" && CDRWFLASH_MACHINE="$DOS_MACHINES/$machine.toml" CDRWFLASH_RECORD="$scratch/sim.rec" \
          CDRWFLASH_CONSOLE=none timeout 60 "./A:\\CDRWFLSH.EXE" "${args[@]}" < /dev/null) || exit 1 ;;
    esac
    same_as_kept "$scratch/sim.rec" "the simulated PC's recording"
    ;;
  again)
    case $peer in
      pc-qemu) RECORD_TO=$scratch/again.rec SCRATCH=$scratch bash "$PC_PEER" qemu "$case_name" ;;
      pc-bochs) MACHINES=$PC_MACHINES RECORD_TO=$scratch/again.rec SCRATCH=$scratch bash "$BOCHS_PEER" bochs "$case_name" ;;
      dos-qemu) MACHINES=$DOS_MACHINES RECORD_TO=$scratch/again.rec SCRATCH=$scratch bash "$DOS_PEER" "$case_name" ;;
    esac
    rc=$?
    (( rc == 77 || rc == 0 )) || exit $rc
    (( rc == 77 )) && exit 77
    same_as_kept "$scratch/again.rec" "the peer's new recording"
    ;;
  *)
    echo "usage: check.sh replay|sim|again NAME" >&2; exit 2 ;;
esac
