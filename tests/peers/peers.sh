# What the peer tests share (sourced by platform/pc/tests/*.sh and
# platform/dos/tests/*.sh): the verdict, the peers' command lines and drives,
# the simulated PC set up alike, the check that a machine was left as found
# and the comparison of transcripts.
#
# Environment: QEMU (default qemu-system-i386), RUN_TIMEOUT (seconds per
# run, default 120), SIM_BIN (cdrwflash) for sim_run.  RECORD_TO and
# SIM_RECORD_TO, when set, name files for recordings of the run: the peer's
# (each script says how it records) and the simulated PC's.

PEERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
QEMU=${QEMU:-qemu-system-i386}
RUN_TIMEOUT=${RUN_TIMEOUT:-120}
[[ -z ${RECORD_TO:-} ]] || RECORD_TO=$(realpath -m "$RECORD_TO")
[[ -z ${SIM_RECORD_TO:-} ]] || SIM_RECORD_TO=$(realpath -m "$SIM_RECORD_TO")

# ---- the verdict ---------------------------------------------------------
# complain TEXT: the test fails (at its end, `exit $fail`); skip TEXT: it
# cannot run here (status 77, which ctest shows as skipped, with the reason).
fail=0
complain() { echo "FAIL: $*"; fail=1; }
skip() { echo "SKIP: $*"; exit 77; }

# need COMMAND PACKAGES: skip unless COMMAND is installed.
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2)"; }
need_qemu() { need "$QEMU" qemu-system-x86; }
# GRUB's tools, for a boot medium.
need_grub() {
  local tool
  for tool in grub-mkrescue xorriso mformat; do need "$tool" "grub-pc-bin grub-common xorriso mtools"; done
  [[ -d /usr/lib/grub/i386-pc ]] || skip "GRUB's PC modules not found (Debian package grub-pc-bin)"
}

# ---- expected texts ------------------------------------------------------
# transcript NAME: the expected text NAME of transcripts.txt.
transcript() {
  awk -v name="[$1]" '
    $0 == name { on = 1; next }
    on && /^\[.*\]$/ { exit }
    on && /^#/ { next }
    on { lines[n++] = $0 }
    END { while (n > 0 && lines[n - 1] == "") n--; for (i = 0; i < n; i++) print lines[i] }
  ' "$PEERS_DIR/transcripts.txt"
}

# expect_transcript EXPECTED GOT: the file GOT, without CR and blank lines
# at its end, is the text EXPECTED; else the test fails with the difference.
expect_transcript() {
  local expected=$1 got=$2
  printf '%s\n' "$expected" > "$got.expected"
  tr -d '\r' < "$got" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' > "$got.trimmed"
  diff -u "$got.expected" "$got.trimmed" || complain "${3:-the transcript} differs from the expected one"
}

# ---- QEMU's PC -----------------------------------------------------------
# qemu_pc MEGABYTES OPTION...: QEMU's PC (TCG, no display, no reboot, the
# exit device at 0xF4 that ends QEMU with status 2n+1) for RUN_TIMEOUT.
qemu_pc() {
  local megabytes=$1
  shift
  timeout "$RUN_TIMEOUT" "$QEMU" -nodefaults -machine pc,accel=tcg -m "$megabytes" -display none -no-reboot \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 "$@"
}

# qemu_ended STATUS WHY: QEMU ended by the exit device with status 1 (WHY
# says who wrote it), not by the time limit or otherwise.
qemu_ended() {
  if [[ $1 == 124 ]]; then
    complain "QEMU did not end within $RUN_TIMEOUT s"
  elif [[ $1 != 1 ]]; then
    complain "QEMU ended with $1, not 1 ($2)"
  fi
}

# qemu_cd_at N [REVISION] / qemu_disk_at N FILE: QEMU's ATAPI drive (its
# DVD-ROM, the drive the "qemu-dvd" preset of the machine files describes,
# with the revision 1.2B unless another is named), or a disk of FILE, at IDE
# position N (0-3), added to the array `devices`.
devices=()
qemu_cd_at() {
  devices+=(-drive "if=none,id=cd$1,media=cdrom" -device "ide-cd,drive=cd$1,bus=ide.$(($1 / 2)),unit=$(($1 % 2)),ver=${2:-1.2B}")
}
qemu_disk_at() {
  devices+=(-drive "if=none,id=hd$1,format=raw,file=$2" -device "ide-hd,drive=hd$1,bus=ide.$(($1 / 2)),unit=$(($1 % 2))")
}

# ---- the simulated PC set up alike --------------------------------------
# sim_run MACHINE REPORT EXE ARG...: the program EXE on the simulated PC of
# the machine file MACHINE, writing its report to REPORT, with no input (or
# the file SIM_INPUT names), for RUN_TIMEOUT; standard output as the caller
# has it.  Returns its status.
sim_run() {
  local machine=$1 report=$2 exe=$3
  shift 3
  CDRWFLASH_MACHINE="$machine" CDRWFLASH_REPORT="$report" CDRWFLASH_RECORD=${SIM_RECORD_TO:-} \
    timeout "$RUN_TIMEOUT" "$exe" "$@" < "${SIM_INPUT:-/dev/null}"
}

# ---- recordings ------------------------------------------------------------
# com1_lines CAPTURE OUT: the lines of a COM1 capture without CR into OUT,
# without the recording's lines (the text form the bare PC sends with
# pc.record=com1), which go to RECORD_TO when it is set.
com1_lines() {
  if [[ -n ${RECORD_TO:-} ]]; then
    grep -a '^CDRWREC ' "$1" | tr -d '\r' > "$RECORD_TO"
    [[ -s $RECORD_TO ]] || complain "the run sent no recording over COM1"
  fi
  grep -av '^CDRWREC ' "$1" | tr -d '\r' > "$2"
}

# with_file FILE ARG...: the arguments with each FILE in them replaced by
# the path FILE, into the array `run_args`.
with_file() {
  local file=$1 a
  shift
  run_args=()
  for a in "$@"; do [[ $a == FILE ]] && run_args+=("$file") || run_args+=("$a"); done
}

# report_left_as_found REPORT: the machine report shows both 8259 masks and
# both vectors 0x76 and 0x77 back as the BIOS left them.
report_left_as_found() {
  local restored
  restored=$(grep -o '"restored"[[:space:]]*:[[:space:]]*[a-z]*' "$1" 2>/dev/null)
  [[ $(grep -c true <<< "$restored") -ge 4 && $(grep -c false <<< "$restored") == 0 ]] ||
    complain "the machine report does not show masks and vectors restored"
}

# pc_left_as_found LINES [WHAT]: the bare-PC image's exit line in the file
# LINES says status 0, both 8259 masks back at the BIOS's B8 8F and both
# vectors 0x76 and 0x77 restored.
pc_left_as_found() {
  grep -qE '^\[pc\] exit status 0; 8259 masks B8 8F at start, B8 8F now: restored; vector 0x76 restored; vector 0x77 restored; ' "$1" ||
    complain "${2:+$2: }masks and vectors not reported back as at start: '$(grep '^\[pc\] ' "$1")'"
}
