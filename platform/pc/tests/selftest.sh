#!/usr/bin/env bash
# Boots the backend's self-test image under QEMU and checks its report: every
# check passed, a word typed on COM1 was read, and the platform's exit line
# came last.  With "fault" the self-test divides by zero after its checks:
# the exception is reported and the run exits with the exception status.
# With "ps2" the word is typed on the PS/2 keyboard (QEMU's sendkey) instead.
#
#   selftest.sh [fault|ps2]      environment: SELFTEST_IMAGE, PC_IMAGE (a large
#                                module to read), SCRATCH, QEMU
set -u
variant=${1:-plain}
RUN_TIMEOUT=${RUN_TIMEOUT:-60}
. "$(dirname "$0")/../../../tests/peers/peers.sh"
scratch=${SCRATCH:?}/selftest-$variant
rm -rf "$scratch" && mkdir -p "$scratch"
printf 'MODULE-DATA\n' > "$scratch/data.bin"
extra=""
[[ $variant == fault ]] && extra=" fault"
typed='  word1 word2'
qemu_run() {
  qemu_pc 64 -kernel "$SELFTEST_IMAGE" -initrd "$scratch/data.bin,$PC_IMAGE" -append "pc.exit=isa-debug-exit $scratch/data.bin $PC_IMAGE$extra" "$@"
}
if [[ $variant == ps2 ]]; then
  typed='word1 word2'
  # Keys on the monitor once the self-test's prompt is on COM1.
  mkfifo "$scratch/monitor"
  qemu_run -serial "file:$scratch/raw.txt" -monitor stdio < "$scratch/monitor" > /dev/null &
  qemu_pid=$!
  exec 3> "$scratch/monitor"
  for ((i = 0; i < 300; ++i)); do
    grep -q 'type a word:' "$scratch/raw.txt" 2>/dev/null && break
    sleep 0.1
  done
  for k in w o r d 1 spc w o r d 2 ret ctrl-d; do echo "sendkey $k" >&3; done
  wait $qemu_pid
  rc=$?
  exec 3>&-
  tr -d '\r' < "$scratch/raw.txt" > "$scratch/com1.txt"
else
  # Then a line of 128 characters: the editor keeps the first 127.
  printf '%s\r\n%s\r\n\004' "$typed" "$(printf 'x%.0s' {1..126})yz" > "$scratch/input.txt"
  vga=()
  [[ $variant == plain ]] && vga=(-vga std)
  qemu_run "${vga[@]}" -serial stdio -monitor none < "$scratch/input.txt" | tr -d '\r' > "$scratch/com1.txt"
  rc=${PIPESTATUS[0]}
fi
cat "$scratch/com1.txt"
grep -q '^FAIL' "$scratch/com1.txt" && complain "a check failed"
grep -qx '0 failed' "$scratch/com1.txt" || complain "the self-test did not finish"
# A long path wraps at the screen's 80 columns: compare the joined text.
tr -d '\n' < "$scratch/com1.txt" | grep -qF "argv[1] = $scratch/data.binargv[2] = " ||
  complain "argv[1] is not the command line's first word"
grep -qx 'module: 12 bytes, begins 4D 4F 44 55' "$scratch/com1.txt" || complain "the module's bytes were not read"
size=$(stat -c %s "$PC_IMAGE")
sum=$(od -An -v -tu1 "$PC_IMAGE" | awk '{ for (i = 1; i <= NF; ++i) s += $i } END { printf "%d", s % 4294967296 }')
grep -qx "large module: $size bytes, sum $sum" "$scratch/com1.txt" || complain "the large module's bytes differ"
grep -qx '\[txt|-42|4000000000|123456789|Q|BEEF|002A|3.125000|    7|3   |05\]' "$scratch/com1.txt" ||
  complain "formatted output differs"
grep -qx "type a word:$typed" "$scratch/com1.txt" || complain "the typed line was not echoed after the prompt"
grep -qx 'word: word1' "$scratch/com1.txt" || complain "the typed word was not read"
if [[ $variant != ps2 ]]; then
  grep -qx 'long line: 127 characters, ends y' "$scratch/com1.txt" || complain "a line past 127 characters was not cut there"
fi
grep -qxz $'ab\n  cd\nef\ngh\n.*' <(sed -n '/^ab$/,$p' "$scratch/com1.txt") || complain "line ends differ in the transcript"
if [[ $variant == plain ]]; then
  grep -q '^ok   text screen cells' "$scratch/com1.txt" || complain "the text screen was not checked"
fi
if [[ $variant == fault ]]; then
  grep -q '^Exception 0 (divide error) at EIP [0-9A-F]\{8\}' "$scratch/com1.txt" || complain "the exception was not reported"
  status=3
else
  status=0
fi
[[ $rc == $((status * 2 + 1)) ]] || complain "QEMU ended with $rc, not $((status * 2 + 1)) (exit status $status)"
# The fault variant leaves IRQ 14 masked and its own handler on 0x76.
if [[ $variant == fault ]]; then
  report='8259 masks B8 8F at start, B8 CF now: NOT restored; vector 0x76 NOT restored; vector 0x77 restored'
else
  report='8259 masks B8 8F at start, B8 8F now: restored; vector 0x76 restored; vector 0x77 restored'
fi
[[ $(tail -n 1 "$scratch/com1.txt") == "[pc] exit status $status; $report; "* ]] ||
  complain "the platform's exit line is not last or does not say: $report"
exit $fail
