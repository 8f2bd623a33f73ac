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
# MACHINES, SCRATCH, RUN_TIMEOUT (seconds, default 120).  The bochs mode exits
# 77 (skipped) where Bochs, its BIOS images, its SDL display or GRUB's tools
# are missing.
set -u
mode=$1
case_name=$2
BOCHS=${BOCHS:-bochs}
RUN_TIMEOUT=${RUN_TIMEOUT:-120}
scratch=${SCRATCH:?}/bochs-$mode-$case_name
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1

BANNER="CDRW Firmware Upgrade program (V5.0)"
DETECTING="$BANNER
Detecting CDRW drives (Check 2 IDE cables, 4 ports)
Check IDE #1 ok.
Check IDE #2 ok."
# Bochs's drive answers MODE SENSE with default values, then refuses the
# first page write right after its packet with error 0x50.
PAGE_WRITE_REFUSED="$BANNER
Transfering firmware...
downloading firmware \\
New firmware upgrade fail.
Please restart your computer."

keys=(ata0-master ata0-slave ata1-master ata1-slave)
# Each case: the Bochs devices (MEDIUM is the boot medium), the boot device,
# the machine file, the medium's menu entry, the program's arguments (FILE
# stands for the external image) and the expected transcript.
args=()
case $case_name in
  cd-[0-3])
    n=${case_name#cd-}
    devices="${keys[n]}: type=cdrom, path=MEDIUM, status=inserted"
    boot=cdrom; machine=bochs-cd-$n; entry=upgrade
    expect="$DETECTING
Total 1 drives detected but only the following drives can be upgraded.
No CDRW drives can be upgraded." ;;
  none)
    # No CD drive: the medium as a hard disk at the primary master.
    devices="ata0-master: type=disk, path=MEDIUM, mode=flat"
    boot=disk; machine=bochs-disk; entry=upgrade
    expect="$DETECTING
No CDRW drive are detected." ;;
  two)
    devices="ata0-master: type=cdrom, path=MEDIUM, status=inserted
ata1-master: type=cdrom, status=ejected"
    boot=cdrom; machine=bochs-two; entry=upgrade
    expect="$DETECTING
Total 2 drives detected but only the following drives can be upgraded.
No CDRW drives can be upgraded." ;;
  known-2)
    devices="ata1-master: type=cdrom, path=MEDIUM, status=inserted"
    boot=cdrom; machine=bochs-cd-2; entry='known>known-2>known-2-anyrev.img'; args=(2 FILE)
    expect=$PAGE_WRITE_REFUSED ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac

fail=0
complain() { echo "FAIL: $*"; fail=1; }

if [[ $mode == bochs ]]; then
  command -v "$BOCHS" >/dev/null || { echo "SKIP: $BOCHS not found (install bochs bochsbios vgabios bochs-sdl)"; exit 77; }
  bios=/usr/share/bochs/BIOS-bochs-latest vgabios=/usr/share/vgabios/vgabios.bin
  [[ -f $bios ]] || { echo "SKIP: no $bios (install bochsbios)"; exit 77; }
  [[ -f $vgabios ]] || { echo "SKIP: no $vgabios (install vgabios)"; exit 77; }
  compgen -G "/usr/lib/*/bochs/plugins/libbx_sdl2_gui.so*" >/dev/null ||
    { echo "SKIP: Bochs's SDL display is missing (install bochs-sdl)"; exit 77; }
  for tool in grub-mkrescue xorriso mformat; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found (install grub-pc-bin grub-common xorriso mtools)"; exit 77; }
  done
  [[ -d /usr/lib/grub/i386-pc ]] || { echo "SKIP: GRUB's PC modules not found (install grub-pc-bin)"; exit 77; }
  bash "$MKISO" --timeout 0 --emulator-exit bochs --default "$entry" medium.iso "$PC_IMAGE" "$ANYREV_IMAGE" ||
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
  tr -d '\r' < com1.txt > all.txt
  grep -v '^\[pc\] ' all.txt > transcript.txt
  re='^\[pc\] exit status 0; 8259 masks B8 8F at start, B8 8F now: restored; vector 0x76 restored; vector 0x77 restored; '
  grep -qE "$re" all.txt || complain "masks and vectors not reported back as at start: '$(grep '^\[pc\] ' all.txt)'"
else
  sargs=()
  for a in "${args[@]}"; do [[ $a == FILE ]] && sargs+=("$ANYREV_IMAGE") || sargs+=("$a"); done
  CDRWFLASH_MACHINE="$MACHINES/$machine.toml" CDRWFLASH_REPORT=report.json \
    timeout "$RUN_TIMEOUT" "$SIM_BIN" "${sargs[@]}" < /dev/null > stdout.txt
  rc=$?
  [[ $rc != 0 ]] && complain "the simulated run ended with $rc, not 0"
  tr -d '\r' < stdout.txt > transcript.txt
  restored=$(grep -o '"restored"[[:space:]]*:[[:space:]]*[a-z]*' report.json 2>/dev/null)
  [[ $(grep -c true <<< "$restored") -ge 4 && $(grep -c false <<< "$restored") == 0 ]] ||
    complain "the machine report does not show masks and vectors restored"
  if [[ $case_name == known-2 ]]; then
    # MODE SENSE with default values answered, the page write refused before its data.
    grep -q '"5A 00 AA' report.json || complain "no MODE SENSE with default values reached the drive"
    grep -q '"55 00 2B 51 45 56 00 A0' report.json || complain "no page write reached the drive"
  fi
fi

sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' transcript.txt > got.txt
printf '%s\n' "$expect" > expected.txt
diff -u expected.txt got.txt || complain "the transcript differs from the expected one"
exit $fail
