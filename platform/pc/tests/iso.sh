#!/usr/bin/env bash
# The boot medium under QEMU's PC: cdrwflash.iso booted by GRUB as a CD, as a
# USB stick and as an IDE disk, each run held to an expected transcript and
# to the transcript of the same machine booted with QEMU's -kernel; modules
# named by GRUB in either way; and the emulator's exit used only where the
# command line asks for it.
#
#   iso.sh CASE
#
# Environment: QEMU (default qemu-system-i386), PC_IMAGE (cdrwflash-pc.elf),
# ISO (the built cdrwflash.iso), MKISO (mkiso.sh), EXTERNAL_IMAGE and
# ANYREV_IMAGE (the image files the medium carries), SCRATCH, RUN_TIMEOUT
# (seconds per boot, default 120; tests/peers/peers.sh).  Exits 77 (skipped)
# without GRUB's tools.
set -u
case_name=$1
. "$(dirname "$0")/../../../tests/peers/peers.sh"
scratch=${SCRATCH:?}/iso-$case_name
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
need_grub

# The expected texts (transcripts.txt); QEMU's drive refuses the first page
# write right after its packet.
BANNER="CDRW Firmware Upgrade program (V5.0)"
PAGE_WRITE_REFUSED=$(transcript page-write-refused)
USAGE=$(transcript usage-pc)

# A QEMU still running when the test ends (a time-out) is ended with it.
qemu_pid=""
trap '[[ -z $qemu_pid ]] || kill "$qemu_pid" 2>/dev/null' EXIT
trap 'exit 143' TERM INT

# QEMU's ATAPI drive, the peer the program talks to, at IDE position n.
test_drive() {
  echo "-drive if=none,id=cd,media=cdrom -device ide-cd,drive=cd,bus=ide.$(($1 / 2)),unit=$(($1 % 2)),ver=1.2B"
}
# The medium as a CD at IDE position n, as a USB stick, as an IDE disk at n.
medium_cd() {
  echo "-drive if=none,id=boot,media=cdrom,readonly=on,file=$2 -device ide-cd,drive=boot,bus=ide.$(($1 / 2)),unit=$(($1 % 2)),bootindex=1"
}
medium_usb() {
  echo "-device piix3-usb-uhci -drive if=none,id=boot,format=raw,readonly=on,file=$1 -device usb-storage,drive=boot,bootindex=1"
}
medium_disk() {
  echo "-drive if=none,id=boot,format=raw,snapshot=on,file=$2 -device ide-hd,drive=boot,bus=ide.$(($1 / 2)),unit=$(($1 % 2)),bootindex=1"
}

# boot NAME DEVICES [MODULES COMMAND-LINE]: boots QEMU's PC with DEVICES
# (QEMU options), from its boot device or, given MODULES ("" for none), from
# cdrwflash-pc.elf by -kernel, until the platform's line is on COM1; then
# gives it 2 s to end by itself.  Sets `ended` (1: QEMU ended by itself, with
# status `rc`) and leaves NAME.txt (the transcript, without CR and without
# the platform's lines) and NAME.pc (the platform's lines).
# The BIOS's own log goes to NAME.bios.  Its USB driver times its transfers
# by the wall clock, so on a heavily loaded host a read from the USB stick
# can fail for good before GRUB has loaded the image: a boot that wrote
# nothing to COM1 and whose log shows such a failure is tried once more.
boot() {
  boot_once "$@"
  if [[ ! -s $scratch/$1.com1 ]] && grep -q 'USB transmission failed' "$scratch/$1.bios" 2>/dev/null; then
    echo "note: $1: the BIOS's read from the USB stick failed (a loaded host); booting once more"
    fail=$fail_before_boot
    boot_once "$@"
  fi
}

boot_once() {
  local name=$1 devices=$2
  fail_before_boot=$fail
  local kernel=()
  if [[ $# -gt 2 ]]; then
    kernel=(-kernel "${KERNEL:-$PC_IMAGE}" -append "$4")
    [[ -z $3 ]] || kernel+=(-initrd "$3")
  fi
  local com1=$scratch/$name.com1
  : > "$com1"
  # shellcheck disable=SC2086
  "$QEMU" -nodefaults -machine pc,accel=tcg -m 64 -display none -no-reboot \
    -serial "file:$com1" -debugcon "file:$scratch/$name.bios" -global isa-debugcon.iobase=0x402 \
    -monitor none -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    $devices "${kernel[@]}" < /dev/null &
  qemu_pid=$!
  local pid=$qemu_pid i
  for ((i = 0; i < RUN_TIMEOUT * 10; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    if grep -q '^\[pc\] exit status' "$com1"; then
      sleep 2
      break
    fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    ended=0
    kill "$pid"
    wait "$pid" 2>/dev/null
  else
    wait "$pid"
    rc=$?
    ended=1
  fi
  qemu_pid=""
  ((i < RUN_TIMEOUT * 10)) || complain "$name: no platform line within $RUN_TIMEOUT s"
  tr -d '\r' < "$com1" > "$scratch/$name.all"
  grep -v '^\[pc\] ' "$scratch/$name.all" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' > "$scratch/$name.txt"
  grep '^\[pc\] ' "$scratch/$name.all" > "$scratch/$name.pc"
}

# expect NAME TEXT: the transcript is TEXT, the platform's line says that
# masks and vectors are back as they were, and the run stayed halted.
expect() {
  printf '%s\n' "$2" > "$scratch/$1.expected"
  diff -u "$scratch/$1.expected" "$scratch/$1.txt" || complain "$1: the transcript differs from the expected one"
  grep -qE '^\[pc\] exit status 0; 8259 masks B8 8F at start, B8 8F now: restored; vector 0x76 restored; vector 0x77 restored; ' \
    "$scratch/$1.pc" || complain "$1: masks and vectors not reported back as at start: $(cat "$scratch/$1.pc")"
  ((ended == 0)) || complain "$1: QEMU ended by itself (status $rc), though no exit was asked for"
}

# A medium of the built image with the test's default entry and no wait:
# $scratch/test.iso.
test_medium() {
  bash "$MKISO" --timeout 0 --default "$1" "$scratch/test.iso" "$PC_IMAGE" "$EXTERNAL_IMAGE" "$ANYREV_IMAGE" ||
    { complain "mkiso.sh failed"; exit 1; }
}

# A medium with a menu of the test's own, GRUB's cfg on stdin: $scratch/own.iso.
own_medium() {
  mkdir -p "$scratch/tree/boot/grub" "$scratch/tree/firmware"
  cp "$PC_IMAGE" "$scratch/tree/boot/cdrwflash-pc.elf"
  cp "$ANYREV_IMAGE" "$scratch/tree/firmware/anyrev.img"
  { echo "set timeout=0"; echo "terminal_output console"; cat; } > "$scratch/tree/boot/grub/grub.cfg"
  grub-mkrescue --locales= --fonts= --themes= -o "$scratch/own.iso" "$scratch/tree" > "$scratch/mkrescue.log" 2>&1 ||
    { cat "$scratch/mkrescue.log"; complain "grub-mkrescue failed"; exit 1; }
}

case $case_name in
  cd)
    # The medium as it is built, its own menu, wait and default entry: the
    # drive found is upgraded.  The medium's CD at the primary master is a
    # second QEMU drive; neither is a CD-R/RW drive.
    [[ -f ${ISO:-} ]] || { complain "no medium at '${ISO:-}'"; exit 1; }
    # Its files are the build's, and its menu offers every way to run.
    for f in boot/cdrwflash-pc.elf:$PC_IMAGE firmware/external.img:$EXTERNAL_IMAGE firmware/anyrev.img:$ANYREV_IMAGE \
             boot/grub/grub.cfg:; do
      on_medium=${f%%:*} built=${f#*:}
      copy=$scratch/$(basename "$on_medium")
      xorriso -osirrox on -indev "$ISO" -extract "/$on_medium" "$copy" > /dev/null 2>&1 ||
        complain "the medium holds no /$on_medium"
      [[ -z $built ]] || cmp -s "$built" "$copy" || complain "/$on_medium differs from $built"
    done
    ids=$(grep -o -- '--id=[^ ]*' "$scratch/grub.cfg" | tr '\n' ' ')
    want="--id=upgrade --id=image-external.img --id=image-anyrev.img --id=known"
    for n in 0 1 2 3; do want+=" --id=known-$n --id=known-$n-external.img --id=known-$n-anyrev.img"; done
    [[ $ids == "$want --id=usage " ]] || complain "the menu's entries are: $ids"
    grep -qx 'set default="upgrade"' "$scratch/grub.cfg" || complain "the default entry is not the upgrade"
    grep -qx 'set timeout=10' "$scratch/grub.cfg" || complain "the menu does not wait 10 s"
    # Every module repeats its path: GRUB passes no name otherwise.
    grep -q '^ *module /[^ ]*$' "$scratch/grub.cfg" && complain "a module line names no string"
    devices="$(medium_cd 0 "$ISO") $(test_drive 2)"
    boot iso "$devices"
    expect iso "$(transcript detected-two)"
    boot kernel "$devices" "$PC_IMAGE" ""
    expect kernel "$(cat "$scratch/iso.expected")"
    ;;
  usb)
    # A USB stick; the drive at the primary slave, upgraded with a chosen image.
    test_medium 'known>known-1>known-1-anyrev.img'
    devices="$(medium_usb "$scratch/test.iso") $(test_drive 1)"
    boot iso "$devices"
    expect iso "$PAGE_WRITE_REFUSED"
    boot kernel "$devices" "$PC_IMAGE,$ANYREV_IMAGE" "1 /firmware/anyrev.img"
    expect kernel "$PAGE_WRITE_REFUSED"
    ;;
  disk)
    # An IDE disk at the primary master, which answers DEVICE RESET with an
    # abort; the drive behind it at the primary slave is found.
    test_medium upgrade
    devices="$(medium_disk 0 "$scratch/test.iso") $(test_drive 1)"
    boot iso "$devices"
    expect iso "$(transcript detected-one)"
    boot kernel "$devices" "$PC_IMAGE" ""
    expect kernel "$(cat "$scratch/iso.expected")"
    ;;
  usage)
    test_medium usage
    boot iso "$(medium_cd 3 "$scratch/test.iso")"
    expect iso "$USAGE"
    ;;
  unnamed-modules)
    # "module FILE" without words after it: GRUB gives the module no string.
    own_medium <<'EOF'
menuentry "unnamed" {
  multiboot /boot/cdrwflash-pc.elf 2 /firmware/anyrev.img
  module /boot/cdrwflash-pc.elf
  module /firmware/anyrev.img
}
EOF
    boot iso "$(medium_cd 0 "$scratch/own.iso") $(test_drive 2)"
    expect iso "$PAGE_WRITE_REFUSED"
    ;;
  missing-module)
    # The command line names a file no module holds; then no module at all.
    own_medium <<'EOF'
menuentry "missing" {
  multiboot /boot/cdrwflash-pc.elf 2 /firmware/anyrev.img
  module /boot/cdrwflash-pc.elf /boot/cdrwflash-pc.elf
}
EOF
    boot iso "$(medium_cd 0 "$scratch/own.iso")"
    expect iso "$BANNER
Open file: /firmware/anyrev.img error"
    printf '%s\n' "[pc] no multiboot module holds /firmware/anyrev.img" "[pc] the modules: /boot/cdrwflash-pc.elf" |
      diff -u - <(grep -v '^\[pc\] exit' "$scratch/iso.pc") || complain "the missing file and the modules there are were not named"
    # The image by a short path: QEMU puts it in front of the command line.
    cp "$PC_IMAGE" "$scratch/cdrwflash-pc.elf"
    KERNEL=cdrwflash-pc.elf boot none "" "" ""
    expect none "$BANNER
Open file: cdrwflash-pc.elf error"
    printf '%s\n' "[pc] no multiboot module holds cdrwflash-pc.elf" "[pc] none was loaded: module 0 must be the image itself" |
      diff -u - <(grep -v '^\[pc\] exit' "$scratch/none.pc") || complain "a run without modules does not say so"
    ;;
  mkiso-names)
    # Names that would change GRUB's menu or the program's command line are
    # refused, and so are two images of one name.
    for name in 'two words.img' 'quote".img' 'dollar$x.img' "semi;colon.img"; do
      cp "$ANYREV_IMAGE" "$scratch/$name"
      if bash "$MKISO" "$scratch/refused.iso" "$PC_IMAGE" "$scratch/$name" 2> "$scratch/err.txt"; then
        complain "mkiso.sh took the image name '$name'"
      fi
      grep -q 'may hold only letters, digits' "$scratch/err.txt" || complain "no reason given for '$name': $(cat "$scratch/err.txt")"
    done
    mkdir -p "$scratch/other" && cp "$ANYREV_IMAGE" "$scratch/other/ANYREV.IMG"
    bash "$MKISO" "$scratch/refused.iso" "$PC_IMAGE" "$ANYREV_IMAGE" "$scratch/other/ANYREV.IMG" 2> "$scratch/err.txt" &&
      complain "mkiso.sh took two images named anyrev.img"
    [[ ! -e $scratch/refused.iso ]] || complain "a refused medium was written"
    ;;
  exit-request)
    # The emulator's exit only where the command line's first word asks for
    # it, and that word is not the program's: the usage text names no file.
    boot asked "" "$PC_IMAGE" "pc.exit=isa-debug-exit /?"
    ((ended == 1 && rc == 1)) || complain "asked for the exit, QEMU did not end with 1 (ended $ended, status ${rc:-})"
    grep -q '^port_id  => 0, primary master\.$' "$scratch/asked.txt" || complain "the usage text was not shown"
    boot unasked "" "$PC_IMAGE" "/?"
    ((ended == 0)) || complain "QEMU ended by itself (status $rc) though no exit was asked for"
    cmp -s "$scratch/asked.txt" "$scratch/unasked.txt" || complain "the exit word changed the program's transcript"
    ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac
exit $fail
