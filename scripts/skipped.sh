#!/usr/bin/env bash
# Names each test a ctest run skipped, with the reason the test gave (its
# "SKIP: ..." line, or the message of a GoogleTest skip), from the JUnit file
# ctest wrote (ctest --output-junit FILE).
#
#   skipped.sh JUNIT [--no-peer-skips]
#
# With --no-peer-skips, where the setup installed the peers (QEMU, Bochs,
# mtools, GRUB's tools), a skipped peer test is an error: the exit status is
# 1 when one of the tests that boot the bare-PC image, the DOS program or
# the boot floppy under an emulator (the peers' recordings made again
# included), write a DOS floppy, or check the packages with the tools setup
# installs (man, lintian), skipped.
set -uo pipefail
junit=${1:?usage: skipped.sh JUNIT [--no-peer-skips]}
strict=0
[[ ${2:-} == --no-peer-skips ]] && strict=1
if [[ ! -f $junit ]]; then
  echo "skipped.sh: no ctest report at $junit" >&2
  exit 1
fi

# One line per skipped test: its name, a tab, the reason.
mapfile -t skipped < <(awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  function report() {
    if (name != "" && notrun) printf "%s\t%s\n", name, reason == "" ? "(no reason given)" : reason
    name = ""; notrun = 0; reason = ""; after_skipped = 0
  }
  /<testcase / {
    report()
    if (match($0, /name="[^"]*"/)) name = unescape(substr($0, RSTART + 6, RLENGTH - 7))
    notrun = $0 ~ /status="notrun"/
    next
  }
  /<\/testcase>/ { report(); next }
  {
    line = $0
    sub(/^[ \t]*<system-out>/, "", line)
    if (reason == "" && match(line, /SKIP: .*/)) reason = unescape(substr(line, RSTART + 6))
    else if (reason == "" && after_skipped && line != "") reason = unescape(line)
    after_skipped = line ~ /: Skipped$/
  }
  END { report() }
' "$junit")

if ((${#skipped[@]} == 0)); then
  echo "No test skipped."
  exit 0
fi
echo "Skipped tests (${#skipped[@]}):"
peer_skips=0
for entry in "${skipped[@]}"; do
  name=${entry%%$'\t'*}
  printf '  %s: %s\n' "$name" "${entry#*$'\t'}"
  [[ $name =~ ^(dos_peer_|dos_selftest|dos_record$|pc_selftest_|pc_peer_|pc_iso_|pc_bochs_|pc_qemu_script$|recorded_again_|install_|DosFloppy\.) ]] &&
    ((++peer_skips))
done
if ((strict && peer_skips > 0)); then
  echo "FAIL: $peer_skips peer test(s) skipped on a machine where the setup installed the peers" >&2
  exit 1
fi
exit 0
