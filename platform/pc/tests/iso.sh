#!/usr/bin/env bash
# The boot medium under QEMU's PC: cdrwflash.iso as a person uses it (the
# menu waits, the chosen entry runs, the end screen, Ctrl-Alt-Del); media
# booted by GRUB as a CD, as a USB stick and as an IDE disk, each run held to
# an expected transcript and to the transcript of the same machine booted
# with QEMU's -kernel; modules named by GRUB in either way; the emulator's
# exit used only where the command line asks for it; and what mkiso.sh puts
# on a medium.
#
#   iso.sh CASE
#
# Environment: QEMU (default qemu-system-i386), PC_IMAGE (cdrwflash-pc.elf),
# BARE_PC_IMAGE (the same without firmware), ISO (the built cdrwflash.iso),
# MKISO (mkiso.sh), FWPACK, EXTERNAL_IMAGE and ANYREV_IMAGE (the image
# files), SCRATCH, RUN_TIMEOUT (seconds per boot, default 120;
# tests/peers/peers.sh).  Exits 77 (skipped) without GRUB's tools.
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
  pc_left_as_found "$scratch/$1.pc" "$1"
  ((ended == 0)) || complain "$1: QEMU ended by itself (status $rc), though no exit was asked for"
}

# A medium of the built image with the test's default entry and no wait:
# $scratch/test.iso.
test_medium() {
  bash "$MKISO" --fwpack "$FWPACK" --timeout 0 --default "$1" "$scratch/test.iso" "$PC_IMAGE" "$ANYREV_IMAGE" ||
    { complain "mkiso.sh failed"; exit 1; }
}

# A boot a person drives: QEMU's PC with DEVICES, its monitor on the FIFOs
# $scratch/mon.in and mon.out, resets taken as a PC takes them (no
# -no-reboot).  key NAME... presses keys; screen FILE writes the VGA text
# screen as 25 lines; resets counts the BIOS's starts so far.
start_driven() {
  local devices=$1
  rm -f "$scratch/mon.in" "$scratch/mon.out" && mkfifo "$scratch/mon.in" "$scratch/mon.out" || exit 1
  : > "$scratch/com1"
  # shellcheck disable=SC2086
  "$QEMU" -nodefaults -machine pc,accel=tcg -m 64 -display none -vga std \
    -serial "file:$scratch/com1" -debugcon "file:$scratch/bios.log" -global isa-debugcon.iobase=0x402 \
    -monitor "pipe:$scratch/mon" $devices < /dev/null &
  qemu_pid=$!
  cat "$scratch/mon.out" >> "$scratch/mon.log" &   # appended: screen() empties it
  exec 7> "$scratch/mon.in"
}
monitor() { echo "$*" >&7; }
key() { local k; for k in "$@"; do monitor "sendkey $k"; sleep 0.3; done; }
screen() {
  : > "$scratch/mon.log"
  monitor "xp /4000bx 0xb8000"
  local i
  for ((i = 0; i < 50 && $(grep -ac '^00000000000b8f98:' "$scratch/mon.log") == 0; i++)); do sleep 0.1; done
  grep -a '^00000000000b8' "$scratch/mon.log" | sed 's/^[^:]*://' | tr -s ' ' '\n' | grep . | awk 'NR % 2 == 1' |
    sed 's/^0x//' | tr -d '\n' | xxd -r -p | tr -c '[:print:]' '?' | fold -w 80 | sed 's/ *$//' > "$1"
}
resets() { grep -ac 'SeaBIOS (version' "$scratch/bios.log"; }
# wait_for SECONDS COMMAND...: until COMMAND succeeds; false at the time-out.
wait_for() {
  local i limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
stop_driven() {
  exec 7>&-
  kill "$qemu_pid" 2>/dev/null
  wait "$qemu_pid" 2>/dev/null
  qemu_pid=""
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
    # The medium as it is built, as a person uses it: the menu waits however
    # long nobody chooses, the entry chosen runs, the end screen says what
    # to do, and Ctrl-Alt-Del restarts the PC.  The medium's CD at the
    # primary master is a second QEMU drive; neither is a CD-R/RW drive.
    [[ -f ${ISO:-} ]] || { complain "no medium at '${ISO:-}'"; exit 1; }
    # Its files are the build's, and its menu offers what can work.
    for f in boot/cdrwflash-pc.elf:$PC_IMAGE firmware/anyrev.img:$ANYREV_IMAGE boot/grub/grub.cfg:; do
      on_medium=${f%%:*} built=${f#*:}
      copy=$scratch/$(basename "$on_medium")
      xorriso -osirrox on -indev "$ISO" -extract "/$on_medium" "$copy" > /dev/null 2>&1 ||
        complain "the medium holds no /$on_medium"
      [[ -z $built ]] || cmp -s "$built" "$copy" || complain "/$on_medium differs from $built"
    done
    ids=$(grep -o -- '--id=[^ ]*' "$scratch/grub.cfg" | tr '\n' ' ')
    want="--id=upgrade --id=image-anyrev.img --id=known"
    for n in 0 1 2 3; do want+=" --id=known-$n --id=known-$n-anyrev.img"; done
    # The same upgrades once more in the submenu whose entries record the run.
    want+=" --id=record --id=record-upgrade --id=record-image-anyrev.img --id=record-known"
    for n in 0 1 2 3; do want+=" --id=record-known-$n --id=record-known-$n-anyrev.img"; done
    [[ $ids == "$want --id=help " ]] || complain "the menu's entries are: $ids"
    grep -q "multiboot /boot/cdrwflash-pc.elf 'pc.record=com1' '2' '/firmware/anyrev.img'" "$scratch/grub.cfg" ||
      complain "the recording entries do not ask for a recording"
    grep -qx 'set timeout=-1' "$scratch/grub.cfg" || complain "the menu does not wait for a choice"
    # Every module repeats its path: GRUB passes no name otherwise.
    grep -q '^ *module /[^ ]*$' "$scratch/grub.cfg" && complain "a module line names no string"

    start_driven "$(medium_cd 0 "$ISO") $(test_drive 2)"
    sleep 30
    screen "$scratch/menu.txt"
    [[ -s $scratch/com1 ]] && complain "the program started with nobody there: $(tr -d '\r' < "$scratch/com1")"
    grep -qF 'Upgrade the CD-R/RW drive found, with the firmware cdrwflash carries' "$scratch/menu.txt" ||
      complain "no menu on the screen after 30 s: $(cat "$scratch/menu.txt")"
    grep -q 'automatically' "$scratch/menu.txt" && complain "the menu counts down: $(cat "$scratch/menu.txt")"

    # The page that explains the entries (after the submenu of the entries
    # that record), and back to the menu.
    key down down down down ret
    wait_for 10 eval 'screen "$scratch/help.txt"; grep -q "Press Enter to go back to the menu" "$scratch/help.txt"' ||
      complain "the last entry does not explain the menu: $(cat "$scratch/help.txt")"
    grep -qF "an entry that begins 'No version check' lets" "$scratch/help.txt" ||
      complain "the explanation does not say which entries skip the version check"
    key ret
    wait_for 10 eval 'screen "$scratch/menu2.txt"; grep -q "What these entries do" "$scratch/menu2.txt"' ||
      complain "Enter does not bring the menu back: $(cat "$scratch/menu2.txt")"
    [[ -s $scratch/com1 ]] && complain "the explanation started the program"

    # The first entry, chosen; the program runs, then the end screen.
    key ret
    wait_for 120 grep -q '^\[pc\] The PC may now be restarted' "$scratch/com1" ||
      complain "no end screen on COM1: $(tr -d '\r' < "$scratch/com1")"
    tr -d '\r' < "$scratch/com1" > "$scratch/iso.all"
    grep -v '^\[pc\] ' "$scratch/iso.all" > "$scratch/iso.txt"
    transcript detected-two | diff -u - "$scratch/iso.txt" || complain "the chosen entry's transcript differs"
    grep -qx '\[pc\] The PC may now be restarted: take the CD or USB stick out first, then press Ctrl-Alt-Del (or switch the PC off)\.' \
      "$scratch/iso.all" || complain "COM1 does not say the PC may be restarted"
    screen "$scratch/end.txt"
    printf '%s\n' "No CDRW drives can be upgraded." "" "The PC may now be restarted: take the CD or USB stick out first," \
      "then press Ctrl-Alt-Del (or switch the PC off)." > "$scratch/end.expected"
    grep -A3 -xF "No CDRW drives can be upgraded." "$scratch/end.txt" | diff -u "$scratch/end.expected" - ||
      complain "the screen does not end with the words to restart"

    # Ctrl-Alt-Del: the BIOS starts again.
    before=$(resets)
    key ctrl-alt-delete
    wait_for 20 eval '(($(resets) > before))' || complain "Ctrl-Alt-Del did not restart the PC"
    stop_driven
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
      diff -u - <(grep -v '^\[pc\] \(exit\|The PC may\)' "$scratch/iso.pc") || complain "the missing file and the modules there are were not named"
    # The image by a short path: QEMU puts it in front of the command line.
    cp "$PC_IMAGE" "$scratch/cdrwflash-pc.elf"
    KERNEL=cdrwflash-pc.elf boot none "" "" ""
    expect none "$BANNER
Open file: cdrwflash-pc.elf error"
    printf '%s\n' "[pc] no multiboot module holds cdrwflash-pc.elf" "[pc] none was loaded: module 0 must be the image itself" |
      diff -u - <(grep -v '^\[pc\] \(exit\|The PC may\)' "$scratch/none.pc") || complain "a run without modules does not say so"
    ;;
  mkiso-names)
    # Names that would change GRUB's menu or the program's command line are
    # refused, and so are two images of one name.
    for name in 'two words.img' 'quote".img' 'dollar$x.img' "semi;colon.img"; do
      cp "$ANYREV_IMAGE" "$scratch/$name"
      if bash "$MKISO" --fwpack "$FWPACK" "$scratch/refused.iso" "$PC_IMAGE" "$scratch/$name" 2> "$scratch/err.txt"; then
        complain "mkiso.sh took the image name '$name'"
      fi
      grep -q 'may hold only letters, digits' "$scratch/err.txt" || complain "no reason given for '$name': $(cat "$scratch/err.txt")"
    done
    mkdir -p "$scratch/other" && cp "$ANYREV_IMAGE" "$scratch/other/ANYREV.IMG"
    bash "$MKISO" --fwpack "$FWPACK" "$scratch/refused.iso" "$PC_IMAGE" "$ANYREV_IMAGE" "$scratch/other/ANYREV.IMG" 2> "$scratch/err.txt" &&
      complain "mkiso.sh took two images named anyrev.img"
    [[ ! -e $scratch/refused.iso ]] || complain "a refused medium was written"
    ;;
  mkiso-firmware)
    # Nothing but firmware goes on a medium: the image must be a multiboot
    # image carrying sound firmware, and every file an external image that
    # passes fwpack verify.  Each refusal says why and writes nothing.
    head -c 1000 "$ANYREV_IMAGE" > "$scratch/small.img"
    cp "$ANYREV_IMAGE" "$scratch/wrong.img" && printf 'ZZZZ' | dd of="$scratch/wrong.img" conv=notrunc status=none
    printf '# Release notes\n' > "$scratch/README.md"
    refuse() {  # what message args...
      local what=$1 message=$2
      shift 2
      if bash "$MKISO" --fwpack "$FWPACK" "$scratch/refused.iso" "$@" 2> "$scratch/err.txt"; then
        complain "mkiso.sh took $what"
      fi
      grep -qF -- "$message" "$scratch/err.txt" || complain "$what: the reason is not given: $(cat "$scratch/err.txt")"
      [[ ! -e $scratch/refused.iso ]] || { complain "$what: a medium was written"; rm -f "$scratch/refused.iso"; }
    }
    refuse "an image of 1,000 bytes" "small.img is not firmware" "$PC_IMAGE" "$scratch/small.img"
    refuse "a README as image" "README.md is not firmware" "$PC_IMAGE" "$scratch/README.md"
    refuse "digits that are not the checksum" "wrong.img is not firmware" "$PC_IMAGE" "$scratch/wrong.img"
    refuse "a program as image" "is a program with a payload" "$PC_IMAGE" "$PC_IMAGE"
    refuse "a README as the program" "is no multiboot image" "$scratch/README.md" "$ANYREV_IMAGE"
    refuse "the program without firmware" "carries no sound firmware" "$BARE_PC_IMAGE" "$ANYREV_IMAGE"
    ls -A "$scratch" | grep -q '^\.refused\.iso\.' && complain "a refused medium left its partial file"
    if (($(id -u) == 0)); then
      mknod "$scratch/stick" c 1 3
      bash "$MKISO" --fwpack "$FWPACK" "$scratch/stick" "$PC_IMAGE" 2> "$scratch/err.txt" && complain "mkiso.sh wrote to a device"
      grep -q 'it is a device' "$scratch/err.txt" || complain "no reason for the device: $(cat "$scratch/err.txt")"
      [[ -c $scratch/stick ]] || complain "the device node was replaced"
    else
      echo "not root: a device node as the medium is not tried (mknod needs root)"
    fi

    # One entry per distinct image: one that does what the carried firmware
    # does, or the same bytes under another name, gets none; the entries at
    # a known position only for images whose pattern lets every drive through.
    cp "$ANYREV_IMAGE" "$scratch/copy.img"
    bash "$MKISO" --fwpack "$FWPACK" "$scratch/own.iso" "$PC_IMAGE" "$EXTERNAL_IMAGE" "$ANYREV_IMAGE" "$scratch/copy.img" \
      2> "$scratch/err.txt" || complain "mkiso.sh failed: $(cat "$scratch/err.txt")"
    grep -q 'external.img does what the carried firmware does' "$scratch/err.txt" || complain "no note on external.img"
    grep -q 'copy.img holds the same image as anyrev.img' "$scratch/err.txt" || complain "no note on copy.img"
    xorriso -osirrox on -indev "$scratch/own.iso" -extract /boot/grub/grub.cfg "$scratch/grub.cfg" > /dev/null 2>&1
    ids=$(grep -o -- '--id=[^ ]*' "$scratch/grub.cfg" | tr '\n' ' ')
    want="--id=upgrade --id=image-anyrev.img --id=known"
    for n in 0 1 2 3; do want+=" --id=known-$n --id=known-$n-anyrev.img"; done
    [[ $ids == "$want --id=help " ]] || complain "the menu's entries are: $ids"
    grep -qF 'menuentry "No version check: upgrade the drive found, with firmware/anyrev.img"' "$scratch/grub.cfg" ||
      complain "anyrev.img's entry does not say it skips the version check"
    "$FWPACK" external --image "$ANYREV_IMAGE" --pattern "1.20 " -o "$scratch/gated.img" > /dev/null
    bash "$MKISO" --fwpack "$FWPACK" "$scratch/gated.iso" "$PC_IMAGE" "$scratch/gated.img" 2> "$scratch/err.txt" ||
      complain "mkiso.sh failed: $(cat "$scratch/err.txt")"
    xorriso -osirrox on -indev "$scratch/gated.iso" -extract /boot/grub/grub.cfg "$scratch/gated.cfg" > /dev/null 2>&1
    grep -q -- '--id=known' "$scratch/gated.cfg" && complain "the known-position form is offered an image it refuses"
    grep -q '^\(menuentry\|submenu\) "No version check' "$scratch/gated.cfg" &&
      complain "an entry with the version check says it skips it"
    grep -qx 'menuentry "Upgrade the CD-R/RW drive found, with firmware/gated.img" --id=image-gated.img {' \
      "$scratch/gated.cfg" || complain "gated.img has no entry: $(cat "$scratch/gated.cfg")"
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
