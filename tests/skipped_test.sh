#!/usr/bin/env bash
# scripts/skipped.sh over a JUnit report ctest wrote (tests/fixtures/skipped):
# a peer test that skipped with exit 77, a GoogleTest skip whose reason holds
# the characters XML escapes, and a test that passed although its output has
# a "SKIP:" line.  The two skipped tests are named with their reasons, the
# passed one is not; with --no-peer-skips the peer's skip fails the run, and
# the same report without a peer among the skipped does not.
set -u
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../scripts/skipped.sh
report=$here/fixtures/skipped/ctest-junit.xml
scratch=${SCRATCH:-${TMPDIR:-/tmp}}/skipped_test.$$
mkdir -p "$scratch" && trap 'rm -rf "$scratch"' EXIT
fail=0
complain() { echo "FAIL: $*"; fail=1; }

expected='Skipped tests (2):
  dos_peer_detect-0: qemu-system-i386 is not installed (Debian package qemu-system-x86)
  LiveScreen.Resize: no pseudo-terminal: "/dev/ptmx" <missing> & gone'
out=$(bash "$script" "$report") || complain "without --no-peer-skips a skip is no failure"
[[ $out == "$expected" ]] || complain "the summary differs:"$'\n'"$out"
bash "$script" "$report" --no-peer-skips > /dev/null 2>&1 && complain "a peer test's skip did not fail the run"
# Each kind of peer test: the emulators' boots, qemu.sh, the DOS recording,
# the peers' recordings made again, the packages' checks.
for peer in pc_peer_qemu_cd-0 pc_iso_usb pc_bochs_bochs_two pc_qemu_script dos_selftest dos_record \
  recorded_again_pc-bochs-known-2 install_packages DosFloppy.WritesAnAutoexecWhereTheFloppyHasNone; do
  sed "s/dos_peer_detect-0/$peer/" "$report" > "$scratch/peer.xml"
  bash "$script" "$scratch/peer.xml" --no-peer-skips > /dev/null 2>&1 && complain "a skip of $peer did not fail the run"
done
sed 's/dos_peer_detect-0/Other.Case/' "$report" > "$scratch/no-peer.xml"
bash "$script" "$scratch/no-peer.xml" --no-peer-skips > /dev/null || complain "a skip of no peer test failed the run"
bash "$script" "$scratch/missing.xml" > /dev/null 2>&1 && complain "a missing report was not an error"
exit $fail
