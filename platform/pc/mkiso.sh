#!/usr/bin/env bash
# Writes a bootable hybrid ISO (a CD image that is also a USB-stick image)
# holding cdrwflash-pc.elf, firmware image files under firmware/ and a GRUB
# menu that waits for a choice: upgrade the drive found with the carried
# firmware, one entry per other image, the drive at a known IDE position with
# an image that position takes, and a page that explains the entries.
#
#   mkiso.sh [--default ID] [--timeout SECONDS] [--emulator-exit KIND] [--fwpack PATH] [--record]
#            OUT.iso cdrwflash-pc.elf [IMAGE...]
#
# Nothing but firmware goes on the medium: cdrwflash-pc.elf must be a
# multiboot image whose carried payload `fwpack verify` accepts, and every
# IMAGE an external image it accepts.  An image that would do the same as
# the carried firmware or as an earlier image gets no entry and is left off.
# The known-position form reads no revision from the drive, so only images
# whose pattern begins with four blanks (or four zero bytes) are offered
# there.  fwpack is --fwpack, $FWPACK, the one of the build or installation
# the image belongs to, or the one on PATH.
#
# Menu entry ids (for --default): upgrade, image-NAME, known>known-N>known-N-NAME,
# help.  --record adds a submenu with the same upgrade entries, each of
# which records the run and sends the recording over COM1 at the end
# (pc.record=com1): ids record>record-upgrade, record>record-image-NAME,
# record>record-known>record-known-N>record-known-N-NAME.  Without --timeout the menu waits until someone chooses; --timeout and
# --emulator-exit (isa-debug-exit or bochs) make media for tests, whose runs
# start by themselves and end the emulator (never for a PC).  Needs
# grub-mkrescue (grub-common, grub-pc-bin), xorriso and mtools.
set -euo pipefail
default=upgrade
timeout=-1
exit_word=""
record=0
fwpack=${FWPACK:-}
while [[ $# -gt 0 ]]; do
  case $1 in
    --default) default=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --fwpack) fwpack=$2; shift 2 ;;
    --record) record=1; shift ;;
    --emulator-exit)
      [[ $2 == isa-debug-exit || $2 == bochs ]] || { echo "mkiso.sh: --emulator-exit takes isa-debug-exit or bochs" >&2; exit 2; }
      exit_word=" 'pc.exit=$2'"; shift 2 ;;
    --) shift; break ;;
    -*) echo "mkiso.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 2 ]]; then
  echo "usage: mkiso.sh [--default ID] [--timeout SECONDS] [--emulator-exit KIND] [--fwpack PATH] [--record] OUT.iso cdrwflash-pc.elf [IMAGE...]" >&2
  exit 2
fi
out=$1 elf=$2
shift 2
[[ $timeout == -1 || $timeout =~ ^[0-9]+$ ]] || { echo "mkiso.sh: --timeout takes a number of seconds, not '$timeout'" >&2; exit 2; }
[[ -f $elf ]] || { echo "mkiso.sh: no such file: $elf" >&2; exit 2; }
for tool in grub-mkrescue xorriso; do
  command -v "$tool" >/dev/null || { echo "mkiso.sh: $tool not found (install grub-pc-bin grub-common xorriso mtools)" >&2; exit 2; }
done
[[ -d /usr/lib/grub/i386-pc ]] || { echo "mkiso.sh: GRUB's PC modules not found (install grub-pc-bin)" >&2; exit 2; }
if [[ -z $fwpack ]]; then
  elf_dir=$(dirname "$elf")
  for f in "$elf_dir/tools/fwpack" "$elf_dir/../../bin/fwpack" "$(command -v fwpack || true)"; do
    [[ -n $f && -x $f ]] && { fwpack=$f; break; }
  done
fi
[[ -n $fwpack && -x $fwpack ]] ||
  { echo "mkiso.sh: fwpack not found (build it, or name it with --fwpack); it checks what goes on the medium" >&2; exit 2; }

# The multiboot header: the magic, the flags and a checksum that makes the
# three sum to zero, 4-byte aligned in the first 8,192 bytes.
is_multiboot() {
  local -a w
  read -r -a w < <(od -An -v -tu4 -w8192 -N8192 "$1")
  local i
  for ((i = 0; i + 2 < ${#w[@]}; i++)); do
    ((w[i] == 0x1BADB002 && (w[i] + w[i + 1] + w[i + 2]) % 4294967296 == 0)) && return 0
  done
  return 1
}
# Bytes [from, from+count) of a file.
bytes() { dd if="$1" bs=64K iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none; }
# A revision pattern the gate lets every drive through with: four blanks or
# four zero bytes in front (its fifth character plays no part).
passes_every_drive() { [[ $1 == "20 20 20 20" || $1 == "00 00 00 00" ]]; }
pattern_head() { bytes "$1" "$2" 4 | od -An -tx1 | xargs; }

is_multiboot "$elf" || { echo "mkiso.sh: $elf is no multiboot image (no multiboot header in its first 8 KiB)" >&2; exit 2; }
verify=$("$fwpack" verify "$elf" 2>&1) || { echo "mkiso.sh: $elf carries no sound firmware: ${verify#fwpack: }" >&2; exit 2; }

# OUT.iso is a file: a symbolic link is followed, a device node (a USB
# stick) or a folder refused, as fwpack does.
target=$(readlink -m -- "$out")
if [[ -b $target || -c $target ]]; then
  echo "mkiso.sh: will not write $out: it is a device; write a file, then copy it to the stick (dd if=FILE of=$out bs=4M conv=fsync)" >&2
  exit 2
fi
[[ ! -d $target ]] || { echo "mkiso.sh: cannot write $out: it is a folder" >&2; exit 2; }
[[ -d $(dirname "$target") ]] || { echo "mkiso.sh: cannot write $out: no folder $(dirname "$target")" >&2; exit 2; }
partial=$(mktemp "$(dirname "$target")/.$(basename "$target").XXXXXX")

tree=$(mktemp -d)
trap 'rm -rf "$tree"; [[ -z $partial ]] || rm -f "$partial"' EXIT
mkdir -p "$tree/boot/grub" "$tree/firmware"

# The carried firmware as the program sees it: the trailer, then the banks.
trailer_at=$(sed -n '1s/.*: trailer at \([0-9]*\) .*/\1/p' <<< "$verify")
[[ $verify == *"  bank 6: "* && -n $trailer_at ]] || { echo "mkiso.sh: fwpack verify's report of $elf was not understood" >&2; exit 2; }
carried_every_drive=0
passes_every_drive "$(pattern_head "$elf" $((trailer_at + 4)))" && carried_every_drive=1
{
  bytes "$elf" "$trailer_at" 9
  for k in 0 1 2 3 4 5 6; do
    at=$(sed -n "s/^  bank $k: .* data at \([0-9]*\)$/\1/p" <<< "$verify")
    bytes "$elf" "$at" $((k == 6 ? 16384 : 40960))
  done
} > "$tree/carried"

# The names become GRUB words and the program's command line, which splits at
# blanks: only plain file names are taken.
names=() every_drive=() kept=()
for img in "$@"; do
  [[ -f $img ]] || { echo "mkiso.sh: no such file: $img" >&2; exit 2; }
  name=$(basename "$img")
  [[ $name =~ ^[A-Za-z0-9._-]+$ ]] ||
    { echo "mkiso.sh: $img: file names on the medium may hold only letters, digits, '.', '_' and '-'" >&2; exit 2; }
  for n in "${names[@]}"; do
    [[ ${n,,} != "${name,,}" ]] || { echo "mkiso.sh: two images named $name" >&2; exit 2; }
  done
  names+=("$name")
  report=$("$fwpack" verify "$img" 2>&1) || { echo "mkiso.sh: $img is not firmware: ${report#*is not firmware: }" >&2; exit 2; }
  [[ $report == *": external image, "* ]] ||
    { echo "mkiso.sh: $img is a program with a payload, not an external image file" >&2; exit 2; }
  # Run with an image file, the program takes its first nine bytes as the
  # trailer and the rest as the banks: the same as the carried firmware when
  # the carried trailer and banks are those bytes.
  if cmp -s <(bytes "$img" 0 9; cat "$img") "$tree/carried"; then
    echo "mkiso.sh: $name does what the carried firmware does: no entry of its own" >&2
    continue
  fi
  same=""
  for k in "${kept[@]}"; do cmp -s "$img" "$tree/firmware/$k" && same=$k; done
  if [[ -n $same ]]; then
    echo "mkiso.sh: $name holds the same image as $same: no entry of its own" >&2
    continue
  fi
  cp "$img" "$tree/firmware/$name"
  kept+=("$name")
  passes_every_drive "$(pattern_head "$img" 4)" && every_drive+=("$name")
done
rm -f "$tree/carried"
cp "$elf" "$tree/boot/cdrwflash-pc.elf"

skip="No version check"
positions=("primary master" "primary slave" "secondary master" "secondary slave")
# A menu entry that boots the program with ARGS; module 0 is the image itself
# (the program reads its payload from it), then the image file, if any.
# $prefix goes in front of the id, $record_word among the platform's words.
prefix="" record_word=""
entry() {  # title id file args...
  local title=$1 id=$prefix$2 file=$3 words=$exit_word$record_word a
  shift 3
  for a in "$@"; do words+=" '$a'"; done
  echo "menuentry \"$title\" --id=$id {"
  echo "  echo \"Starting cdrwflash...\""
  echo "  multiboot /boot/cdrwflash-pc.elf$words"
  echo "  module /boot/cdrwflash-pc.elf /boot/cdrwflash-pc.elf"
  [[ -z $file ]] || echo "  module /firmware/$file /firmware/$file"
  echo "}"
}
upgrade_entries() {
  # An entry that lets every drive through says so first, where a narrow
  # menu cannot cut it off.
  if ((carried_every_drive)); then
    entry "$skip: upgrade the drive found, with the carried firmware" upgrade ""
  else
    entry "Upgrade the CD-R/RW drive found, with the firmware cdrwflash carries" upgrade ""
  fi
  for name in "${kept[@]}"; do
    if [[ " ${every_drive[*]} " == *" $name "* ]]; then
      entry "$skip: upgrade the drive found, with firmware/$name" "image-$name" "$name" "/firmware/$name"
    else
      entry "Upgrade the CD-R/RW drive found, with firmware/$name" "image-$name" "$name" "/firmware/$name"
    fi
  done
  if ((${#every_drive[@]})); then
    echo "submenu \"$skip: upgrade the drive at a known IDE position (0 to 3)\" --id=${prefix}known {"
    for n in 0 1 2 3; do
      echo "submenu \"$skip: position $n, ${positions[n]}\" --id=${prefix}known-$n {"
      for name in "${every_drive[@]}"; do
        entry "$skip: position $n (${positions[n]}), firmware/$name" "known-$n-$name" "$name" "$n" "/firmware/$name"
      done
      echo "}"
    done
    echo "}"
  fi
}
{
  echo "# cdrwflash boot medium.  The menu waits for a choice; after the program the PC may be restarted"
  echo "# with Ctrl-Alt-Del."
  echo "set timeout=$timeout"
  echo "set default=\"$default\""
  echo "terminal_output console"
  echo
  upgrade_entries
  if ((record)); then
    echo "submenu \"Record the run and send the recording over COM1 (for a maintainer)\" --id=record {"
    prefix=record- record_word=" 'pc.record=com1'"
    upgrade_entries
    prefix="" record_word=""
    echo "}"
  fi
  echo "menuentry \"What these entries do\" --id=help {"
  while IFS= read -r line; do echo "  echo \"$line\""; done <<'EOF'
Each entry starts cdrwflash, which upgrades the firmware of a CD-R/RW drive.

Upgrade the CD-R/RW drive found: the drives at the four IDE positions are
  looked for; a drive whose model is a CD-R/RW drive is listed, and with more
  than one you are asked which.  The drive's present revision must match the
  image's revision pattern; an entry that begins 'No version check' lets
  every revision through, so it may re-flash or downgrade the drive.
Upgrade the drive at a known IDE position: no drive is looked for and no
  revision is read; the image goes to the drive at the position you choose
  (0 and 1 on the first IDE cable, 2 and 3 on the second).
Record the run: the same entries; when the program has ended, the whole
  conversation with the drives is sent over the serial port COM1 (115200
  8N1) as CDRWREC lines, for a maintainer to replay and read.

Keep the PC powered while the drive programs its flash (about 30 seconds).
When the program has ended, take the CD or USB stick out and press
Ctrl-Alt-Del to restart the PC.

Press Enter to go back to the menu.
EOF
  echo "  read"
  echo "  configfile /boot/grub/grub.cfg"
  echo "}"
} > "$tree/boot/grub/grub.cfg"

# Only the PC's BIOS platform; no fonts, locales or themes for a text menu.
# The medium is written beside where OUT.iso leads and renamed into place,
# so that it is either complete or untouched.
grub-mkrescue --locales= --fonts= --themes= -o "$partial" "$tree" >"$tree.log" 2>&1 ||
  { cat "$tree.log" >&2; rm -f "$tree.log"; exit 1; }
rm -f "$tree.log"
chmod "$(printf '%o' $((0666 & ~$(umask))))" "$partial"
mv -f "$partial" "$target"
partial=""
