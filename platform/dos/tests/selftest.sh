#!/usr/bin/env bash
# The DOS backend's self-test under FreeDOS: a copy of the boot floppy with
# SELFTEST.EXE in a folder, the image it carries, a file of the words a user
# might type at the drive prompt and PROBE.COM, booted in QEMU (TCG).  The
# AUTOEXEC.BAT runs
#     TEST\SELFTEST IMAGE.IMG < WORDS.TXT > COM1
# between two probes and reports its ERRORLEVEL.  The test passes when every
# check passed and the status is 0, argv[0] is the full path DOS knows, the
# locator's findings are what fwpack verify says of the same file, and the
# masks and vectors 0x76/0x77 are as they were before it ran.
#
# Environment: QEMU, FREEDOS, SELFTEST_EXE, IMAGE (the image SELFTEST.EXE
# carries), PROBE, FWPACK, SCRATCH, RUN_TIMEOUT (seconds, default 120).
# Exit status 77 (a skip) where QEMU, mtools or the executable is missing.
set -u
. "$(dirname "$0")/../../../tests/peers/peers.sh"
need_qemu
need mcopy mtools
# The floppy is part of every clone: without it the test fails.
[[ -f ${FREEDOS:-} ]] || { echo "FAIL: no FreeDOS boot floppy at ${FREEDOS:-?} (tests/fixtures/freedos/README.md)"; exit 1; }
[[ -n ${SELFTEST_EXE:-} ]] || skip "this build has no DOS executables (the configure step says why)"
[[ -f $SELFTEST_EXE && -f ${IMAGE:-} ]] || skip "the DOS self-test is not built (${SELFTEST_EXE})"

scratch=${SCRATCH:?}/selftest
rm -rf "$scratch" && mkdir -p "$scratch"

# The words, as the self-test's table has them, between blanks, tabs and
# CR LF; the 100-digit word crosses the end of the first 128 bytes, one read
# of standard input.
digits=$(printf '1234567890%.0s' {1..10})
printf 'abc 1x\tx1\r\n01  +1\t\t-0\r\n65536 4294967297\r\n%s\r\n 0\t1 \r\nq\r\n' "$digits" > "$scratch/WORDS.TXT"

floppy=$scratch/floppy.img
cp "$FREEDOS" "$floppy" && chmod u+w "$floppy" || exit 1
printf '@ECHO OFF\r\nPROBE > COM1\r\nTEST\\SELFTEST IMAGE.IMG < WORDS.TXT > COM1\r\nECHO status %%ERRORLEVEL%% > COM1\r\nPROBE Q > COM1\r\n' \
  > "$scratch/AUTOEXEC.BAT"
mmd -i "$floppy" ::TEST &&
  mcopy -i "$floppy" "$SELFTEST_EXE" ::TEST/SELFTEST.EXE &&
  mcopy -i "$floppy" "$IMAGE" ::IMAGE.IMG &&
  mcopy -i "$floppy" "$scratch/WORDS.TXT" ::WORDS.TXT &&
  mcopy -i "$floppy" "$PROBE" ::PROBE.COM &&
  mcopy -o -i "$floppy" "$scratch/AUTOEXEC.BAT" ::AUTOEXEC.BAT || exit 1

qemu_pc 16 -vga std -serial "file:$scratch/com1.txt" -monitor none \
  -drive "file=$floppy,if=floppy,format=raw" -boot a < /dev/null
qemu_ended $? "PROBE.COM's exit"
tr -d '\r' < "$scratch/com1.txt" > "$scratch/com1.lines"
cat "$scratch/com1.lines"

grep -q '^FAIL' "$scratch/com1.lines" && complain "a check failed"
# Every line is a check's or a finding's: a check line that does not begin
# with "ok" (a "(null)" for its verdict) is a failure too.
grep -vE '^(ok   |FAIL |pic |ticks |status |DOS self-test$|argv\[[0-9]+\] = |trailer at |bank [0-6]: |over |[0-9]+ failed$)' \
  "$scratch/com1.lines" && complain "lines above are neither checks nor findings"
grep -qx '0 failed' "$scratch/com1.lines" || complain "the self-test did not finish"
grep -qx 'status 0 *' "$scratch/com1.lines" || complain "the self-test's ERRORLEVEL is not 0"
grep -qxF 'argv[0] = A:\TEST\SELFTEST.EXE' "$scratch/com1.lines" || complain "argv[0] is not A:\\TEST\\SELFTEST.EXE"
grep -qxF 'argv[1] = IMAGE.IMG' "$scratch/com1.lines" || complain "argv[1] is not IMAGE.IMG"
# The trailer and the bank offsets as the build's tool finds them.
"$FWPACK" verify "$SELFTEST_EXE" > "$scratch/verify.txt" || complain "fwpack verify refuses $SELFTEST_EXE"
sed -n 's/^.*: \(trailer at [0-9]* "[^"]*"\), .*$/\1/p; s/^  \(bank [0-6]:\) header at .*, \(data at [0-9]*\)$/\1 \2/p' \
  "$scratch/verify.txt" > "$scratch/expected-payload.txt"
grep -E '^(trailer|bank [0-6]:) ' "$scratch/com1.lines" > "$scratch/payload.txt"
[[ $(wc -l < "$scratch/expected-payload.txt") == 8 ]] || complain "fwpack verify's lines were not understood"
diff -u "$scratch/expected-payload.txt" "$scratch/payload.txt" || complain "the locator under DOS and fwpack verify differ"
mapfile -t pic < <(grep '^pic ' "$scratch/com1.lines")
if [[ ${#pic[@]} != 2 ]]; then
  complain "PROBE.COM did not report before and after the self-test (${#pic[@]} lines)"
elif [[ ${pic[0]} != "${pic[1]}" ]]; then
  complain "masks and vectors not as before the self-test: before '${pic[0]}', after '${pic[1]}'"
fi
exit $fail
