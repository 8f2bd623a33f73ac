#!/usr/bin/env bash
# platform/pc/qemu.sh as a user runs it: an argument QEMU cannot pass is
# refused with a message, a QEMU that fails is a failure, and a run of the
# program ends with the program's status.
#
# Environment: QEMU_SH (the script), BUILD (the build folder it uses),
# SCRATCH.  Exits 77 (skipped) without QEMU.
set -u
. "$(dirname "$0")/../../../tests/peers/peers.sh"
need_qemu
scratch=${SCRATCH:?}/qemu-script
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
cp "$BUILD/firmware/anyrev.img" "my fw.img" && cp "$BUILD/firmware/anyrev.img" "a,b.img" || exit 1

# run NAME ARGS...: the script with ARGS; its status in `rc`, its output in NAME.out/.err.
run() {
  local name=$1
  shift
  CDRW_PC_BUILD=$BUILD timeout 120 bash "$QEMU_SH" "$@" < /dev/null > "$name.out" 2> "$name.err"
  rc=$?
}

for name in "my fw.img" "a,b.img"; do
  run refused 2 "$name"
  ((rc == 2)) || complain "'$name': status $rc, not 2"
  grep -qF "'$name' holds a blank or a comma" refused.err || complain "'$name': no reason given: $(cat refused.err)"
done

# QEMU refuses the machine (no third IDE channel): its failure is the script's.
CDRW_PC_CD=5 run broken
((rc != 0)) || complain "QEMU failed, the script ended with 0"
grep -q 'QEMU ended with status .* before the program had ended' broken.err ||
  complain "no word that QEMU failed: $(cat broken.err)"

# The program's usage text: the program's status, 0.
run usage /?
((rc == 0)) || complain "the usage text ended with $rc: $(cat usage.err)"
grep -q '^filename => firmware binary file\.' <(tr -d '\r' < usage.out) || complain "no usage text: $(cat usage.out)"
exit $fail
