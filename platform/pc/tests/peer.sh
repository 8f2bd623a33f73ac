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
# and what tests/peers/peers.sh reads (QEMU, RUN_TIMEOUT, RECORD_TO for a
# recording of QEMU's run, made with pc.record=com1, SIM_RECORD_TO for the
# simulated run's).
set -u
mode=$1
case_name=$2
. "$(dirname "$0")/../../../tests/peers/peers.sh"
scratch=${SCRATCH:?}/$mode-$case_name
rm -rf "$scratch" && mkdir -p "$scratch"

# Each case: QEMU's devices, the machine file, the program's arguments (FILE
# stands for the external image), the expected transcript (transcripts.txt),
# and the least number of times the BIOS's IRQ 14 handler must have run.  A
# case named file-CASE is CASE with the image named on the command line
# instead of the one the program carries, so that a recording of it does not
# depend on the build.
irq14_least=0
named_file=0
if [[ $case_name == file-* ]]; then
  named_file=1
  case_name=${case_name#file-}
fi
case $case_name in
  detect-[0-3])
    n=${case_name#detect-}
    qemu_cd_at "$n"; machine=qemu-cd-$n; args=(); expect=detected-one ;;
  disk-cd)
    # The disk answers DEVICE RESET with ABRT and IRQ 14, which reaches the
    # BIOS's handler; the CD behind it is still found.
    head -c 1048576 /dev/zero > "$scratch/disk.img"
    qemu_disk_at 0 "$scratch/disk.img"; qemu_cd_at 1
    machine=qemu-disk-cd; args=(); expect=detected-one; irq14_least=1 ;;
  cd-disk)
    # The CD as master, the disk as its slave: the disk's ABRT raises IRQ 14
    # after the CD's INQUIRY has masked the line, so the request waits in the
    # 8259 and reaches the BIOS's handler once the program puts the masks
    # back at its end.
    head -c 1048576 /dev/zero > "$scratch/disk.img"
    qemu_cd_at 0; qemu_disk_at 1 "$scratch/disk.img"
    machine=qemu-cd-disk; args=(); expect=detected-one; irq14_least=1 ;;
  known-[0-3])
    n=${case_name#known-}
    qemu_cd_at "$n"; machine=qemu-cd-$n; args=("$n" FILE); expect=page-write-refused ;;
  known-empty-slave)
    qemu_cd_at 2; machine=qemu-cd-2; args=(3 FILE); expect=no-drive-there ;;
  known-empty-channel)
    qemu_cd_at 2; machine=qemu-cd-2; args=(0 FILE); expect=no-drive-there ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac
if (( named_file )); then
  [[ ${#args[@]} == 0 ]] || { echo "case $case_name already names a file" >&2; exit 2; }
  args=(FILE)
fi

# The transcript as lines without CR; the platform's line set apart.
if [[ $mode == qemu ]]; then
  with_file "$(basename "$ANYREV_IMAGE")" "${args[@]}"
  words=pc.exit=isa-debug-exit
  [[ -z ${RECORD_TO:-} ]] || words+=" pc.record=com1"
  # From the image's folder, so that the program's own path, which QEMU puts
  # in front of the command line, is its plain name.
  (cd "$(dirname "$PC_IMAGE")" && qemu_pc 64 -serial "file:$scratch/com1.txt" -monitor none \
    -kernel "$(basename "$PC_IMAGE")" -initrd "$(basename "$PC_IMAGE"),$ANYREV_IMAGE" \
    -append "$words ${run_args[*]}" "${devices[@]}" < /dev/null)
  qemu_ended $? "exit status 0"
  com1_lines "$scratch/com1.txt" "$scratch/all.txt"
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
  with_file "$ANYREV_IMAGE" "${args[@]}"
  sim_run "$MACHINES/$machine.toml" "$scratch/report.json" "$SIM_BIN" "${run_args[@]}" > "$scratch/stdout.txt"
  rc=$?
  [[ $rc != 0 ]] && complain "the simulated run ended with $rc, not 0"
  tr -d '\r' < "$scratch/stdout.txt" > "$scratch/transcript.txt"
  report_left_as_found "$scratch/report.json"
  if [[ $case_name == known-[0-3] ]]; then
    # The page write reached the drive and not one byte of its data phase.
    grep -q '"55 00 2B 51 45 56 00 A0' "$scratch/report.json" || complain "no page write reached the drive"
    grep -q '"bytes_from_host": 0,' "$scratch/report.json" || complain "the drive took data of a refused page write"
  fi
fi

expect_transcript "$(transcript "$expect")" "$scratch/transcript.txt"
exit $fail
