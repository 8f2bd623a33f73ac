#!/usr/bin/env bash
# One run of the program against a second drive nobody here wrote: Bochs's PC
# with its ATAPI CD-ROM drive, booted from the boot medium ("bochs"), or the
# simulated PC configured like that Bochs machine ("sim").  Both are held to
# one expected transcript per case; each run must end with masks and vectors
# back as they were at start.
#
#   bochs.sh bochs|sim CASE
#
# Bochs runs headless (SDL's dummy video driver, no X server) with its clock
# unsynchronised, so a run takes a few seconds of wall time; the medium's
# entry asks for Bochs's exit (pc.exit=bochs: the magic breakpoint, where the
# debugger command file says quit).  RUN_TIMEOUT bounds a run all the same.
#
# Environment: BOCHS (default bochs), PC_IMAGE, MKISO, ANYREV_IMAGE, SIM_BIN,
# MACHINES, SCRATCH, RUN_TIMEOUT (seconds, default 120; tests/peers/peers.sh).  The bochs mode exits
# 77 (skipped) where Bochs, its BIOS images, its SDL display or GRUB's tools
# are missing.
set -u
mode=$1
case_name=$2
BOCHS=${BOCHS:-bochs}
. "$(dirname "$0")/../../../tests/peers/peers.sh"
scratch=${SCRATCH:?}/bochs-$mode-$case_name
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1

keys=(ata0-master ata0-slave ata1-master ata1-slave)
# Each case: the Bochs devices (MEDIUM is the boot medium), the boot device,
# the machine file, the medium's menu entry, the program's arguments (FILE
# stands for the external image) and the expected transcript
# (transcripts.txt).  A case named file-CASE is CASE booted from the entry
# that names the image file instead of the one that upgrades with the
# firmware the program carries, so that a recording of it does not depend on
# the build.
args=()
named_file=0
if [[ $case_name == file-* ]]; then
  named_file=1
  case_name=${case_name#file-}
fi
case $case_name in
  cd-[0-3])
    n=${case_name#cd-}
    devices="${keys[n]}: type=cdrom, path=MEDIUM, status=inserted"
    boot=cdrom; machine=bochs-cd-$n; entry=upgrade; expect=detected-one ;;
  none)
    # No CD drive: the medium as a hard disk at the primary master.
    devices="ata0-master: type=disk, path=MEDIUM, mode=flat"
    boot=disk; machine=bochs-disk; entry=upgrade; expect=detected-none ;;
  two)
    devices="ata0-master: type=cdrom, path=MEDIUM, status=inserted
ata1-master: type=cdrom, status=ejected"
    boot=cdrom; machine=bochs-two; entry=upgrade; expect=detected-two ;;
  known-2)
    devices="ata1-master: type=cdrom, path=MEDIUM, status=inserted"
    # Bochs's drive answers MODE SENSE with default values, then refuses the
    # first page write right after its packet with error 0x50.
    boot=cdrom; machine=bochs-cd-2; entry='known>known-2>known-2-anyrev.img'; args=(2 FILE)
    expect=page-write-refused ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac
if (( named_file )); then
  [[ $entry == upgrade ]] || { echo "case $case_name already names a file" >&2; exit 2; }
  entry=image-anyrev.img args=(FILE)
fi

if [[ $mode == bochs ]]; then
  need "$BOCHS" "bochs bochsbios vgabios bochs-sdl"
  bios=/usr/share/bochs/BIOS-bochs-latest vgabios=/usr/share/vgabios/vgabios.bin
  [[ -f $bios ]] || skip "no $bios (Debian package bochsbios)"
  [[ -f $vgabios ]] || skip "no $vgabios (Debian package vgabios)"
  compgen -G "/usr/lib/*/bochs/plugins/libbx_sdl2_gui.so*" >/dev/null ||
    skip "Bochs's SDL display is missing (Debian package bochs-sdl)"
  need_grub
  record=()
  if [[ -n ${RECORD_TO:-} ]]; then
    # The same entry in the submenu whose entries record (pc.record=com1).
    record=(--record)
    entry=record\>$(sed 's/\(^\|>\)/\1record-/g' <<< "$entry")
  fi
  bash "$MKISO" ${FWPACK:+--fwpack "$FWPACK"} --timeout 0 --emulator-exit bochs "${record[@]}" --default "$entry" medium.iso "$PC_IMAGE" "$ANYREV_IMAGE" ||
    { echo "FAIL: mkiso.sh failed"; exit 1; }
  medium=medium.iso
  if [[ $boot == disk ]]; then
    # A flat disk image of whole cylinders of 16 heads and 63 sectors.
    cylinder=$((16 * 63 * 512))
    cp medium.iso disk.img
    size=$(stat -c %s disk.img)
    truncate -s $(((size + cylinder - 1) / cylinder * cylinder)) disk.img
    medium=disk.img
    devices+=", cylinders=$(($(stat -c %s disk.img) / cylinder)), heads=16, spt=63"
  fi
  cat > bochsrc <<EOF
megs: 64
romimage: file=$bios
vgaromimage: file=$vgabios
display_library: sdl2
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15
${devices//MEDIUM/$medium}
boot: $boot
com1: enabled=1, mode=file, dev=com1.txt
log: bochs.log
panic: action=fatal
magic_break: enabled=1
clock: sync=none, time0=local
EOF
  printf 'continue\nquit\n' > debugger.txt
  SDL_VIDEODRIVER=dummy timeout "$RUN_TIMEOUT" "$BOCHS" -q -f bochsrc -rc debugger.txt < /dev/null > bochs.out 2>&1
  rc=$?
  [[ $rc == 124 ]] && complain "Bochs did not end within $RUN_TIMEOUT s"
  grep -q 'Magic breakpoint' bochs.out || complain "Bochs did not stop at the image's exit (see $scratch/bochs.out)"
  com1_lines com1.txt all.txt
  grep -v '^\[pc\] ' all.txt > transcript.txt
  pc_left_as_found all.txt
else
  with_file "$ANYREV_IMAGE" "${args[@]}"
  sim_run "$MACHINES/$machine.toml" report.json "$SIM_BIN" "${run_args[@]}" > stdout.txt
  rc=$?
  [[ $rc != 0 ]] && complain "the simulated run ended with $rc, not 0"
  tr -d '\r' < stdout.txt > transcript.txt
  report_left_as_found report.json
  if [[ $case_name == known-2 ]]; then
    # MODE SENSE with default values answered, the page write refused before its data.
    grep -q '"5A 00 AA' report.json || complain "no MODE SENSE with default values reached the drive"
    grep -q '"55 00 2B 51 45 56 00 A0' report.json || complain "no page write reached the drive"
  fi
fi

expect_transcript "$(transcript "$expect")" transcript.txt
exit $fail
