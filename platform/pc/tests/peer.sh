#!/usr/bin/env bash
# One run of the program against a drive nobody here wrote: QEMU's PC with its
# ATAPI drive, booted from cdrwflash-pc.elf ("qemu"), or the simulated PC
# configured like that QEMU machine ("sim").  Both are held to one expected
# transcript per case; the QEMU run must also end with the platform's line
# saying that the 8259 masks and the vectors 0x76 and 0x77 are back as they
# were at start, the simulated run with the same in its machine report.
#
#   peer.sh qemu|sim CASE
#
# Environment: PC_IMAGE (cdrwflash-pc.elf), SELFTEST_IMAGE, ANYREV_IMAGE (an
# external image whose pattern is four blanks), SIM_BIN (cdrwflash),
# MACHINES (this folder's machine files), SCRATCH (a folder for the run),
# QEMU (default qemu-system-i386), RUN_TIMEOUT (seconds, default 120).
set -u
mode=$1
case_name=$2
QEMU=${QEMU:-qemu-system-i386}
RUN_TIMEOUT=${RUN_TIMEOUT:-120}
scratch=${SCRATCH:?}/$mode-$case_name
rm -rf "$scratch" && mkdir -p "$scratch"

BANNER="CDRW Firmware Upgrade program (V5.0)"
DETECTED_ONE="$BANNER
Detecting CDRW drives (Check 2 IDE cables, 4 ports)
Check IDE #1 ok.
Check IDE #2 ok.
Total 1 drives detected but only the following drives can be upgraded.
No CDRW drives can be upgraded."
# The drive refuses MODE SENSE with default values (ignored) and the first
# page write right after its packet with error 0x50, a sense key that has no
# class line of its own.
PAGE_WRITE_REFUSED="$BANNER
Transfering firmware...
downloading firmware \\
New firmware upgrade fail.
Please restart your computer."
NO_DRIVE_THERE="$BANNER
No CDRW detected on this port."

# QEMU device options for the CD at IDE position n (0-3).
cd_at() {
  local bus=$(( $1 / 2 )) unit=$(( $1 % 2 ))
  echo "-drive if=none,id=cd,media=cdrom -device ide-cd,drive=cd,bus=ide.$bus,unit=$unit,ver=1.2B"
}

# Each case: the QEMU devices, the machine file, the program's arguments
# (FILE stands for the external image), the expected transcript, and the
# least number of times the BIOS's IRQ 14 handler must have run.
irq14_least=0
case $case_name in
  detect-[0-3])
    n=${case_name#detect-}
    devices=$(cd_at "$n"); machine=qemu-cd-$n; args=(); expect=$DETECTED_ONE ;;
  disk-cd)
    # The disk answers DEVICE RESET with ABRT and IRQ 14, which reaches the
    # BIOS's handler; the CD behind it is still found.
    head -c 1048576 /dev/zero > "$scratch/disk.img"
    devices="-drive if=none,id=hd,format=raw,file=$scratch/disk.img -device ide-hd,drive=hd,bus=ide.0,unit=0
             -drive if=none,id=cd,media=cdrom -device ide-cd,drive=cd,bus=ide.0,unit=1,ver=1.2B"
    machine=qemu-disk-cd; args=(); expect=$DETECTED_ONE; irq14_least=1 ;;
  cd-disk)
    # The CD as master, the disk as its slave: the disk's ABRT raises IRQ 14
    # after the CD's INQUIRY has masked the line, so the request waits in the
    # 8259 and reaches the BIOS's handler once the program puts the masks
    # back at its end.
    head -c 1048576 /dev/zero > "$scratch/disk.img"
    devices="-drive if=none,id=cd,media=cdrom -device ide-cd,drive=cd,bus=ide.0,unit=0,ver=1.2B
             -drive if=none,id=hd,format=raw,file=$scratch/disk.img -device ide-hd,drive=hd,bus=ide.0,unit=1"
    machine=qemu-cd-disk; args=(); expect=$DETECTED_ONE; irq14_least=1 ;;
  known-[0-3])
    n=${case_name#known-}
    devices=$(cd_at "$n"); machine=qemu-cd-$n; args=("$n" FILE); expect=$PAGE_WRITE_REFUSED ;;
  known-empty-slave)
    devices=$(cd_at 2); machine=qemu-cd-2; args=(3 FILE); expect=$NO_DRIVE_THERE ;;
  known-empty-channel)
    devices=$(cd_at 2); machine=qemu-cd-2; args=(0 FILE); expect=$NO_DRIVE_THERE ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac

fail=0
complain() { echo "FAIL: $*"; fail=1; }

# The transcript as lines without CR; the platform's line set apart.
if [[ $mode == qemu ]]; then
  qargs=()
  for a in "${args[@]}"; do [[ $a == FILE ]] && qargs+=("$(basename "$ANYREV_IMAGE")") || qargs+=("$a"); done
  # shellcheck disable=SC2086
  timeout "$RUN_TIMEOUT" "$QEMU" -nodefaults -machine pc,accel=tcg -m 64 -display none -no-reboot \
    -serial "file:$scratch/com1.txt" -monitor none \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -kernel "$PC_IMAGE" -initrd "$PC_IMAGE,$ANYREV_IMAGE" -append "pc.exit=isa-debug-exit ${qargs[*]}" \
    $devices < /dev/null
  rc=$?
  [[ $rc == 124 ]] && complain "QEMU did not end within $RUN_TIMEOUT s"
  [[ $rc != 1 ]] && complain "QEMU ended with $rc, not 1 (exit status 0)"
  tr -d '\r' < "$scratch/com1.txt" > "$scratch/all.txt"
  grep -v '^\[pc\] ' "$scratch/all.txt" > "$scratch/transcript.txt"
  platform_line=$(grep '^\[pc\] ' "$scratch/all.txt")
  last_line=$(tail -n 1 "$scratch/all.txt")
  [[ $platform_line == "$last_line" ]] || complain "the platform's line is not the last line"
  re='^\[pc\] exit status 0; 8259 masks ([0-9A-F]{2} [0-9A-F]{2}) at start, ([0-9A-F]{2} [0-9A-F]{2}) now: restored; vector 0x76 restored; vector 0x77 restored; BIOS IRQ 14 taken ([0-9]+), IRQ 15 taken ([0-9]+)$'
  if [[ $platform_line =~ $re ]]; then
    (( BASH_REMATCH[3] >= irq14_least )) || complain "the BIOS's IRQ 14 handler ran ${BASH_REMATCH[3]} times, expected at least $irq14_least"
  else
    complain "masks and vectors not reported back as at start: '$platform_line'"
  fi
else
  sargs=()
  for a in "${args[@]}"; do [[ $a == FILE ]] && sargs+=("$ANYREV_IMAGE") || sargs+=("$a"); done
  CDRWFLASH_MACHINE="$MACHINES/$machine.toml" CDRWFLASH_REPORT="$scratch/report.json" \
    timeout "$RUN_TIMEOUT" "$SIM_BIN" "${sargs[@]}" < /dev/null > "$scratch/stdout.txt"
  rc=$?
  [[ $rc != 0 ]] && complain "the simulated run ended with $rc, not 0"
  tr -d '\r' < "$scratch/stdout.txt" > "$scratch/transcript.txt"
  # Both masks and both vectors, each restored.
  restored=$(grep -o '"restored"[[:space:]]*:[[:space:]]*[a-z]*' "$scratch/report.json" 2>/dev/null)
  [[ $(grep -c true <<< "$restored") -ge 4 && $(grep -c false <<< "$restored") == 0 ]] ||
    complain "the machine report does not show masks and vectors restored"
  if [[ $case_name == known-[0-3] ]]; then
    # The page write reached the drive and not one byte of its data phase.
    grep -q '"55 00 2B 51 45 56 00 A0' "$scratch/report.json" || complain "no page write reached the drive"
    grep -q '"bytes_from_host": 0,' "$scratch/report.json" || complain "the drive took data of a refused page write"
  fi
fi

# Trailing blank lines aside, the transcript is the expected one.
sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$scratch/transcript.txt" > "$scratch/got.txt"
printf '%s\n' "$expect" > "$scratch/expected.txt"
if ! diff -u "$scratch/expected.txt" "$scratch/got.txt"; then
  complain "the transcript differs from the expected one"
fi
exit $fail
