#!/usr/bin/env bash
# The DOS program's recording (CDRWREC) where it cannot be made as asked,
# under FreeDOS in QEMU with QEMU's CD at the secondary master: one boot runs
# CDRWFLSH 2 ANYREV.IMG three times, PROBE.COM writing the screen to COM1
# after each.
#   - CDRWREC a name longer than 8.3: no recording, and the screen says so;
#   - CDRWREC in a folder that is not there: the write fails, the screen says
#     so, and no temporary file is left;
#   - CDRWREC an existing file: replaced by the whole recording, which
#     cdrwtrace reads, its exit the program's.
# The program's own outcome is the same each time, its exit status 0.
#
# Environment: QEMU, FREEDOS, DOS_EXE, ANYREV_IMAGE, PROBE, CDRWTRACE,
# SCRATCH (tests/peers/peers.sh).  Exit status 77 (a skip) where QEMU, mtools
# or the program is missing.
set -u
. "$(dirname "$0")/../../../tests/peers/peers.sh"
need_qemu
need mcopy mtools
[[ -f ${FREEDOS:-} ]] || { echo "FAIL: no FreeDOS boot floppy at ${FREEDOS:-?} (tests/fixtures/freedos/README.md)"; exit 1; }
[[ -n ${DOS_EXE:-} && -f ${DOS_EXE:-} ]] || skip "this build has no DOS program (the configure step says why)"

scratch=${SCRATCH:?}/record
rm -rf "$scratch" && mkdir -p "$scratch"
floppy=$scratch/floppy.img
cp "$FREEDOS" "$floppy" && chmod u+w "$floppy" || exit 1
run() { printf 'SET CDRWREC=%s\r\nCDRWFLSH 2 ANYREV.IMG\r\nECHO status %%ERRORLEVEL%% > COM1\r\nPROBE S > COM1\r\n' "$1"; }
{
  printf '@ECHO OFF\r\n'
  run 'A:\LONGFILENAME.REC'
  run 'A:\NODIR\CDRW.REC'
  run 'A:\OLD.REC'
  printf 'PROBE Q > COM1\r\n'
} > "$scratch/AUTOEXEC.BAT"
echo "an older file" > "$scratch/OLD.REC"
mcopy -o -i "$floppy" "$DOS_EXE" ::CDRWFLSH.EXE && mcopy -o -i "$floppy" "$ANYREV_IMAGE" ::ANYREV.IMG &&
  mcopy -o -i "$floppy" "$PROBE" ::PROBE.COM && mcopy -o -i "$floppy" "$scratch/OLD.REC" ::OLD.REC &&
  mcopy -o -i "$floppy" "$scratch/AUTOEXEC.BAT" ::AUTOEXEC.BAT || exit 1
qemu_cd_at 2
qemu_pc 16 -vga std -serial "file:$scratch/com1.txt" -monitor none \
  -drive "file=$floppy,if=floppy,format=raw" -boot a "${devices[@]}" < /dev/null
qemu_ended $? "PROBE.COM's exit"
tr -d '\r' < "$scratch/com1.txt" > "$scratch/com1.lines"

# Each run's screen as text, run by run.
awk '/^row / { n++; print > (dir "/screen" int((n - 1) / 25) ".hex") }' dir="$scratch" "$scratch/com1.lines"
for k in 0 1 2; do
  [[ -f $scratch/screen$k.hex ]] || { complain "no screen after run $((k + 1))"; continue; }
  while read -r _ cells; do
    for ((i = 0; i < ${#cells}; i += 4)); do printf "\\x${cells:i:2}"; done
    echo
  done < "$scratch/screen$k.hex" | sed 's/ *$//' > "$scratch/screen$k.txt"
  grep -qxF "New firmware upgrade fail." "$scratch/screen$k.txt" || complain "run $((k + 1)) did not end as the program does"
done
[[ $(grep -c '^status 0 *$' "$scratch/com1.lines") == 3 ]] || complain "the program did not end with status 0 each time"
grep -qxF 'CDRWREC: A:\LONGFILENAME.REC is not a DOS file name: no recording made.' "$scratch/screen0.txt" ||
  complain "the screen does not say the long name was refused: $(cat "$scratch/screen0.txt")"
grep -qxF 'CDRWREC: cannot write A:\NODIR\CDRW.REC: no recording made.' "$scratch/screen1.txt" ||
  complain "the screen does not say the recording could not be written: $(cat "$scratch/screen1.txt")"
grep -q '^CDRWREC' "$scratch/screen2.txt" && complain "a recording that was written was spoken of: $(cat "$scratch/screen2.txt")"
mdir -i "$floppy" :: > "$scratch/dir.txt"
grep -q 'CDRWREC  \$\$\$' "$scratch/dir.txt" && complain "a temporary file was left: $(cat "$scratch/dir.txt")"
grep -qi '^LONGFI' "$scratch/dir.txt" && complain "a file was made for the long name"
mcopy -n -i "$floppy" ::OLD.REC "$scratch/new.rec" || complain "A:\\OLD.REC is gone"
if "$CDRWTRACE" show "$scratch/new.rec" > "$scratch/show.txt"; then
  grep -q 'exit(0)$' "$scratch/show.txt" || complain "the recording does not end with the program's exit"
else
  complain "A:\\OLD.REC is not a whole recording: $(head -c 200 "$scratch/new.rec")"
fi
exit $fail
