#!/usr/bin/env bash
# One case of the DOS program against a machine nobody here wrote: a copy of
# the FreeDOS boot floppy holding CDRWFLSH.EXE, firmware images, PROBE.COM and
# an AUTOEXEC.BAT, booted in QEMU's PC (TCG) with its IDE drives, or a hard
# disk with FreeDOS and the same files, booted from the primary master with
# IRQDISK.COM loaded first (disk reads that wait for IRQ 14); then the same
# case on the simulated PC configured like that machine.  The two must end
# with the same exit status and the same final 80x25 screen, cell by cell,
# colours and cursor included; the DOS run must leave the 8259 masks and the
# vectors 0x76 and 0x77 as they were before the program, the simulated run
# show the same in its machine report; the time each took must not be far
# apart; and the screen must hold the case's outcome line.
#
#   peer.sh CASE
#
# Environment: QEMU (qemu-system-i386), FREEDOS (the boot floppy), DOS_EXE,
# DOS_BARE_EXE (CDRWFLSH.EXE, CDRWBARE.EXE), SIM_BIN, SIM_BARE_BIN (cdrwflash
# with and without its payload), EXTERNAL_IMAGE, ANYREV_IMAGE, PROBE
# (PROBE.COM), SCREEN_COMPARE, FWPACK, MACHINES (this folder's machine files),
# SCRATCH (a folder for the runs), RUN_TIMEOUT (seconds, default 120;
# tests/peers/peers.sh); for the hard-disk cases DOS_QEMU_EXE, SIM_QEMU_BIN
# (the test build that lists QEMU's drive), BOOT_BINARIES (the folder of
# MBR.BIN, BOOTSECT.BIN, IRQDISK.COM, NIEN.COM) and HDIMAGE (hdimage.sh).
# RECORD_TO, when set, names a file for a recording of the DOS run (a floppy
# case), made with SET CDRWREC=A:\CDRW.REC; SIM_RECORD_TO one for the
# simulated run's (tests/peers/peers.sh).
# Exit status 77 (a skip) where QEMU, mtools or the program is missing.
set -u
case_name=$1
. "$(dirname "$0")/../../../tests/peers/peers.sh"
need_qemu
need mcopy mtools
# The floppy is part of every clone: without it the test fails.
[[ -f ${FREEDOS:-} ]] || { echo "FAIL: no FreeDOS boot floppy at ${FREEDOS:-?} (tests/fixtures/freedos/README.md)"; exit 1; }
[[ -n ${DOS_EXE:-} ]] || skip "this build has no DOS program (the configure step says why)"
[[ -f $DOS_EXE && -f ${DOS_BARE_EXE:-} ]] || skip "the DOS program is not built (${DOS_EXE})"

scratch=${SCRATCH:?}/$case_name
rm -rf "$scratch" && mkdir -p "$scratch/sim"

# Each case: the machine (a file in MACHINES, and QEMU's devices to match),
# the program (CDRWFLSH.EXE or CDRWBARE.EXE) and its arguments (dos_tail:
# the DOS command line after the name, where it is not the arguments joined),
# the exit status and a line the screen must hold.  The case "floppy" boots
# the floppy that fwpack dos-floppy --autorun writes, whose AUTOEXEC.BAT
# starts the program with the image named; "floppy-quiet" the floppy it
# writes without --autorun, which must start nothing and show what to type.
program=CDRWFLSH.EXE
args=()
dos_tail=""
status=0
disk_boot=0
answers=""
cd_version=1.2B
before_program=""
case $case_name in
  detect-[0-3])
    machine=cd-${case_name#detect-}; outcome="No CDRW drives can be upgraded." ;;
  two-cds)
    machine=two-cds; outcome="Total 2 drives detected but only the following drives can be upgraded." ;;
  four-cds)
    machine=four-cds; outcome="Total 4 drives detected but only the following drives can be upgraded." ;;
  no-drive)
    machine=none; outcome="No CDRW drive are detected." ;;
  disk-cd)
    machine=disk-cd; outcome="Total 1 drives detected but only the following drives can be upgraded." ;;
  help-question)
    machine=cd-2; args=('/?'); outcome="filename => firmware binary file." ;;
  help-h)
    machine=cd-2; args=('/h'); outcome="filename => firmware binary file." ;;
  file)
    machine=cd-2; args=('EXTERNAL.IMG'); outcome="No CDRW drives can be upgraded." ;;
  known-[0-3])
    n=${case_name#known-}
    machine=cd-$n; args=("$n" ANYREV.IMG); outcome="New firmware upgrade fail." ;;
  known-empty)
    machine=cd-2; args=(3 ANYREV.IMG); outcome="No CDRW detected on this port." ;;
  known-empty-channel)
    machine=cd-2; args=(0 ANYREV.IMG); outcome="No CDRW detected on this port." ;;
  known-old-image)
    machine=cd-2; args=(2 EXTERNAL.IMG); outcome="This firmware version can not be updated." ;;
  bad-position)
    machine=cd-2; args=(4 ANYREV.IMG); outcome="Invalid port_id: 4" ;;
  missing-file)
    machine=cd-2; args=('NOSUCH.IMG'); outcome="Open file: NOSUCH.IMG error" ;;
  long-path)
    # 50 characters: one more than the program holds.
    machine=cd-2; args=('A:\FIRMWARE\DRIVES\CDRW\SPARE\OLDER\REV\ANYREV.IMG')
    outcome="Open file: ${args[0]} error" ;;
  three-args)
    machine=cd-2; args=(1 ANYREV.IMG X); outcome="filename => firmware binary file." ;;
  path-search)
    # Started through PATH by a name typed in lower case without its
    # extension: the usage line still names CDRWFLSH.EXE, from the full path
    # DOS keeps in the environment.
    machine=cd-2; args=(/?); outcome="filename => firmware binary file." ;;
  redirect)
    # Standard output into a file: the banner and the usage text go there,
    # with DOS line ends, and the cleared screen stays blank.  The simulated
    # PC has no redirection, so its screen is compared with the file.
    machine=cd-2; args=(/?); dos_tail=" /? > OUT.TXT"; outcome="" ;;
  blanks)
    # Blanks and tabs around and between the words of the DOS command line.
    machine=cd-2; args=(2 ANYREV.IMG); dos_tail=$'   2 \t  ANYREV.IMG \t '; outcome="New firmware upgrade fail." ;;
  bare)
    program=CDRWBARE.EXE; machine=cd-2; outcome="No CDRW drives can be upgraded." ;;
  floppy)
    machine=cd-2; args=(ANYREV.IMG); outcome="No CDRW drives can be upgraded." ;;
  floppy-quiet)
    machine=cd-2; outcome="" ;;
  disk-boot-[12])
    # FreeDOS on C:, the primary master, whose reads wait for IRQ 14; the
    # program and its payload on C:; QEMU's CD (revision 1.20, which the
    # carried image's pattern lets through) as primary slave or secondary
    # master.  The test build lists QEMU's drive, so the payload is searched
    # for, the trailer read and bank 0 sent (and refused) while the program
    # holds the drive's channel; DIR afterwards still reads C:.
    machine=$case_name; disk_boot=1; program=CDRWQEMU.EXE; cd_version=1.20
    outcome="New firmware upgrade fail." ;;
  disk-boot-answers)
    # The same with QEMU's CD at both places: the two drives listed, and the
    # prompt's answer (the second drive) read from a file on C:.
    machine=$case_name; disk_boot=1; program=CDRWQEMU.EXE; cd_version=1.20; answers=$'1\r\n'
    dos_tail=" < ANSWERS.TXT"; outcome="New firmware upgrade fail." ;;
  nien)
    # nIEN left set on the secondary channel before the program starts, as
    # a polling BIOS or driver may leave it: the drive must still answer.
    machine=nien-cd-2; before_program=$'NIEN\r\n'; outcome="No CDRW drives can be upgraded." ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac

if [[ $program == CDRWQEMU.EXE ]]; then
  [[ -n ${DOS_QEMU_EXE:-} && -f ${DOS_QEMU_EXE} && -f ${SIM_QEMU_BIN:-} ]] ||
    skip "the test build that lists QEMU's drive is not built (${DOS_QEMU_EXE:-?})"
fi
if (( disk_boot )); then
  for f in MBR.BIN BOOTSECT.BIN IRQDISK.COM; do
    [[ -f ${BOOT_BINARIES:-}/$f ]] || skip "$f is not built (${BOOT_BINARIES:-?})"
  done
fi

# QEMU's devices for the machine file: its CDs and its disk.
case $machine in
  cd-? | nien-cd-?) qemu_cd_at "${machine#*cd-}" "$cd_version" ;;
  two-cds) qemu_cd_at 1; qemu_cd_at 2 ;;
  four-cds) qemu_cd_at 0; qemu_cd_at 1; qemu_cd_at 2; qemu_cd_at 3 ;;
  none) ;;
  disk-cd)
    head -c 1048576 /dev/zero > "$scratch/disk.img"
    qemu_disk_at 0 "$scratch/disk.img"
    qemu_cd_at 1 ;;
  disk-boot-answers)
    qemu_disk_at 0 "$scratch/disk.img"
    qemu_cd_at 1 "$cd_version"; qemu_cd_at 2 "$cd_version" ;;
  disk-boot-?)
    qemu_disk_at 0 "$scratch/disk.img"
    qemu_cd_at "${machine#disk-boot-}" "$cd_version" ;;
esac

# ---- The DOS run -------------------------------------------------------------
# The program's status goes out through %ERRORLEVEL%; PROBE.COM writes the
# masks and vectors before the program, and after it those again with the
# screen, then ends QEMU.  All of it goes to COM1, so the screen keeps what
# the program left.
floppy=$scratch/floppy.img
before=$'PROBE > COM1\r\n'"$before_program"
[[ -z ${RECORD_TO:-} ]] || before+=$'SET CDRWREC=A:\\CDRW.REC\r\n'
after=$'ECHO status %ERRORLEVEL% > COM1\r\nPROBE SQ > COM1\r\n'
boot=(-drive "file=$floppy,if=floppy,format=raw" -boot a)
if (( disk_boot )); then
  # The program and the probe on C:, the int 13h service resident first;
  # DIR of C: after the program, to COM1.
  printf '@ECHO OFF\r\nIRQDISK > NUL\r\n%s%s\r\nECHO status %%ERRORLEVEL%% > COM1\r\nDIR C:\\ > COM1\r\nPROBE SQ > COM1\r\n' \
    "$before" "${program%.EXE}${dos_tail:-${args[*]:+ ${args[*]}}}" > "$scratch/AUTOEXEC.BAT"
  printf '%s' "$answers" > "$scratch/ANSWERS.TXT"
  cp "$DOS_QEMU_EXE" "$scratch/CDRWQEMU.EXE" && cp "$PROBE" "$scratch/PROBE.COM" && cp "$BOOT_BINARIES/IRQDISK.COM" "$scratch/" &&
    bash "$HDIMAGE" "$scratch/disk.img" "$FREEDOS" "$BOOT_BINARIES/MBR.BIN" "$BOOT_BINARIES/BOOTSECT.BIN" \
      "$scratch/AUTOEXEC.BAT" "$scratch/CDRWQEMU.EXE" "$scratch/PROBE.COM" "$scratch/IRQDISK.COM" \
      "$scratch/ANSWERS.TXT" || exit 1
  boot=(-boot c)
elif [[ $case_name == floppy* ]]; then
  # The tool's AUTOEXEC.BAT with the probes around its block.
  autorun=(--autorun)
  [[ $case_name == floppy-quiet ]] && autorun=()
  "$FWPACK" dos-floppy "$FREEDOS" "$floppy" "$ANYREV_IMAGE" --program "$DOS_EXE" "${autorun[@]}" || exit 1
  mcopy -n -i "$floppy" ::AUTOEXEC.BAT "$scratch/tool.bat" || exit 1
  { sed -n '/^REM Added by fwpack dos-floppy/q;p' "$scratch/tool.bat"; printf '%s' "$before"
    sed -n '/^REM Added by fwpack dos-floppy/,$p' "$scratch/tool.bat"; printf '%s' "$after"; } > "$scratch/AUTOEXEC.BAT"
else
  cp "$FREEDOS" "$floppy" && chmod u+w "$floppy" || exit 1
  [[ -n $dos_tail ]] || dos_tail=${args[*]:+ ${args[*]}}
  command=$program
  if [[ $case_name == path-search ]]; then
    # From a folder without the program, which DOS then finds in A:\BIN.
    mmd -i "$floppy" ::BIN ::WORK && mcopy -i "$floppy" "$DOS_EXE" ::BIN/CDRWFLSH.EXE || exit 1
    before+=$'PATH A:\\BIN;A:\\\r\nCD \\WORK\r\n'
    command=cdrwflsh
  fi
  printf '@ECHO OFF\r\n%s%s%s\r\n%s' "$before" "$command" "$dos_tail" "$after" > "$scratch/AUTOEXEC.BAT"
  mcopy -o -i "$floppy" "$DOS_EXE" ::CDRWFLSH.EXE &&
    mcopy -o -i "$floppy" "$DOS_BARE_EXE" ::CDRWBARE.EXE &&
    mcopy -o -i "$floppy" "$EXTERNAL_IMAGE" ::EXTERNAL.IMG &&
    mcopy -o -i "$floppy" "$ANYREV_IMAGE" ::ANYREV.IMG || exit 1
fi
if (( ! disk_boot )); then
  [[ -z $before_program ]] || mcopy -o -i "$floppy" "$BOOT_BINARIES/NIEN.COM" ::NIEN.COM || exit 1
  mcopy -o -i "$floppy" "$PROBE" ::PROBE.COM && mcopy -o -i "$floppy" "$scratch/AUTOEXEC.BAT" ::AUTOEXEC.BAT || exit 1
fi

qemu_pc 16 -vga std -serial "file:$scratch/com1.txt" -monitor none "${boot[@]}" "${devices[@]}" < /dev/null
qemu_ended $? "PROBE.COM's exit"
tr -d '\r' < "$scratch/com1.txt" > "$scratch/com1.lines"
mapfile -t pic < <(grep '^pic ' "$scratch/com1.lines")
dos_status=$(sed -n 's/^status \([0-9]*\) *$/\1/p' "$scratch/com1.lines")
if [[ ${#pic[@]} != 2 ]]; then
  complain "PROBE.COM did not report before and after the program (${#pic[@]} lines)"
elif [[ ${pic[0]} != "${pic[1]}" ]]; then
  complain "masks and vectors not as before the program: before '${pic[0]}', after '${pic[1]}'"
fi
mapfile -t ticks < <(sed -n 's/^ticks \([0-9A-F]\{8\}\)$/\1/p' "$scratch/com1.lines")
[[ $dos_status == "$status" ]] || complain "the DOS program ended with status '${dos_status}', expected $status"

if [[ $case_name == redirect ]]; then
  mcopy -n -i "$floppy" ::OUT.TXT "$scratch/OUT.TXT" || complain "no OUT.TXT on the floppy"
fi
if [[ -n ${RECORD_TO:-} ]]; then
  mcopy -n -i "$floppy" ::CDRW.REC "$RECORD_TO" || complain "the DOS run left no A:\CDRW.REC"
fi
if (( disk_boot )); then
  grep -q '^COMMAND  COM ' "$scratch/com1.lines" || complain "DIR after the program did not list C:"
fi

if [[ $case_name == floppy-quiet ]]; then
  # The screen PROBE.COM saw after the block: its characters, row by row.
  grep '^row ' "$scratch/com1.lines" | tail -n 25 | while read -r _ cells; do
    for ((i = 0; i < ${#cells}; i += 4)); do printf "\\x${cells:i:2}"; done
    echo
  done | sed 's/ *$//' > "$scratch/screen.txt"
  grep -q 'CDRW Firmware Upgrade program' "$scratch/screen.txt" && complain "the floppy started the program"
  for line in "Nothing has been started. To upgrade a drive, type one of these, then Enter:" \
              "  CDRWFLSH              with the firmware CDRWFLSH.EXE carries" \
              "  CDRWFLSH ANYREV.IMG   with the firmware in ANYREV.IMG"; do
    grep -qxF -- "$line" "$scratch/screen.txt" || complain "the screen has no line '$line'"
  done
  ((fail == 0)) || cat "$scratch/screen.txt"
  exit $fail
fi

# ---- The simulated run -------------------------------------------------------
# In a folder that holds the floppy's files under their DOS names; the
# executable is named so that the text after its last backslash is the name
# DOS shows, "CDRWFLSH.EXE" (a hard link where it can be, the executables
# being large).
sim_dir=$scratch/sim
sim_exe=$SIM_BIN
[[ $program == CDRWBARE.EXE ]] && sim_exe=$SIM_BARE_BIN
[[ $program == CDRWQEMU.EXE ]] && sim_exe=$SIM_QEMU_BIN
[[ -n $answers ]] && SIM_INPUT=$scratch/ANSWERS.TXT
ln -f "$sim_exe" "$sim_dir/A:\\$program" 2>/dev/null || cp "$sim_exe" "$sim_dir/A:\\$program"
cp "$EXTERNAL_IMAGE" "$sim_dir/EXTERNAL.IMG"
cp "$ANYREV_IMAGE" "$sim_dir/ANYREV.IMG"
(cd "$sim_dir" && CDRWFLASH_CONSOLE=none sim_run "$MACHINES/$machine.toml" "$scratch/report.json" "./A:\\$program" "${args[@]}")
sim_rc=$?
[[ $sim_rc == "$status" ]] || complain "the simulated run ended with $sim_rc, expected $status"
# The time the program took, in BIOS ticks: the DOS run's from the tick
# count before and after it (which QEMU's timer keeps in step with the wall
# clock), the simulated run's from its report.  Only a gross difference, a
# delay or a clock off by more than a factor of two, counts: the DOS figure
# also holds loading the program, and a loaded host can make QEMU miss ticks.
sim_ticks=$(sed -n 's/^ *"bios_ticks": *\([0-9]*\),*$/\1/p' "$scratch/report.json")
if [[ ${#ticks[@]} == 2 && -n $sim_ticks ]]; then
  dos_ticks=$(( (0x${ticks[1]} - 0x${ticks[0]} + 0x1800B0) % 0x1800B0 ))
  if (( sim_ticks >= 36 )) && ! (( dos_ticks * 2 >= sim_ticks - 18 && dos_ticks <= sim_ticks * 2 + 18 )); then
    complain "the DOS run took $dos_ticks BIOS ticks, the simulated run $sim_ticks"
  fi
else
  complain "no tick counts to compare (DOS: ${#ticks[@]} counts, simulated PC: '${sim_ticks}')"
fi
report_left_as_found "$scratch/report.json"

# ---- The screens -------------------------------------------------------------
if [[ $case_name == redirect ]]; then
  "$SCREEN_COMPARE" "$scratch/com1.txt" "$scratch/report.json" "$scratch/screen.txt" > /dev/null
  [[ -f $scratch/screen.txt && ! -s $scratch/screen.txt ]] || complain "the DOS screen is not blank"
  transcript usage-dos | sed 's/$/\r/' > "$scratch/expected.txt"
  cmp -s "$scratch/expected.txt" "$scratch/OUT.TXT" || { diff -u "$scratch/expected.txt" "$scratch/OUT.TXT" | cat -A; complain "OUT.TXT is not the banner and the usage text with CR LF"; }
  sed 's/\r$//; s/ *$//' "$scratch/OUT.TXT" > "$scratch/out.lines"
  # The simulated screen's rows (plain text here), trailing blanks and blank
  # rows at the bottom trimmed; $(...) drops the final line ends of both.
  sim_text=$(grep -o '"text": *"[^"]*"' "$scratch/report.json" | sed 's/^"text": *"//; s/"$//; s/ *$//')
  [[ $sim_text == "$(cat "$scratch/out.lines")" ]] || complain "OUT.TXT differs from the simulated PC's screen"
else
  "$SCREEN_COMPARE" "$scratch/com1.txt" "$scratch/report.json" "$scratch/screen.txt" ||
    complain "the DOS screen and the simulated PC's differ"
  grep -qxF -- "$outcome" "$scratch/screen.txt" 2>/dev/null || complain "the screen has no line '$outcome'"
fi
if [[ $case_name == help-* || $case_name == three-args || $case_name == path-search ]]; then
  transcript usage-dos | tail -n +2 | sed 's/ *$//' > "$scratch/usage.txt"
  tail -n 6 "$scratch/screen.txt" | diff -u "$scratch/usage.txt" - || complain "the usage text differs"
fi
exit $fail
