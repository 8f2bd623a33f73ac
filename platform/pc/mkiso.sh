#!/usr/bin/env bash
# Writes a bootable hybrid ISO (a CD image that is also a USB-stick image)
# holding cdrwflash-pc.elf, firmware image files under firmware/ and a GRUB
# menu: upgrade the drive found with the carried firmware (the default), one
# entry per image file, the drive at a known IDE position with a chosen
# image, and the usage text.
#
#   mkiso.sh [--default ID] [--timeout SECONDS] [--emulator-exit KIND] OUT.iso cdrwflash-pc.elf [IMAGE...]
#
# Menu entry ids (for --default): upgrade, image-NAME, known>known-N>known-N-NAME,
# usage.  --emulator-exit (isa-debug-exit or bochs) makes a medium for tests
# whose runs end the emulator (never for a PC).  Needs grub-mkrescue (grub-common, grub-pc-bin), xorriso and mtools.
set -euo pipefail
default=upgrade
timeout=10
exit_word=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --default) default=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --emulator-exit)
      [[ $2 == isa-debug-exit || $2 == bochs ]] || { echo "mkiso.sh: --emulator-exit takes isa-debug-exit or bochs" >&2; exit 2; }
      exit_word=" 'pc.exit=$2'"; shift 2 ;;
    --) shift; break ;;
    -*) echo "mkiso.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 2 ]]; then
  echo "usage: mkiso.sh [--default ID] [--timeout SECONDS] [--emulator-exit KIND] OUT.iso cdrwflash-pc.elf [IMAGE...]" >&2
  exit 2
fi
out=$1 elf=$2
shift 2
[[ $timeout =~ ^[0-9]+$ ]] || { echo "mkiso.sh: --timeout takes a number of seconds, not '$timeout'" >&2; exit 2; }
[[ -f $elf ]] || { echo "mkiso.sh: no such file: $elf" >&2; exit 2; }
for tool in grub-mkrescue xorriso; do
  command -v "$tool" >/dev/null || { echo "mkiso.sh: $tool not found (install grub-pc-bin grub-common xorriso mtools)" >&2; exit 2; }
done
[[ -d /usr/lib/grub/i386-pc ]] || { echo "mkiso.sh: GRUB's PC modules not found (install grub-pc-bin)" >&2; exit 2; }

# The names become GRUB words and the program's command line, which splits at
# blanks: only plain file names are taken.
names=()
for img in "$@"; do
  [[ -f $img ]] || { echo "mkiso.sh: no such file: $img" >&2; exit 2; }
  name=$(basename "$img")
  [[ $name =~ ^[A-Za-z0-9._-]+$ ]] ||
    { echo "mkiso.sh: $img: file names on the medium may hold only letters, digits, '.', '_' and '-'" >&2; exit 2; }
  for n in "${names[@]}"; do
    [[ ${n,,} != "${name,,}" ]] || { echo "mkiso.sh: two images named $name" >&2; exit 2; }
  done
  names+=("$name")
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/boot/grub" "$tree/firmware"
cp "$elf" "$tree/boot/cdrwflash-pc.elf"
for img in "$@"; do cp "$img" "$tree/firmware/"; done

positions=("primary master" "primary slave" "secondary master" "secondary slave")
# A menu entry that boots the program with ARGS; module 0 is the image itself
# (the program reads its payload from it), then the image file, if any.
entry() {  # title id file args...
  local title=$1 id=$2 file=$3 words=$exit_word a
  shift 3
  for a in "$@"; do words+=" '$a'"; done
  echo "menuentry \"$title\" --id=$id {"
  echo "  echo \"Starting cdrwflash...\""
  echo "  multiboot /boot/cdrwflash-pc.elf$words"
  echo "  module /boot/cdrwflash-pc.elf /boot/cdrwflash-pc.elf"
  [[ -z $file ]] || echo "  module /firmware/$file /firmware/$file"
  echo "}"
}
{
  echo "# cdrwflash boot medium.  After the program ends the PC halts: switch it off or press reset."
  echo "set timeout=$timeout"
  echo "set default=\"$default\""
  echo "terminal_output console"
  echo
  entry "Upgrade the CD-R/RW drive found, with the firmware cdrwflash carries" upgrade ""
  for name in "${names[@]}"; do
    entry "Upgrade the CD-R/RW drive found, with firmware/$name" "image-$name" "$name" "/firmware/$name"
  done
  if ((${#names[@]})); then
    echo "submenu \"Upgrade the drive at a known IDE position (0 to 3), with an image file\" --id=known {"
    for n in 0 1 2 3; do
      echo "submenu \"Position $n: ${positions[n]}\" --id=known-$n {"
      for name in "${names[@]}"; do
        entry "Position $n (${positions[n]}), firmware/$name" "known-$n-$name" "$name" "$n" "/firmware/$name"
      done
      echo "}"
    done
    echo "}"
  fi
  entry "Show the usage text" usage "" "/?"
} > "$tree/boot/grub/grub.cfg"

# Only the PC's BIOS platform; no fonts, locales or themes for a text menu.
grub-mkrescue --locales= --fonts= --themes= -o "$out" "$tree" >"$tree.log" 2>&1 ||
  { cat "$tree.log" >&2; rm -f "$tree.log"; exit 1; }
rm -f "$tree.log"
