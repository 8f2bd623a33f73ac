#!/usr/bin/env bash
# Builds cdrwflash-pc.elf and boots it under QEMU's PC, with QEMU's ATAPI CD
# drive at one IDE position.  The program's screen is mirrored on this
# terminal (COM1), which is also its keyboard: Enter ends a line, Ctrl-D ends
# the input.
#
#   bash platform/pc/qemu.sh [port_id] [filename]
#
# Arguments go to the program as they are; an argument that names a file is
# also handed to the machine as a multiboot module, so the program can open
# it.  An argument with a blank or a comma is refused (QEMU cannot pass it).
# The exit status is the program's, or QEMU's own (never 0) when QEMU ended
# before the program did.  A port_id alone gets the build's anyrev.img as its file (the image
# whose pattern of four blanks the known-position form needs), so that
# `qemu.sh 2` tries an upgrade of QEMU's drive at the secondary master.
# Environment:
#   CDRW_PC_CD=0..3       IDE position of QEMU's CD (default 2, secondary master)
#   CDRW_PC_CD_VER=1.2B   the revision it reports
#   CDRW_PC_DISPLAY=1     show the VGA text screen in a window as well
#   CDRW_PC_BUILD=dir     build folder (default build/default)
set -euo pipefail
# File names among the arguments are taken from the folder this script was
# started from.
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${CDRW_PC_BUILD:-$root/build/default}")
if [[ ! -f $build/CMakeCache.txt ]]; then (cd "$root" && cmake --preset default -B "$build" >/dev/null); fi
cmake --build "$build" --target cdrwflash-pc -j8 >/dev/null
image=$build/cdrwflash-pc.elf

# The program's command line splits at blanks and QEMU's list of modules at
# commas: an argument holding either cannot reach the program as it is.
for a in "$@"; do
  if [[ $a == *[[:space:],]* ]]; then
    echo "qemu.sh: '$a' holds a blank or a comma, which QEMU cannot pass to the program; rename or copy the file" >&2
    exit 2
  fi
done

modules=$image
args=("$@")
if [[ $# == 1 && $1 =~ ^[0-3]$ ]]; then
  # The program finds a module by its file name; the path itself would not
  # fit its 49 characters.
  modules+=",$build/firmware/anyrev.img"
  args=("$1" anyrev.img)
fi
for a in "$@"; do [[ -f $a ]] && modules+=",$a"; done
cd_pos=${CDRW_PC_CD:-2}
bus=$((cd_pos / 2)) unit=$((cd_pos % 2))
display=(-display none)
[[ ${CDRW_PC_DISPLAY:-0} == 1 ]] && display=(-vga std)

# COM1 is this terminal, and a copy of what the machine wrote goes to a log:
# only a run whose platform line is there ended by the program's own exit.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
qemu-system-i386 -machine pc,accel=tcg -m 64 "${display[@]}" -no-reboot \
  -chardev "stdio,id=com1,signal=on,logfile=$log" -serial chardev:com1 -monitor none \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -kernel "$image" -initrd "$modules" -append "pc.exit=isa-debug-exit ${args[*]}" \
  -drive if=none,id=cd,media=cdrom -device "ide-cd,drive=cd,bus=ide.$bus,unit=$unit,ver=${CDRW_PC_CD_VER:-1.2B}" \
  || status=$?
status=${status:-0}
if ! grep -q '^\[pc\] exit status' "$log"; then
  echo "qemu.sh: QEMU ended with status $status before the program had ended" >&2
  exit $((status == 0 ? 1 : status))
fi
# QEMU's debug-exit device ends with the program's status * 2 + 1.
exit $(( status & 1 ? status >> 1 : status ))
